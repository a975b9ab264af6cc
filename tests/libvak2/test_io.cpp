// Shared I/O variables: the registry handler fed with messages as the
// library hands them out, and the sending side through a fake server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_server.h"
#include "io.h"
#include "netpack.h"

using vaktest::FakeMsg;
using vaktest::FakeServer;

namespace {

// Builds a message as IO_message_proc takes it, zeroed apart from what is set here. The payload is
// not copied: pm.pds points at the caller's struct, which must outlive the handler call.
VAKMSG_proc_msg msg(NETMSG_type type, const char *src, const void *pds)
{
    VAKMSG_proc_msg pm;
    memset(&pm, 0, sizeof pm);
    pm.msg = NETPACK_find_msg_by_type_lib(type);
    pm.src_name = src;
    pm.dest_name = "";
    pm.pds = (void *)pds;
    return pm;
}

void feed_reals(NETMSG_type type, const char *src, const std::vector<std::pair<const char *, double>> &vals)
{
    NET_IO_MultiReal m;
    memset(&m, 0, sizeof m);
    for (const auto &v : vals) {
        // m was zeroed and the copy stops one byte short of the field, so a longer name is cut but
        // still ends in a zero byte.
        strncpy(m.chans[m.n].name, v.first, sizeof m.chans[0].name - 1);
        m.chans[m.n++].val = v.second;
    }
    VAKMSG_proc_msg pm = msg(type, src, &m);
    IO_message_proc(&pm, nullptr);
}

void feed_terminate(const char *src)
{
    // The message has no payload; the source name alone tells whose variables go.
    VAKMSG_proc_msg pm = msg(MSG_NOTIFY_CLIENT_TERMINATE, src, nullptr);
    IO_message_proc(&pm, nullptr);
}

class IoRegistry : public ::testing::Test {
protected:
    void SetUp() override { IO_init(); }
    void TearDown() override { IO_cleanup(); }
};

} // namespace

TEST_F(IoRegistry, BuiltInsAndUnknownNames)
{
    EXPECT_EQ(IO_lookup("ONE"), 1.0);
    EXPECT_EQ(IO_lookup("zero"), 0.0);
    EXPECT_EQ(IO_lookup("MVC"), MVC);
    // An unknown name and a variable whose value is MVC read alike, so a caller of IO_lookup
    // cannot tell them apart; a digital lookup of an unknown name gives false.
    EXPECT_EQ(IO_lookup("nothing"), MVC);
    EXPECT_TRUE(IO_lookup_digital("true"));
    EXPECT_FALSE(IO_lookup_digital("nothing"));
}

TEST_F(IoRegistry, ValuesKeepTheirFirstOwnerAndGoWithIt)
{
    // A creates T1 and stays its owner. The average, the instant value and the running average are
    // held apart, and those not yet fed read as MVC.
    feed_reals(MSG_IO_AVG, "A", {{"T1", 20.0}});
    EXPECT_EQ(IO_lookup_avg("t1"), 20.0);
    EXPECT_EQ(IO_lookup("T1"), MVC);
    EXPECT_EQ(IO_lookup_runningavg("T1"), MVC);
    feed_reals(MSG_IO_INSTANT, "B", {{"T1", 21.0}});
    feed_reals(MSG_IO_RUNNINGAVG, "B", {{"T1", 20.5}});
    EXPECT_EQ(IO_lookup("T1"), 21.0);
    EXPECT_EQ(IO_lookup_runningavg("T1"), 20.5);

    // B has fed T1 too but does not own it, so its end changes nothing. Client names match without
    // regard to case: a ends what A created.
    feed_terminate("b");
    EXPECT_EQ(IO_lookup("T1"), 21.0);
    feed_terminate("a");
    EXPECT_EQ(IO_lookup("T1"), MVC);
    EXPECT_EQ(IO_lookup("ONE"), 1.0);
    feed_reals(MSG_IO_INSTANT, "B", {{"T1", 22.0}});
    EXPECT_EQ(IO_lookup("T1"), 22.0);
    feed_terminate("B");
    EXPECT_EQ(IO_lookup("T1"), MVC);
}

