// The nephelometer displays in this process on a pseudo-terminal: when the
// password step of a menu entry cannot be had, the assertion line names the
// display type's own source file, not the menu the family shares. The
// program's own allocations (this executable is linked with malloc wrapped)
// fail only while a key is handled.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "busprobe.h"
#include "console.h"
#include "cursdialog.h"
#include "cursterm.h"
#include "display.h"
#include "frame.h"
#include "generated/msg_list.h"
#include "harness.h"
#include "net_ds/server.h"
#include "netpack.h"
#include "passwd.h"
#include "station.h"
#include "stderr_capture.h"

using namespace vaktest;

namespace {

bool g_fail_malloc = false;

} // namespace

extern "C" void *__real_malloc(size_t n);
extern "C" void *__wrap_malloc(size_t n)
{
    if (!g_fail_malloc)
        return __real_malloc(n);
    errno = ENOMEM;
    return NULL;
}

namespace {

class NephMenuSites : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < g_n_display_decls; i++)
            if (strncmp(g_display_decls[i].match_type, "neph", 4) == 0)
                table_.push_back(g_display_decls[i]);
        ASSERT_TRUE(write_vak_conf("Disk;StationID,tst\nDisk;LogDir," + test_dir() + "\n"));
        ASSERT_TRUE(start_server(server_)) << server_.err();
        VAKMSG_connect_params mp;
        VAKMSG_init_params(&mp);
        mp.id_str = "CLIENT";
        ASSERT_TRUE(INST_connect(&g_lnk, &mp, NULL, NULL, (SERIALCOM_link *)NULL));
        linked_ = true;
        ASSERT_TRUE(INST_wait_connected(&g_lnk));
        g_conf = CONF_alloc();
        CONF_set(g_conf, "Settings;Password", "pw");
        ASSERT_TRUE(WINS_init(CursPty::term_type(), pty_.out(), pty_.in()));
        curses_ = true;
        ASSERT_TRUE(CURSDIALOG_init());
        ASSERT_TRUE(STATUS_init());
        ASSERT_TRUE(PASSWD_init());
        ASSERT_TRUE(MAINMENU_init());
        DISPLAY_set_table(table_.data(), (int)table_.size());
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
    void pass()
    {
        CURSKEYS_handle_keys(NULL, distribute_key);
        WINS_update();
        DISPLAY_update();
        CURSDIALOG_update();
        CursPty::paint();
    }

    std::vector<DISPLAY_DEFN> table_;
    Process server_;
    CursPty pty_{40, 100};
    bool linked_ = false, curses_ = false;
};

TEST_F(NephMenuSites, AFailedPasswordStepNamesTheDisplaysOwnFile)
{
    struct {
        const char *type;
        char key; // a gated entry of its menu
        const char *file;
    } cases[] = {
        {"neph", '3', "neph.cpp"},
        {"neph_aurora3000", '3', "neph_aurora.cpp"},
        {"neph_aurora4000", '4', "neph_aurora.cpp"},
        {"nephM903", '2', "nephM903.cpp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        NET_SERVER_InstrumentInfo ii;
        memset(&ii, 0, sizeof ii);
        strcpy(ii.type, c.type);
        strcpy(ii.display_name, "Neph");
        ii.id_ch = 'n';
        VAKMSG_proc_msg pm;
        memset(&pm, 0, sizeof pm);
        pm.msg = NETPACK_find_msg_by_type(MSG_SERVER_INSTRUMENTINFO);
        pm.flags = MSGFLAG_BROADCAST;
        pm.src_name = c.type;
        pm.dest_name = "";
        pm.pds = &ii;
        DISPLAY_handle_message(&pm);
        const DISPLAY_type *d = DISPLAY_by_name(c.type);
        ASSERT_NE(d, nullptr);
        WINS_focus_window(((DISPLAY_inst_head *)d->prv_data)->win);
        pass();
        ASSERT_TRUE(pty_.keys("m"));
        pass();
        ASSERT_TRUE(CursPty::find("1 Hide window")) << CursPty::screen_text();
        ASSERT_TRUE(pty_.keys(std::string(1, c.key)));
        std::string err = capture_stderr([] {
            g_fail_malloc = true;
            CURSKEYS_handle_keys(NULL, distribute_key);
            g_fail_malloc = false;
        });
        pass();
        EXPECT_NE(err.find(std::string("assertion failed (") + c.file + ":"), std::string::npos) << err;
        EXPECT_NE(err.find("): (pd = malloc(sizeof(DWORD))) != NULL: "), std::string::npos) << err;
        EXPECT_FALSE(CursPty::find("Enter password")) << CursPty::screen_text();
        // Gone again for the next case.
        pm.msg = NETPACK_find_msg_by_type(MSG_NOTIFY_CLIENT_TERMINATE);
        pm.pds = NULL;
        DISPLAY_handle_message(&pm);
        ASSERT_EQ(DISPLAY_count(), 0);
    }
}

} // namespace
