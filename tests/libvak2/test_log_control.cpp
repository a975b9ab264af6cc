/*
 * Checks how a log reacts to control messages: flush, on and off, file switches, timed record
 * writers, and the decision whether data counts towards an average. The LogControl tests open a
 * real log in a scratch directory and hand it messages either directly, where a given writer runs
 * at once, or through a registered link, where the writer waits for a pass of timed events, for
 * LOG_write_pending_records or for a file switch. Both writers note their calls in one global
 * list, which the tests compare with the expected order and stamps. The LogAvgControl tests need
 * neither files nor a clock: they feed scripted events to a LOG_avg_control and ask for its
 * verdict at times they choose.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ctime>
#include <string>
#include <vector>

#include "diag_lines.h"
#include "eventat.h"
#include "log.h"
#include "log_fixture.h"
#include "net_ds/cutpoints.h"
#include "stderr_capture.h"
#include "vakfile.h"
#include "wait_until.h"

using logtest::conf_from;
using logtest::list_dir;
using logtest::Msg;
using logtest::slurp;

namespace {

// A single text column whose value is the pointer given after the time in LOG_write, so the word a
// test passes can be searched for in the file. The LVT_END row ends the table.
const LOG_map_defn g_lmd[] = {
    {"Z", "%s", nullptr, LVT_VA_PTR, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Calls of the two writers in the order they ran: 'm' or 'a' with the time stamp received. It is
// global because the writers are plain functions with no context argument, so it must be emptied
// between tests.
std::vector<std::pair<char, FTIME>> g_writes;

// Notes the call before writing, so the list shows that the writer ran whatever LOG_write does
// with the record. Both writers use record type X; in the file only the text tells them apart.
void wr_mon(LOG_file *f, FTIME t)
{
    g_writes.push_back({'m', t});
    LOG_write(f, nullptr, "X", t, "monitor");
}

void wr_avg(LOG_file *f, FTIME t)
{
    g_writes.push_back({'a', t});
    LOG_write(f, nullptr, "X", t, "average");
}

// The fixture's offline link, with the states the handlers posted on it.
struct OfflineLink : logtest::OfflineLink {
    // Walks the transmit queue without removing anything, so each call returns the states posted
    // since the link was made, oldest first from the head. An unwanted extra post therefore shows
    // up as an extra element.
    std::vector<BOOL> posted_states()
    {
        std::vector<BOOL> out;
        for (LL_NODE *nd = lnk.tx_queue.head; nd; nd = nd->next) {
            const NETPACK_message &m = ((VAKMSG_msgqueue_data *)nd->data)->msg;
            EXPECT_EQ(m.type, MSG_LOG_INFO);
            EXPECT_EQ(m.flags, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
            // The payload is cast only when its size matches. A message that fails this adds no
            // element, so the caller's comparison of the whole list fails too.
            if (m.pds && m.sz_ds == sizeof(NET_LOG_Info))
                out.push_back(((NET_LOG_Info *)m.pds)->enabled);
        }
        return out;
    }
};

class LogControl : public ::testing::Test {
protected:
    std::string dir;
    CONF_node *root = nullptr;
    LOG_file f;
    void SetUp() override
    {
        // The list outlives a test, so entries of the previous one would otherwise count in this
        // one.
        g_writes.clear();
        ASSERT_TRUE(VAKFILE_init());
        ASSERT_TRUE(EVENTAT_init());
        dir = logtest::make_scratch_dir();
        // A large buffer: nothing reaches the disk before a flush.
        root = conf_from("Disk;LogDir," + dir + "\nDisk;StationID,xyz\nDisk;BufferSize,1024\n");
        LOG_init(&f);
        LOG_define_record(&f, "X", "Z", g_lmd, nullptr, FALSE);
        ASSERT_TRUE(LOG_open_basename(&f, "RUZEDU", root, nullptr, nullptr));
    }
    void TearDown() override
    {
        // The log is closed first, while the file and event services are still up. The scratch
        // directory goes last, when its files are no longer open.
        LOG_close(&f);
        EVENTAT_cleanup();
        VAKFILE_destroy();
        CONF_free(root);
        logtest::remove_tree(dir);
    }
    // Reads what has reached the disk, under the name the log has at the moment of the call.
    // Records still in the buffer are missing, and after a switch this is the new file.
    std::string current() { return slurp(f.filename); }
};

} // namespace

TEST_F(LogControl, DirectFormFlushesSwitchesAndFollowsState)
{
    OfflineLink link;
    LOG_write(&f, nullptr, "X", 100, "one");
    EXPECT_EQ(current().find("X,XYZ,100,"), std::string::npos) << "buffered until a flush";
    Msg flush(MSG_LOG_FLUSH, nullptr);
    LOG_internal_message_proc(&f, &flush.pm, &link.lnk, nullptr, nullptr);
    // The time column is the stamp in UTC: 100 seconds after the epoch is 00:01:40. The station ID
    // configured as xyz appears in upper case.
    EXPECT_NE(current().find("X,XYZ,100,1970-01-01T00:01:40Z,one\n"), std::string::npos);

    NET_LOG_SetState off = {FALSE}, on = {TRUE};
    Msg m_off(MSG_LOG_SET_STATE, &off), m_on(MSG_LOG_SET_STATE, &on);
    LOG_internal_message_proc(&f, &m_off.pm, &link.lnk, nullptr, nullptr);
    // The second "off" changes nothing and must not be announced again; the list checked below
    // holds one FALSE for the two messages.
    LOG_internal_message_proc(&f, &m_off.pm, &link.lnk, nullptr, nullptr);
    LOG_write(&f, nullptr, "X", 101, "hidden");
    LOG_internal_message_proc(&f, &m_on.pm, &link.lnk, nullptr, nullptr);
    LOG_write(&f, nullptr, "X", 102, "shown");
    Msg no_payload(MSG_LOG_SET_STATE, nullptr);
    LOG_internal_message_proc(&f, &no_payload.pm, &link.lnk, nullptr, nullptr);
    // Four messages yield two posts: only real changes of state are broadcast, and a SET_STATE
    // without payload is ignored.
    EXPECT_EQ(link.posted_states(), (std::vector<BOOL>{FALSE, TRUE}));
    // Flushing after the log is on again shows that a record written while it was off is dropped,
    // not held back for later.
    LOG_flush(&f);
    EXPECT_EQ(current().find("hidden"), std::string::npos);
    EXPECT_NE(current().find("shown"), std::string::npos);

    // No writers given (the server's monitor log): nothing happens.
    NET_LOG_NewAverage na = {50};
    NET_LOG_MonitorSnapshot ms = {60};
    Msg m_na(MSG_LOG_NEW_AVERAGE, &na), m_ms(MSG_LOG_MONITOR_RECORD, &ms);
    // The link is null here as well, so these two messages must be handled without one.
    LOG_internal_message_proc(&f, &m_na.pm, nullptr, nullptr, nullptr);
    LOG_internal_message_proc(&f, &m_ms.pm, nullptr, nullptr, nullptr);
    EXPECT_TRUE(g_writes.empty());
    // Nothing may have been put off until later either, so the search of the timed events has to
    // come back empty.
    EXPECT_EQ(EVENTAT_findnext(EVENTAT_match_callback, nullptr), nullptr);
    // With writers they run at once, stamped with the message's time.
    LOG_internal_message_proc(&f, &m_na.pm, nullptr, wr_mon, wr_avg);
    LOG_internal_message_proc(&f, &m_ms.pm, nullptr, wr_mon, wr_avg);
    EXPECT_EQ(g_writes, (std::vector<std::pair<char, FTIME>>{{'a', 50}, {'m', 60}}));

    std::string first = f.filename;
    time_t t0 = time(nullptr);
    // Waits for the clock to reach a new second, so that the switch carries a later time than the
    // one at which the first file was opened. The new file name is expected to differ because of
    // it.
    ASSERT_TRUE(vaktest::wait_until([&] { return time(nullptr) != t0; }));
    NET_LOG_SwitchFiles sw = {(TIME32)time(nullptr)};
    Msg m_sw(MSG_LOG_SWITCHFILES, &sw);
    LOG_internal_message_proc(&f, &m_sw.pm, nullptr, nullptr, nullptr);
    EXPECT_NE(first, f.filename);
    LOG_write(&f, nullptr, "X", 103, "after");
    LOG_internal_message_proc(&f, &flush.pm, nullptr, nullptr, nullptr);
    // The switch must bring the old file to a complete end: what was written before it is there,
    // what came after is not.
    EXPECT_NE(slurp(first).find("shown"), std::string::npos);
    EXPECT_EQ(slurp(first).find("after"), std::string::npos);
    EXPECT_NE(current().find("X,XYZ,103,1970-01-01T00:01:43Z,after\n"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this demands that the
    // new file begins with its own header line.
    EXPECT_EQ(current().rfind("!fil;FileName,", 0), 0u);
    EXPECT_EQ(list_dir(dir).size(), 2u);
}

TEST_F(LogControl, RegisteredFormSchedulesOneWriterOfEachKind)
{
    OfflineLink link;
    LOG_register_link(&f, &link.lnk, wr_mon, wr_avg);
    // The stamps lie below the 2000 later given to EVENTAT_run, so this test does not depend on
    // how a stamp ahead of the clock is treated.
    NET_LOG_NewAverage na1 = {1000}, na2 = {1060};
    NET_LOG_MonitorSnapshot ms = {1030};
    Msg a1(MSG_LOG_NEW_AVERAGE, &na1), a2(MSG_LOG_NEW_AVERAGE, &na2), m1(MSG_LOG_MONITOR_RECORD, &ms);
    link.deliver(a1);
    // An average is already waiting, so this one is not taken: 1000 is written and 1060 is lost.
    // The monitor record has a place of its own and is not held up by the average.
    link.deliver(a2);
    link.deliver(m1);
    Msg empty(MSG_LOG_NEW_AVERAGE, nullptr);
    // Without a payload there is no time to stamp, so nothing is scheduled.
    link.deliver(empty);
    EXPECT_TRUE(g_writes.empty()) << "writers run from the main loop's timed events";
    EVENTAT_run(2000);
    EXPECT_EQ(g_writes, (std::vector<std::pair<char, FTIME>>{{'a', 1000}, {'m', 1030}}));
    // Once run, the next one is taken again.
    link.deliver(a2);
    EVENTAT_run(2000);
    EXPECT_EQ(g_writes.back(), (std::pair<char, FTIME>{'a', 1060}));

    NET_LOG_SetState off = {FALSE};
    Msg m_off(MSG_LOG_SET_STATE, &off);
    link.deliver(m_off);
    EXPECT_FALSE(f.info.enabled);
    EXPECT_EQ(link.posted_states(), (std::vector<BOOL>{FALSE}));
}

// The stamp only stamps: a writer is due at the next pass of timed events
// whatever the time the message carries, so a sender's clock ahead of this
// one loses no interval; a time no record line can show is refused.
TEST_F(LogControl, WritersRunAtTheNextPassStampedWithTheirMessagesTime)
{
    OfflineLink link;
    LOG_register_link(&f, &link.lnk, wr_mon, wr_avg);
    const FTIME now = (FTIME)time(nullptr);
    // Twenty seconds ahead, a day ahead, earlier than the stamp before it, and behind the clock:
    // neither the distance nor the order of the stamps may matter.
    const FTIME stamps[] = {now + 20, now + 86400, now + 25, now - 15};
    for (FTIME t : stamps) {
        NET_LOG_NewAverage na = {t};
        Msg m(MSG_LOG_NEW_AVERAGE, &na);
        link.deliver(m);
        // The pass belongs inside the loop: only one average can wait at a time, so without it the
        // later stamps would be turned away. The time passed stays at now, though a stamp may be
        // 86400 seconds later.
        EVENTAT_run(now);
    }
    NET_LOG_MonitorSnapshot ms = {now + 600};
    Msg mon(MSG_LOG_MONITOR_RECORD, &ms);
    link.deliver(mon);
    EVENTAT_run(now);
    std::vector<std::pair<char, FTIME>> want;
    for (FTIME t : stamps)
        want.push_back({'a', t});
    want.push_back({'m', now + 600});
    EXPECT_EQ(g_writes, want);

    // Not a number, far below zero, infinite, just below zero, and 2 to the power of 32, one more
    // than an unsigned 32-bit value can hold.
    const FTIME bad[] = {std::nan(""), -1e300, std::numeric_limits<double>::infinity(), -1, 4294967296.0};
    g_writes.clear();
    for (FTIME t : bad) {
        SCOPED_TRACE(t);
        NET_LOG_NewAverage na = {t};
        NET_LOG_MonitorSnapshot bm = {t};
        Msg a(MSG_LOG_NEW_AVERAGE, &na), m(MSG_LOG_MONITOR_RECORD, &bm);
        std::string err = capture_stderr([&] {
            link.deliver(a);
            link.deliver(m);
            // The direct form has to refuse the time as well, although its writer would run at
            // once. It accounts for the third line expected below, after the two from the link.
            LOG_internal_message_proc(&f, &a.pm, nullptr, wr_mon, wr_avg);
            EVENTAT_run(now);
        });
        EXPECT_EQ(diag_texts(err), (std::vector<std::string>{
                                       "MSG_LOG_NEW_AVERAGE with an unusable time from VAK-CONTROL refused",
                                       "MSG_LOG_MONITOR_RECORD with an unusable time from VAK-CONTROL refused",
                                       "MSG_LOG_NEW_AVERAGE with an unusable time from VAK-CONTROL refused",
                                   }));
    }
    EXPECT_TRUE(g_writes.empty());
    // A writer of the program's own with such a time writes nothing either.
    std::string err = capture_stderr([&] { LOG_write(&f, nullptr, "X", std::nan(""), "own"); });
    EXPECT_EQ(diag_texts(err), std::vector<std::string>{"Record X with an unusable time dropped"});
    LOG_flush(&f);
    // Lines starting with '!' are headers. What remains must be X records of this station, and
    // none may carry the text of the dropped one.
    for (const std::string &l : logtest::lines_of(current()))
        if (l[0] != '!') {
            EXPECT_EQ(l.rfind("X,XYZ,", 0), 0u) << l;
            EXPECT_EQ(l.find("own"), std::string::npos) << l;
        }
}

// A program leaving its loop writes the records still waiting, in the order
// their messages came, once: the timed events do not run them again.
TEST_F(LogControl, PendingWritersRunOnceInTheOrderOfTheirMessages)
{
    OfflineLink link;
    LOG_register_link(&f, &link.lnk, wr_mon, wr_avg);
    NET_LOG_NewAverage na = {1000};
    NET_LOG_MonitorSnapshot ms = {1030};
    Msg avg(MSG_LOG_NEW_AVERAGE, &na), mon(MSG_LOG_MONITOR_RECORD, &ms);
    // The cases differ only in which of the two messages are sent and in what order. In the second
    // the monitor record stamped 1030 comes before the average stamped 1000, so sorting by time
    // would fail.
    struct Case {
        std::vector<Msg *> sent;
        std::vector<std::pair<char, FTIME>> want;
    } cases[] = {
        {{&avg, &mon}, {{'a', 1000}, {'m', 1030}}},
        {{&mon, &avg}, {{'m', 1030}, {'a', 1000}}},
        {{&avg}, {{'a', 1000}}},
        {{}, {}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.sent.size());
        g_writes.clear();
        for (Msg *m : c.sent)
            link.deliver(*m);
        // With nothing waiting, as in the last case, this call must do nothing. It also has to
        // leave nothing behind, since the next case uses the same link and log.
        LOG_write_pending_records();
        EXPECT_EQ(g_writes, c.want);
        // 2000 is past both stamps, so an event left in place would fire here and add a second
        // entry.
        EVENTAT_run(2000);
        EXPECT_EQ(g_writes, c.want);
    }
}

// The average of the interval that ended at a switch lands in the file that
// was open while it ran, and is written once.
TEST_F(LogControl, PendingAverageIsWrittenBeforeASwitch)
{
    OfflineLink link;
    LOG_register_link(&f, &link.lnk, wr_mon, wr_avg);
    std::string first = f.filename;
    NET_LOG_NewAverage na = {1000};
    Msg avg(MSG_LOG_NEW_AVERAGE, &na);
    link.deliver(avg);
    time_t t0 = time(nullptr);
    ASSERT_TRUE(vaktest::wait_until([&] { return time(nullptr) != t0; }));
    NET_LOG_SwitchFiles sw = {(TIME32)time(nullptr)};
    Msg m_sw(MSG_LOG_SWITCHFILES, &sw);
    // The average is still waiting when the switch arrives, so the switch itself has to run the
    // writer before it changes files.
    link.deliver(m_sw);
    ASSERT_NE(first, f.filename);
    // A writer that was still scheduled would now write its record a second time, into the new
    // file.
    EVENTAT_run(2000);
    EXPECT_EQ(g_writes, (std::vector<std::pair<char, FTIME>>{{'a', 1000}}));
    LOG_flush(&f);
    EXPECT_NE(slurp(first).find("X,XYZ,1000,"), std::string::npos);
    EXPECT_EQ(current().find("X,XYZ,1000,"), std::string::npos);
}

namespace {

// One step of a scripted scenario. The tables below give type, value and window end in that order,
// and add true only when the payload is to be left out.
struct AvgEvent {
    NETMSG_type type;
    double a; // state, flags or cut point
    // Used by the contamination, bypass and flush messages only; -1 says that there is no flush
    // window.
    FTIME flush_until;
    bool bare = false; // sent without payload
};

// Builds each kind of payload from the same event and passes on the one that fits the type. The
// payloads are locals, which is enough because the message is handled before the function returns.
void feed(LOG_avg_control *lac, const AvgEvent &e)
{
    NET_LOG_AVG_Contamination c = {(BOOL)(e.a != 0), e.flush_until};
    NET_LOG_AVG_Bypass b = {(BOOL)(e.a != 0), e.flush_until};
    NET_LOG_AVG_Flush fl = {e.flush_until};
    NET_LOG_AVG_ContamFlags cf = {(WORD)e.a};
    NET_CUTPOINTS_Status cp = {{(int)e.a}, 0, {0}, 0};
    NET_LOG_NewAverage na = {0};
    void *pd = nullptr;
    switch (e.type) {
    case MSG_LOG_AVG_CONTAMINATION: pd = &c; break;
    case MSG_LOG_AVG_BYPASS: pd = &b; break;
    case MSG_LOG_AVG_FLUSH: pd = &fl; break;
    case MSG_LOG_AVG_CONTAM_FLAGS: pd = &cf; break;
    case MSG_CUTPOINTS_STATUS: pd = &cp; break;
    case MSG_LOG_NEW_AVERAGE: pd = &na; break;
    default: break;
    }
    // A bare event keeps its type but carries a null payload, to show that the handler then leaves
    // its state alone.
    Msg m(e.type, e.bare ? nullptr : pd);
    LOG_avg_message_proc(lac, &m.pm);
}

} // namespace

TEST(LogAvgControl, AveragingDecisionWithInjectedTime)
{
    // An arbitrary start time. Each case counts from it, so spin-up and flush windows are tested
    // to the second without waiting.
    const FTIME T = 1.0e9;
    struct Case {
        const char *what;
        const char *conf; // section S of the station configuration
        std::vector<AvgEvent> events;
        FTIME now;
        bool averaging;
    };
    // Window ends are exclusive: with an end of T + 60 averaging is on again at T + 60. Spin-up
    // works alike: 1:30 is 90 seconds, so T + 89 is too early and T + 90 is not. Overlapping
    // windows keep the latest end: after T + 100, T + 10 and -1, T + 50 is still inside. The NAN
    // row matters because comparisons with NaN are false; if it were stored as the end, a later T
    // + 30 might never replace it.
    const Case cases[] = {
        {"clean", "S21;x,1\n", {}, T, true},
        {"contaminated, averages by default", "S21;x,1\n", {{MSG_LOG_AVG_CONTAMINATION, 1, -1}}, T, true},
        {"contaminated, not averaging on contamination", "S21;AverageOnContam,FALSE\n",
         {{MSG_LOG_AVG_CONTAMINATION, 1, -1}}, T, false},
        {"contamination over without flush window", "S21;AverageOnContam,0\n",
         {{MSG_LOG_AVG_CONTAMINATION, 1, -1}, {MSG_LOG_AVG_CONTAMINATION, 0, -1}}, T, true},
        {"contamination over, flush window running", "S21;AverageOnContam,no\nS21;IgnoreFlush,0\n",
         {{MSG_LOG_AVG_CONTAMINATION, 1, -1}, {MSG_LOG_AVG_CONTAMINATION, 0, T + 60}}, T, false},
        {"contamination over, flush window passed", "S21;AverageOnContam,no\nS21;IgnoreFlush,0\n",
         {{MSG_LOG_AVG_CONTAMINATION, 0, T + 60}}, T + 60, true},
        {"averaging on contamination ignores its flush window", "S21;IgnoreFlush,0\n",
         {{MSG_LOG_AVG_CONTAMINATION, 0, T + 60}}, T, true},
        {"off the main line averages while bypassed", "S21;x,1\n", {{MSG_LOG_AVG_BYPASS, 1, -1}}, T, true},
        {"S11 is on the main line", "S11;x,1\n", {{MSG_LOG_AVG_BYPASS, 1, -1}}, T, false},
        {"S12 is on the main line", "S12;x,1\n", {{MSG_LOG_AVG_BYPASS, 1, -1}}, T, false},
        {"S1 is too short for the main line", "S1;x,1\n", {{MSG_LOG_AVG_BYPASS, 1, -1}}, T, true},
        {"fil;Name decides the line", "S21;fil;Name,N11\n", {{MSG_LOG_AVG_BYPASS, 1, -1}}, T, false},
        {"AverageOnBypass on the main line", "S11;AverageOnBypass,t\n", {{MSG_LOG_AVG_BYPASS, 1, -1}}, T, true},
        {"main line: bypass ended, flush window", "S11;x,1\n",
         {{MSG_LOG_AVG_BYPASS, 1, -1}, {MSG_LOG_AVG_BYPASS, 0, T + 30}}, T + 29, false},
        {"main line: impactor flush", "S11;x,1\n", {{MSG_LOG_AVG_FLUSH, 0, T + 30}}, T, false},
        {"off the main line ignores flush windows", "S21;x,1\n", {{MSG_LOG_AVG_FLUSH, 0, T + 30}}, T, true},
        {"IgnoreFlush off the main line", "S21;IgnoreFlush,FALSE\n", {{MSG_LOG_AVG_FLUSH, 0, T + 30}}, T, false},
        {"flush window never shortens", "S11;x,1\n",
         {{MSG_LOG_AVG_FLUSH, 0, T + 100}, {MSG_LOG_AVG_FLUSH, 0, T + 10}, {MSG_LOG_AVG_FLUSH, 0, -1}}, T + 50,
         false},
        {"a window end that is not a time is none", "S11;x,1\n",
         {{MSG_LOG_AVG_FLUSH, 0, NAN}, {MSG_LOG_AVG_FLUSH, 0, T + 30}}, T, false},
        {"a new average changes nothing", "S11;x,1\n", {{MSG_LOG_NEW_AVERAGE, 0, 0}}, T, true},
        {"contamination without payload changes nothing", "S21;AverageOnContam,0\n",
         {{MSG_LOG_AVG_CONTAMINATION, 1, -1}, {MSG_LOG_AVG_CONTAMINATION, 0, -1, true}}, T, false},
        {"bypass without payload changes nothing", "S11;x,1\n",
         {{MSG_LOG_AVG_BYPASS, 1, -1}, {MSG_LOG_AVG_BYPASS, 0, -1, true}}, T, false},
        {"flush without payload changes nothing", "S11;x,1\n", {{MSG_LOG_AVG_FLUSH, 0, T + 30, true}}, T, true},
        {"spin-up minutes and seconds", "S21;SpinupTime,1:30\n", {}, T + 89, false},
        {"spin-up over", "S21;SpinupTime,1:30\n", {}, T + 90, true},
        {"spin-up hours:minutes:seconds", "S21;SpinupTime,0:10:00\n", {}, T + 599, false},
        {"spin-up from Global", "Global;SpinupTime,600\nS21;x,1\n", {}, T + 599, false},
        {"spin-up of the section wins", "Global;SpinupTime,600\nS21;SpinupTime,10\n", {}, T + 11, true},
    };
    for (const Case &c : cases) {
        CONF_node *root = conf_from(c.conf);
        // The last section serves as the station's own, which is why the rows that have a Global
        // section put it first.
        CONF_node *local = root->n_children > 0 ? root->children[root->n_children - 1] : nullptr;
        LOG_avg_control lac;
        ASSERT_TRUE(LOG_avg_control_init_at(&lac, root, local, T));
        for (const AvgEvent &e : c.events)
            feed(&lac, e);
        EXPECT_EQ(LOG_avg_averaging_at(&lac, c.now) != 0, c.averaging) << c.what;
        // A fresh control is made for each case, and it is released before the configuration it
        // was set up from.
        LOG_avg_control_delete(&lac);
        CONF_free(root);
    }
}

TEST(LogAvgControl, FlagsAcrossAverages)
{
    struct Case {
        const char *what;
        std::vector<AvgEvent> events;
        // Expected persistflags, systemflags and result of LOG_avg_effective_flags once all events
        // of the case are in.
        WORD persist, system, effective;
    };
    // persistflags collects what happens during the running interval. A new average moves it to
    // systemflags and starts again from the present state. Cut point 1 followed by 0 leaves 0x0010
    // in persistflags; the new average then gives systemflags 0x0010 and persistflags 0. Cut point
    // 2 does not mark the interval in which it arrives, so systemflags stays 0, but it marks the
    // next one from its start. The effective flags follow the present state: 0 once the cut point
    // is back at 0.
    const Case cases[] = {
        {"not contaminated: flags ignored", {{MSG_LOG_AVG_CONTAM_FLAGS, 0x0005, 0}}, 0, 0, 0},
        {"manual lock", {{MSG_LOG_AVG_CONTAMINATION, 1, -1}, {MSG_LOG_AVG_CONTAM_FLAGS, 0x0001, 0}}, 0x0002, 0,
         0x0002},
        {"automatic lock of kind 1 or 2",
         {{MSG_LOG_AVG_CONTAMINATION, 1, -1}, {MSG_LOG_AVG_CONTAM_FLAGS, 0x0005, 0}},
         0x0005,
         0,
         0x0005},
        {"latched at new average while contaminated",
         {{MSG_LOG_AVG_CONTAMINATION, 1, -1}, {MSG_LOG_AVG_CONTAM_FLAGS, 0x0003, 0}, {MSG_LOG_NEW_AVERAGE, 0, 0}},
         0x0001,
         0x0001,
         0x0001},
        {"cleared at new average when clean",
         {{MSG_LOG_AVG_CONTAMINATION, 1, -1},
          {MSG_LOG_AVG_CONTAM_FLAGS, 0x0001, 0},
          {MSG_LOG_AVG_CONTAMINATION, 0, -1},
          {MSG_LOG_NEW_AVERAGE, 0, 0}},
         0,
         0x0002,
         0},
        {"cut point 1 during the interval", {{MSG_CUTPOINTS_STATUS, 1, 0}, {MSG_CUTPOINTS_STATUS, 0, 0}}, 0x0010, 0,
         0},
        {"cut point 1 latched, cleared at cut point 0",
         {{MSG_CUTPOINTS_STATUS, 1, 0}, {MSG_CUTPOINTS_STATUS, 0, 0}, {MSG_LOG_NEW_AVERAGE, 0, 0}},
         0,
         0x0010,
         0},
        {"cut point 2 at the start of the interval",
         {{MSG_CUTPOINTS_STATUS, 2, 0}, {MSG_LOG_NEW_AVERAGE, 0, 0}},
         0x0010,
         0,
         0x0010},
        {"flags and new average without payload change nothing",
         {{MSG_LOG_AVG_CONTAMINATION, 1, -1},
          {MSG_LOG_AVG_CONTAM_FLAGS, 0x0001, 0},
          {MSG_LOG_AVG_CONTAM_FLAGS, 0x0005, 0, true},
          {MSG_CUTPOINTS_STATUS, 1, 0, true},
          {MSG_LOG_NEW_AVERAGE, 0, 0, true}},
         0x0002,
         0,
         0x0002},
        {"cut point 1 stays set", {{MSG_CUTPOINTS_STATUS, 1, 0}, {MSG_LOG_NEW_AVERAGE, 0, 0}}, 0x0010, 0x0010,
         0x0010},
    };
    for (const Case &c : cases) {
        LOG_avg_control lac;
        // No configuration is given, so the control has to start without one, and each case begins
        // with no flags set.
        LOG_avg_control_init_at(&lac, nullptr, nullptr, 0);
        for (const AvgEvent &e : c.events)
            feed(&lac, e);
        EXPECT_EQ(lac.persistflags, c.persist) << c.what;
        EXPECT_EQ(lac.systemflags, c.system) << c.what;
        EXPECT_EQ(LOG_avg_effective_flags(&lac), c.effective) << c.what;
    }
    LOG_avg_control lac;
    LOG_avg_control_init_at(&lac, nullptr, nullptr, 0);
    // Sets the finished interval's flags by hand, with nothing active at present. 0x0013 combines
    // 0x0001, 0x0002 and 0x0010, and none of these may leak into the effective flags.
    lac.systemflags = 0x0013;
    EXPECT_EQ(LOG_avg_effective_flags(&lac), 0x0000);
    // The added 0x0100 is carried over from systemflags while the three low bits are still masked
    // out, so 0x0113 gives 0x0100.
    lac.systemflags = 0x0113;
    EXPECT_EQ(LOG_avg_effective_flags(&lac), 0x0100);
}