// Names are kept cut to 31 characters; a configured longer name still
// finds its value.
TEST_F(IoRegistry, LongNamesAreFoundByTheirFullName)
{
    const std::string name = "NEPH_SCATTERING_BLUE_TOTAL_AVERAGED1"; // 36 characters
    feed_reals(MSG_IO_INSTANT, "A", {{name.c_str(), 5.0}});
    feed_reals(MSG_IO_AVG, "A", {{name.c_str(), 6.0}});
    feed_reals(MSG_IO_RUNNINGAVG, "A", {{name.c_str(), 7.0}});
    EXPECT_EQ(IO_lookup(name.c_str()), 5.0);
    EXPECT_EQ(IO_lookup_avg(name.c_str()), 6.0);
    EXPECT_EQ(IO_lookup_runningavg(name.c_str()), 7.0);
    EXPECT_EQ(IO_lookup(name.substr(0, 31).c_str()), 5.0);

    NET_IO_DigitalIn d;
    memset(&d, 0, sizeof d);
    strncpy(d.info[0].name, name.c_str(), sizeof d.info[0].name - 1);
    d.val = 0x1;
    VAKMSG_proc_msg pm = msg(MSG_IO_STATE_DIGITAL, "DEV", &d);
    IO_message_proc(&pm, nullptr);
    EXPECT_TRUE(IO_lookup_digital(name.c_str()));
}

TEST_F(IoRegistry, DigitalStatesAndChannelLists)
{
    NET_IO_DigitalIn d;
    memset(&d, 0, sizeof d);
    strcpy(d.info[0].name, "a");
    strcpy(d.info[3].name, "b");
    strcpy(d.info[5].name, "c");
    // Bits 0 and 3 are set, which are the slots of a and b; c in slot 5 is off. The unnamed slots
    // between keep their bit positions.
    d.val = 0x9;
    VAKMSG_proc_msg pm = msg(MSG_IO_STATE_DIGITAL, "DEV", &d);
    IO_message_proc(&pm, nullptr);
    EXPECT_TRUE(IO_lookup_digital("A"));
    EXPECT_TRUE(IO_lookup_digital("b"));
    EXPECT_FALSE(IO_lookup_digital("c"));
    // The result numbers the list entries, not the device's slots, and an empty entry uses up a
    // bit: a is bit 0 and b bit 2, hence 0x5. In the next list c is off, b is bit 1 and a bit 2,
    // hence 0x6.
    EXPECT_EQ(IO_digital_in("a,,b"), 0x5u);
    EXPECT_EQ(IO_digital_in("c;b:a"), 0x6u);
    EXPECT_EQ(IO_digital_in(""), 0u);
}

class IoSending : public ::testing::Test {
protected:
    FakeServer fs;
    VAKMSG_link lnk;

    void SetUp() override
    {
        memset(&lnk, 0, sizeof lnk);
        ASSERT_TRUE(fs.start());
        setenv("VAK2SERVER", fs.host().c_str(), 1);
        VAKMSG_connect_params p;
        VAKMSG_init_params(&p);
        p.id_str = "SETTER";
        ASSERT_TRUE(VAKMSG_connect(&p, &lnk) && VAKMSG_wait_connected(&lnk));
        IO_init();
    }
    void TearDown() override
    {
        IO_cleanup();
        VAKMSG_disconnect(&lnk);
        unsetenv("VAK2SERVER");
        fs.stop();
    }
    void resend(NETMSG_type type, const char *src)
    {
        VAKMSG_proc_msg pm = msg(type, src, nullptr);
        IO_message_proc(&pm, &lnk);
    }
};

