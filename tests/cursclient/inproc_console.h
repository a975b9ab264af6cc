// The console's frame in the test's own process on a pseudo-terminal: the
// server in the namespace harness, the link under the console's name, the
// operator password "pw" and every stage up to the displays of a table, so
// that a test drives the real display code and reads the screen.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console.h"
#include "cursdialog.h"
#include "cursterm.h"
#include "display.h"
#include "frame.h"
#include "harness.h"
#include "mainmenu.h"
#include "netpack.h"
#include "passwd.h"
#include "station.h"
#include "status.h"

class InProcessConsole : public ::testing::Test {
protected:
    void start(const DISPLAY_DEFN *table, int n)
    {
        ASSERT_TRUE(vaktest::write_vak_conf("Disk;StationID,tst\nDisk;LogDir," + vaktest::test_dir() + "\n"));
        ASSERT_TRUE(vaktest::start_server(server_)) << server_.err();
        VAKMSG_connect_params mp;
        VAKMSG_init_params(&mp);
        mp.id_str = "CLIENT";
        ASSERT_TRUE(INST_connect(&g_lnk, &mp, NULL, NULL, (SERIALCOM_link *)NULL));
        linked_ = true;
        ASSERT_TRUE(INST_wait_connected(&g_lnk));
        g_conf = CONF_alloc();
        CONF_set(g_conf, "Settings;Password", "pw");
        ASSERT_TRUE(WINS_init(vaktest::CursPty::term_type(), pty_.out(), pty_.in()));
        curses_ = true;
        ASSERT_TRUE(CURSDIALOG_init());
        ASSERT_TRUE(STATUS_init());
        ASSERT_TRUE(PASSWD_init());
        ASSERT_TRUE(MAINMENU_init());
        DISPLAY_set_table(table, n);
        ASSERT_TRUE(DISPLAY_init());
    }
    void TearDown() override
    {
        if (curses_) {
            DISPLAY_cleanup();
            MAINMENU_cleanup();
            PASSWD_cleanup();
            STATUS_cleanup();
            CURSDIALOG_cleanup();
            WINS_cleanup();
        }
        DISPLAY_set_table(NULL, 0);
        if (linked_)
            INST_disconnect(&g_lnk);
        CONF_free(g_conf);
        g_conf = NULL;
    }
    // A broadcast from src, straight to the displays.
    void bus(NETMSG_type type, const char *src, const void *pds)
    {
        VAKMSG_proc_msg pm;
        memset(&pm, 0, sizeof pm);
        pm.msg = NETPACK_find_msg_by_type(type);
        pm.flags = MSGFLAG_BROADCAST;
        pm.src_name = src;
        pm.dest_name = "";
        pm.pds = const_cast<void *>(pds);
        DISPLAY_handle_message(&pm);
    }
    // One pass of the main loop, without its wait.
    void pass()
    {
        CURSKEYS_handle_keys(NULL, distribute_key);
        WINS_update();
        DISPLAY_update();
        CURSDIALOG_update();
        vaktest::CursPty::paint();
    }

    vaktest::Process server_;
    vaktest::CursPty pty_{40, 100};
    bool linked_ = false, curses_ = false;
};
