// The shared pieces of an instrument display, in this process on a
// pseudo-terminal, with a display kind declared only here: the menu's
// command buttons send after the password, to the display's source with
// flags 0, and nothing on a wrong password, ESC or once the display has
// gone; "NO COMMS" blinks with g_tick.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "busprobe.h"
#include "console.h"
#include "cursdialog.h"
#include "cursterm.h"
#include "display.h"
#include "frame.h"
#include "generated/msg_list.h"
#include "harness.h"
#include "inproc_console.h"
#include "net_ds/log.h"
#include "net_ds/server.h"
#include "netpack.h"
#include "passwd.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

struct TestPrv {
    DISPLAY_inst_head h;
    double interval;
    BOOL have_comms;
};

size_t interval_payload(void *prv, void *buf, size_t sz)
{
    NET_LOG_SetInterval v;
    v.interval = ((TestPrv *)prv)->interval;
    if (sz < sizeof v)
        return 0;
    memcpy(buf, &v, sizeof v);
    return sizeof v;
}

const DISPLAY_command kCommands[] = {
    {"Set interval", MSG_LOG_SET_INTERVAL_AVG, interval_payload},
    {"Flush", MSG_LOG_FLUSH, NULL},
};

BOOL tst_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    ((TestPrv *)prv)->interval = 42.5;
    return DISPLAY_inst_init(&((TestPrv *)prv)->h, mps, 30, 6);
}
void tst_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((TestPrv *)prv)->h);
}
void tst_update(void *prv, DISPLAY_common_params *, void *)
{
    TestPrv *p = (TestPrv *)prv;
    DISPLAY_inst_frame(&p->h);
    if (!p->have_comms)
        DISPLAY_inst_nocomms(&p->h, 2);
}
BOOL tst_key(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    return DISPLAY_inst_keypress(&((TestPrv *)prv)->h, cps->uid, kp->key, kCommands, 2);
}

const DISPLAY_DECL DDCL_tst = {sizeof(TestPrv), tst_init, tst_cleanup, tst_update, NULL, tst_key, NULL};
const DISPLAY_DEFN kTable[] = {{"tst", &DDCL_tst}};

class DisplayCommands : public InProcessConsole {
protected:
    void SetUp() override
    {
        start(kTable, 1);
        ASSERT_TRUE(probe_.connect("PROBE"));
    }
    TestPrv *create()
    {
        NET_SERVER_InstrumentInfo ii;
        memset(&ii, 0, sizeof ii);
        strcpy(ii.type, "tst");
        strcpy(ii.display_name, "Tester");
        ii.id_ch = 't';
        bus(MSG_SERVER_INSTRUMENTINFO, "PROBE", &ii);
        const DISPLAY_type *d = DISPLAY_by_name("PROBE");
        if (!d)
            return nullptr;
        TestPrv *p = (TestPrv *)d->prv_data;
        WINS_focus_window(p->h.win);
        pass();
        return p;
    }
    void keys(const std::string &k)
    {
        ASSERT_TRUE(pty_.keys(k));
        pass();
    }
    size_t sent(const char *name)
    {
        probe_.pump(0.05);
        size_t n = 0;
        for (const ProbeMsg &m : probe_.received())
            if (m.name == name && m.src == "CLIENT" && m.dest == "PROBE" && m.flags == 0)
                n++;
        return n;
    }
    // A flush through the menu that arrives proves that nothing sent
    // before it is still on its way.
    void flush_and_see(size_t nth)
    {
        keys("m");
        keys("3");
        ASSERT_TRUE(CursPty::find("Enter password"));
        keys("pw\r");
        ASSERT_TRUE(wait_until([&] { return sent("MSG_LOG_FLUSH") >= nth; }));
    }

    BusProbe probe_;
};

TEST_F(DisplayCommands, CommandButtonsSendOnlyAfterThePassword)
{
    TestPrv *p = create();
    ASSERT_NE(p, nullptr);
    keys("m");
    EXPECT_TRUE(CursPty::find("1 Hide window"));
    EXPECT_TRUE(CursPty::find("2 Set interval"));
    EXPECT_TRUE(CursPty::find("3 Flush"));

    // Wrong password, then ESC: nothing.
    keys("2");
    ASSERT_TRUE(CursPty::find("Enter password"));
    keys("nope\r");
    EXPECT_FALSE(CursPty::find("Enter password"));
    keys("m");
    keys("2");
    keys("\x1b");
    EXPECT_FALSE(CursPty::find("Enter password"));
    flush_and_see(1);
    EXPECT_EQ(sent("MSG_LOG_SET_INTERVAL_AVG"), 0u);

    // The right one: the payload from the display's data at sending time.
    p->interval = 99.25;
    keys("m");
    keys("2");
    keys("pw\r");
    ProbeMsg m;
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &x) { return x.name == "MSG_LOG_SET_INTERVAL_AVG"; }, kDeadline,
                                &m));
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.dest, "PROBE");
    EXPECT_DOUBLE_EQ(m.as<NET_LOG_SetInterval>().interval, 99.25);

    // "1 Hide window".
    ASSERT_TRUE(CursPty::find("Tester"));
    keys("m");
    keys("1");
    EXPECT_FALSE(CursPty::find("Tester"));
}

TEST_F(DisplayCommands, NothingIsSentOnceTheDisplayHasGone)
{
    ASSERT_NE(create(), nullptr);
    keys("m");
    keys("2");
    ASSERT_TRUE(CursPty::find("Enter password"));
    bus(MSG_NOTIFY_CLIENT_TERMINATE, "PROBE", NULL);
    EXPECT_EQ(DISPLAY_count(), 0);
    keys("pw\r");
    EXPECT_FALSE(CursPty::find("Enter password"));
    // A new display under that name gets nothing of it.
    ASSERT_NE(create(), nullptr);
    flush_and_see(1);
    EXPECT_EQ(sent("MSG_LOG_SET_INTERVAL_AVG"), 0u);
}

TEST_F(DisplayCommands, NoCommsBlinksWithTheTick)
{
    ASSERT_NE(create(), nullptr);
    for (unsigned tick = 0; tick < 8; tick++) {
        g_tick = tick;
        pass();
        int y, x;
        ASSERT_TRUE(CursPty::find("NO COMMS", &y, &x));
        chtype c = CursPty::cell(y, x);
        EXPECT_EQ((c & A_BOLD) != 0, (tick & 3) < 2) << tick;
        EXPECT_EQ(PAIR_NUMBER(c & A_COLOR), CP_RED_BLUE);
    }
    g_tick = 1;
}

} // namespace