TEST_F(IoSending, DigitalOutputsAreRememberedAndResentInThirtyTwos)
{
    // Mask 0x5 covers pumpA and pumpC; pumpB travels in the broadcast with its mask bit clear and
    // is not remembered for a resend.
    IO_set_digital(&lnk, "pumpA;pumpB;pumpC", 0x1, 0x5);
    FakeMsg m;
    ASSERT_TRUE(fs.wait_for(MSG_IO_SET_DIGITAL, &m));
    const NET_IO_DigitalOut *d = m.as<NET_IO_DigitalOut>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(m.flags, MSGFLAG_BROADCAST);
    EXPECT_STREQ(d->info[1].name, "pumpB");
    EXPECT_EQ(d->val, 0x1u);
    EXPECT_EQ(d->mask, 0x5u);

    resend(MSG_IO_RESEND_DIGITAL, "DEV1");
    // The last argument counts messages of the type since the list was last cleared: the broadcast
    // was the first, this answer is the second.
    ASSERT_TRUE(fs.wait_for(MSG_IO_SET_DIGITAL, &m, vaktest::kDeadline, 2));
    d = m.as<NET_IO_DigitalOut>();
    EXPECT_EQ(m.dest, "DEV1");
    EXPECT_EQ(m.flags, 0u);
    // Remembered outputs are packed without gaps, so pumpC moves from slot 2 to slot 1. The mask
    // is full even with two slots in use.
    EXPECT_STREQ(d->info[0].name, "pumpA");
    EXPECT_STREQ(d->info[1].name, "pumpC");
    EXPECT_EQ(d->info[2].name[0], '\0');
    EXPECT_EQ(d->val, 0x1u);
    EXPECT_EQ(d->mask, 0xFFFFFFFFu);

    // 33 remembered outputs: one full message and one of a single slot.
    std::string names;
    // With pumpA and pumpC this makes 33: the first message takes those two and o0 to o29, the
    // second o30 alone.
    for (int i = 0; i < 31; i++)
        names += "o" + std::to_string(i) + ";";
    IO_set_digital(&lnk, names.c_str(), 0xFFFFFFFFu, 0x7FFFFFFFu);
    ASSERT_TRUE(fs.wait_for(MSG_IO_SET_DIGITAL, &m, vaktest::kDeadline, 3));
    fs.clear_received();
    resend(MSG_IO_RESEND_DIGITAL, "DEV1");
    ASSERT_TRUE(fs.wait_for(MSG_IO_SET_DIGITAL, &m, vaktest::kDeadline, 2));
    d = m.as<NET_IO_DigitalOut>();
    EXPECT_STREQ(d->info[0].name, "o30");
    EXPECT_EQ(d->info[1].name[0], '\0');
    EXPECT_EQ(d->val, 0x1u);
    std::vector<FakeMsg> all = fs.received();
    ASSERT_GE(all.size(), 1u);
    EXPECT_STREQ(all[0].as<NET_IO_DigitalOut>()->info[31].name, "o29");

    // No source, no answer.
    fs.clear_received();
    resend(MSG_IO_RESEND_DIGITAL, "");
    resend(MSG_IO_RESEND_REAL, "");
    // Sent over the same link after the two requests without a source, so its arrival marks the
    // point by which a wrong answer would have shown.
    IO_request_resend_real(&lnk);
    ASSERT_TRUE(fs.wait_for(MSG_IO_RESEND_REAL));
    EXPECT_EQ(fs.count(MSG_IO_SET_DIGITAL), 0u);
}

TEST_F(IoSending, RealOutputsKeepOneEntryPerName)
{
    IO_set(&lnk, "Heater", 1.0);
    IO_set(&lnk, "heater", 2.0);
    IO_set(&lnk, "Fan", 3.0);
    ASSERT_TRUE(fs.wait_for(MSG_IO_SET_REAL, nullptr, vaktest::kDeadline, 3));
    fs.clear_received();
    resend(MSG_IO_RESEND_REAL, "EXE");
    FakeMsg m;
    ASSERT_TRUE(fs.wait_for(MSG_IO_SET_REAL, &m, vaktest::kDeadline, 2));
    std::vector<FakeMsg> all = fs.received();
    ASSERT_EQ(fs.count(MSG_IO_SET_REAL), 2u);
    // The second heater replaced the value but not the spelling, so the first name is kept with
    // 2.0.
    EXPECT_STREQ(all[0].as<NET_IO_Real>()->name, "Heater");
    EXPECT_EQ(all[0].as<NET_IO_Real>()->val, 2.0);
    EXPECT_EQ(all[0].dest, "EXE");
    EXPECT_STREQ(all[1].as<NET_IO_Real>()->name, "Fan");
}
