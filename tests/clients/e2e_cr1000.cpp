// The CR1000 datalogger client as a real process: the server, the serial
// daemon, vak2.cr1000 and the logger simulator on a pseudo-terminal, watched
// through a bus probe, the simulator's transcript and the data log.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "client_station.h"
#include "cr1000_sim.h"
#include "harness.h"
#include "net_ds/cr1000.h"
#include "net_ds/io.h"
#include "net_ds/log.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// The tests compare this sentinel with EXPECT_EQ, without a tolerance, so the literal has to be
// the very double that the client puts into readings it does not have.
constexpr double kMissing = 9.999e-99;

class Cr1000Test : public ::testing::Test {
protected:
    // The simulator has to be up before start() runs, because start() passes sim_.link_path() to
    // the client's configuration.
    void SetUp() override { ASSERT_TRUE(sim_.start("ttyCR")); }

    // The extra lines join the client's configuration. A test that wants to see the start dialogue
    // as it happens passes false for wait_up and waits for the status itself. A failed ASSERT ends
    // this helper but not the test that called it.
    void start(const std::string &extra, bool wait_up = true)
    {
        ASSERT_TRUE(st_.start("vak2.cr1000", "CR", sim_.link_path(), extra)) << st_.client.err();
        if (wait_up) {
            ASSERT_TRUE(st_.wait_status("MSG_CR1000_STATUS", true)) << st_.client.err();
        }
    }

    // Counts RST lines since the simulator started, those of the start dialogue included, so a
    // caller can use a difference between two counts but not the number itself.
    size_t polls() { return sim_.command_count("^RST$"); }

    // n more input reads; a request sent before is done by the third.
    void wait_polls(size_t n = 3)
    {
        // The target is fixed before the wait begins: with 7 reads so far and n = 3, the wait ends
        // at the tenth.
        size_t want = polls() + n;
        ASSERT_TRUE(wait_until([&] { return polls() >= want; })) << st_.client.err();
    }

    // Texts in order of arrival since the probe was last cleared. Empty strings are kept, because
    // a good poll reports one and that is how a cleared error shows.
    std::vector<std::string> errors()
    {
        std::vector<std::string> out;
        for (const ProbeMsg &m : st_.of("MSG_CR1000_ERROR_STATUS"))
            out.push_back(m.as<NET_CR1000_ErrorStatus>().error);
        return out;
    }

    // Clearing first makes sure the reading is newer than the call, but it also drops the statuses
    // and errors gathered so far, so a test checks those before it comes here. The wait uses
    // EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
    NET_CR1000_Instant next_instant()
    {
        st_.probe.clear();
        ProbeMsg m;
        EXPECT_TRUE(st_.probe.wait_for_type("MSG_CR1000_INSTANT", kDeadline, &m)) << st_.client.err();
        return m.as<NET_CR1000_Instant>();
    }

    // The "SDO" lines from transcript index `from` on.
    std::vector<std::string> words(size_t from)
    {
        // A caller takes the index from received_lines().size() before it acts, which leaves
        // earlier words out. The four characters of the prefix are cut off, so "SDO,0000000F"
        // comes back as "0000000F".
        std::vector<std::string> out, lines = sim_.received_lines();
        for (size_t i = from; i < lines.size(); i++)
            if (lines[i].rfind("SDO,", 0) == 0)
                out.push_back(lines[i].substr(4));
        return out;
    }

    // The F2 column of the "d" records.
    std::vector<std::string> d_words()
    {
        // This reads the log of the whole run, with no starting index, so an expected list has to
        // hold the changes of all the steps before it as well.
        std::vector<std::string> out;
        for (const std::string &l : st_.records("d"))
            out.push_back(record_columns(l).back());
        return out;
    }

    void stop_ok()
    {
        ASSERT_TRUE(st_.stop()) << st_.client.err() << " exit " << st_.client.exit_code();
    }

    // Declared before the station and therefore destroyed after it: the client goes away while its
    // pseudo-terminal still exists.
    Cr1000Sim sim_;
    ClientStation st_;
};

// When each transcript line was first seen, polling closely.
struct Timed {
    std::vector<std::string> lines;
    // One entry longer than lines: at[0] is the starting time and line i has its time in at[i +
    // 1]. The gap before the first line is therefore at[1] - at[0].
    std::vector<double> at;
};

// Gives back at most n lines, and fewer when 30 s pass first. The caller has to compare the lines
// before it indexes the times, since a short result has a short at as well.
Timed watch_lines(PtySim &sim, size_t n, double t0)
{
    Timed t;
    t.at.push_back(t0);
    double until = mono_now() + 30.0;
    while (mono_now() < until) {
        std::vector<std::string> l = sim.received_lines();
        // One pass can find several new lines, which then get almost the same time. The limit n
        // keeps out the regular polls that follow the dialogue.
        while (t.lines.size() < l.size() && t.lines.size() < n) {
            t.lines.push_back(l[t.lines.size()]);
            t.at.push_back(mono_now());
        }
        if (t.lines.size() >= n)
            break;
        // The sleep sets how late a line can be noticed, and with it how much a measured gap can
        // shrink. A longer one would call for looser bounds in the start test.
        usleep(2000);
    }
    return t;
}

} // namespace

// The start dialogue with its pauses and the whole word, the readings, the
// shared variables through their calibration and the records.
TEST_F(Cr1000Test, StartValuesVariablesAndRecords)
{
    // Taken before the launch, so the first gap also holds the time the processes need to come up.
    // A lower bound on that gap still stands.
    const double t0 = mono_now();
    // InitDO 0F is the word expected in the dialogue. Tin gets the calibration 1 + 2x. Far asks
    // for channel 8 although 8 channels end at 7, and Bad asks for a channel that is no number.
    // Waiting for the status here would let the dialogue pass before anyone timed it.
    start("CR;CountAIChannels,8\nCR;InitDO,0F\nCR;var;Tin;chan,t\nCR;var;Tin;cal,1;2\n"
          "CR;var;A3;chan,3\nCR;var;Volts;chan,V\nCR;var;Far;chan,8\nCR;var;Bad;chan,x\n",
          false);
    Timed t = watch_lines(sim_, 6, t0);
    // Has to be an ASSERT: six matching lines mean seven times, which the checks up to at[6] rely
    // on.
    ASSERT_EQ(t.lines, (std::vector<std::string>{"RST", "RST", "SDO,0000000F", "RST", "RST", "RST"}))
        << st_.client.err();
    EXPECT_GE(t.at[1] - t.at[0], 2.0) << "2 s before the first start";
    // Each later line is seen up to a polling delay late, which can shorten
    // a gap: the bounds leave room for it.
    EXPECT_GE(t.at[2] - t.at[1], 0.8) << "1 s before the flush";
    EXPECT_GE(t.at[3] - t.at[2], 0.15) << "0.25 s after the reply";
    EXPECT_GE(t.at[4] - t.at[3], 0.15) << "0.25 s after the word";
    EXPECT_GE(t.at[6] - t.at[5], 0.35) << "the client pause";
    ASSERT_TRUE(st_.wait_status("MSG_CR1000_STATUS", true)) << st_.client.err();

    // The first status comes from before the link is up and says so, hence at least two by the
    // time comms are reported as good. These checks stand before next_instant(), which empties the
    // probe.
    std::vector<ProbeMsg> status = st_.of("MSG_CR1000_STATUS");
    ASSERT_GE(status.size(), 2u);
    EXPECT_FALSE(status[0].as<NET_CR1000_Status>().have_comms);
    EXPECT_EQ(status[0].flags, 3u);
    ASSERT_GE(errors().size(), 2u);
    EXPECT_EQ(errors()[0], "");

    NET_CR1000_Instant in = next_instant();
    for (int ch = 0; ch < 8; ch++)
        EXPECT_TRUE(Cr1000Sim::is_value_of(ch, in.analog_in.ch[ch])) << ch << " " << in.analog_in.ch[ch];
    // Channels from the configured count up to the end of the array have to be missing, in the
    // current reading and in the running average alike, rather than zero or left over.
    for (int ch = 8; ch < 32; ch++) {
        EXPECT_EQ(in.analog_in.ch[ch], kMissing) << ch;
        EXPECT_EQ(in.ra_analog_in.ch[ch], kMissing) << ch;
    }
    EXPECT_EQ(in.analog_in.n_ch, 8);
    // The simulated temperature and supply voltage are constant, and 23.75 and 12.5 are exact in
    // binary, so they can be compared without a tolerance.
    EXPECT_EQ(in.analog_in.temp, 23.75);
    EXPECT_EQ(in.analog_in.psu_volts, 12.5);
    EXPECT_EQ(in.ra_analog_in.temp, 23.75);
    EXPECT_EQ(in.dio.bits, 0x0Fu);
    EXPECT_EQ(in.dio.n_ch, 2);

    ProbeMsg io;
    ASSERT_TRUE(st_.probe.wait_for(
        [](const ProbeMsg &m) { return m.name == "MSG_IO_INSTANT" && m.src == "CR"; }, kDeadline, &io));
    NET_IO_MultiReal r = io.as<NET_IO_MultiReal>();
    ASSERT_EQ(r.n, 3u) << "channel 8 and 'x' define nothing";
    // A3 comes before Tin although the configuration names Tin first, so the indices below do not
    // follow the order of the configuration.
    EXPECT_STREQ(r.chans[0].name, "A3");
    EXPECT_TRUE(Cr1000Sim::is_value_of(3, r.chans[0].val)) << r.chans[0].val;
    EXPECT_STREQ(r.chans[1].name, "Tin");
    // Calibrated as 1 + 2 * 23.75 = 48.5, which comes back further down as the averaged column
    // "048.5000".
    EXPECT_EQ(r.chans[1].val, 1 + 2 * 23.75);
    EXPECT_STREQ(r.chans[2].name, "Volts");
    EXPECT_EQ(r.chans[2].val, 12.5);
    EXPECT_EQ(st_.of("MSG_IO_STATE_DIGITAL").size(), 0u) << "no DIO names";

    NET_LOG_MonitorSnapshot ms{};
    // The monitor record and the average get chosen times 60 s apart, so that the two log lines
    // can be looked up by time further down.
    ms.montime = 1500000000.0;
    st_.probe.send_struct("MSG_LOG_MONITOR_RECORD", MSGFLAG_BROADCAST, nullptr, ms);
    ProbeMsg am;
    ASSERT_TRUE(st_.new_average(1500000060.0, "MSG_CR1000_AVERAGE", &am));
    NET_CR1000_Avg avg = am.as<NET_CR1000_Avg>();
    // An average may mix polls with different simulated values and then equals none of them, so a
    // result strictly between 100 and 100.5 is accepted too.
    EXPECT_TRUE(Cr1000Sim::is_value_of(0, avg.ain.ch[0]) || (avg.ain.ch[0] > 100 && avg.ain.ch[0] < 100.5));
    EXPECT_EQ(avg.ain.ch[8], kMissing);
    EXPECT_EQ(avg.ain.temp, 23.75);
    EXPECT_EQ(avg.ain.n_ch, 8);
    EXPECT_EQ(st_.record_at("m", 1500000000.0), (std::vector<std::string>{"23.7500", "12.5000"}));
    std::vector<std::string> a = st_.record_at("a", 1500000060.0);
    // The columns are F1, A3, Tin and Volts, in the order of the header checked below. A3 in a[1]
    // is left out because its simulated value varies.
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0], "0000");
    EXPECT_EQ(a[2], "048.5000");
    EXPECT_EQ(a[3], "012.5000");
    EXPECT_EQ(st_.headers("revision"),
              (std::vector<std::string>{"!fil;vak2;revision,$Revision: 3908 $ Aug 21 2014 14:24:05"}));
    EXPECT_EQ(st_.headers("colhdr;CRa").size(), 1u);
    EXPECT_NE(st_.headers("colhdr;CRa")[0].find(";F1_CR;A3_CR;Tin_CR;Volts_CR"), std::string::npos)
        << st_.headers("colhdr;CRa")[0];
    EXPECT_NE(st_.headers("colhdr;CRm")[0].find(";T_CR;V_CR"), std::string::npos);
    EXPECT_NE(st_.headers("colhdr;CRd")[0].find(";F1_CR;F2_CR"), std::string::npos);
    EXPECT_TRUE(st_.records("d").empty()) << "the start's word is no change";
}

// Each output request: the words the logger received and the "d" records.
TEST_F(Cr1000Test, OutputRequests)
{
    // The count of 2 seen in the start test holds here too, and it covers ports 0 to 15. Channel 9
    // is the last name in range and channel 16 lies just beyond.
    start("CR;CountAIChannels,1\nCR;DIO;Pump;chan,1\nCR;DIO;Valve;chan,9\nCR;DIO;Far;chan,16\n");
    // The first number holds the bits and the second the mask. For masked, 0x0203 under 0x0201
    // leaves out bit 1 and gives 0x0201. The next one asks for the word that is already there, and
    // outside asks for bit 16, the first one past the ports.
    NET_CR1000_SetDO masked{0x0203, 0x0201}, same{0x0201, 0xFFFF}, nomask{0xFFFF, 0}, outside{0x10000, 0x10000};
    NET_IO_DigitalOut named{};
    strcpy(named.info[0].name, "pUMP");
    strcpy(named.info[1].name, "VALVE"); // its mask bit is clear
    strcpy(named.info[2].name, "nosuch");
    strcpy(named.info[3].name, "Far");   // beyond the ports: no output
    named.val = 0xF;
    // 0xD is binary 1101, so entry 1 is left out. Pump is port 1, which adds 0x2 to the 0x201 of
    // the earlier steps and gives 0x203. Port 9 is on already from the first step.
    named.mask = 0xD;
    struct Step {
        const char *what;
        std::function<void()> send;
        std::vector<std::string> words;
        long word;
    } steps[] = {
        {"bits under a mask", [&] { st_.probe.send_struct("MSG_CR1000_SET_DO", 0, "CR", masked); }, {"00000201"},
         0x201},
        {"bits already set", [&] { st_.probe.send_struct("MSG_CR1000_SET_DO", 0, "CR", same); }, {}, 0x201},
        {"mask 0", [&] { st_.probe.send_struct("MSG_CR1000_SET_DO", 0, "CR", nomask); }, {}, 0x201},
        {"beyond the ports", [&] { st_.probe.send_struct("MSG_CR1000_SET_DO", 0, "CR", outside); }, {}, 0x201},
        {"by name in another case, a clear mask bit, an unknown name",
         [&] { st_.probe.send_struct("MSG_IO_SET_DIGITAL", MSGFLAG_BROADCAST, nullptr, named); }, {"00000203"},
         0x203},
    };
    // The steps build on each other: each starts from the word that the one before left, so their
    // order is part of the expectation.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        size_t from = sim_.received_lines().size();
        s.send();
        // For the steps that expect no word, these polls are the time in which a wrong write would
        // show up.
        wait_polls();
        EXPECT_EQ(words(from), s.words);
        EXPECT_EQ(sim_.word(), s.word);
    }
    // Two of the five steps changed the word, so there are two records. Requests that change
    // nothing leave no line.
    EXPECT_EQ(d_words(), (std::vector<std::string>{"0201", "0203"}));
    std::vector<ProbeMsg> st = st_.of("MSG_IO_STATE_DIGITAL");
    ASSERT_FALSE(st.empty());
    NET_IO_DigitalIn last = st.back().as<NET_IO_DigitalIn>();
    EXPECT_STREQ(last.info[0].name, "Pump");
    EXPECT_STREQ(last.info[1].name, "Valve");
    EXPECT_STREQ(last.info[2].name, "");
    // Bits here follow the position in the name list, not the port: Pump on port 1 is bit 0 and
    // Valve on port 9 is bit 1, together 3. Far is not listed.
    EXPECT_EQ(last.val, 0x3u);
    EXPECT_EQ(st.back().flags, 1u);
}

// Setting logical bit 3 under each map; without names a named request does
// nothing and no states are reported.
struct MapCase {
    const char *name;
    const char *conf;
    long word;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of MapCase.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const MapCase &c, std::ostream *os)
{
    *os << c.name;
}

class Cr1000MapTest : public Cr1000Test, public ::testing::WithParamInterface<MapCase> {};

TEST_P(Cr1000MapTest, LogicalBitThree)
{
    const MapCase &c = GetParam();
    start(std::string("CR;CountAIChannels,1\n") + c.conf);
    NET_CR1000_SetDO d{0x8, 0x8};
    st_.probe.send_struct("MSG_CR1000_SET_DO", 0, "CR", d);
    ASSERT_TRUE(wait_until([&] { return sim_.word() == c.word; })) << sim_.word();
    NET_IO_DigitalOut named{};
    strcpy(named.info[0].name, "Out0");
    named.val = 1;
    named.mask = 1;
    // Read after the first word has arrived, so that a difference can come from the named request
    // alone.
    int n = sim_.sdo_count();
    st_.probe.send_struct("MSG_IO_SET_DIGITAL", MSGFLAG_BROADCAST, nullptr, named);
    wait_polls();
    EXPECT_EQ(sim_.sdo_count(), n) << "no names";
    EXPECT_EQ(st_.of("MSG_IO_STATE_DIGITAL").size(), 0u);
}

// Setting bit 3 gives 0x8 by itself. With position 0 mapped to bit 3 the word also gets 0x1, which
// makes 0x9. A map to 16, beyond the ports, or to nothing leaves its position as it was.
INSTANTIATE_TEST_SUITE_P(Maps, Cr1000MapTest,
                         ::testing::Values(MapCase{"identity", "", 0x8},
                                           // Position 0 follows bit 3; 3 still shows bit 3.
                                           MapCase{"moved", "CR;DIOMap;0,3\n", 0x9},
                                           MapCase{"skipped", "CR;DIOMap;0,16\nCR;DIOMap;1,\n", 0x8}),
                         [](const ::testing::TestParamInfo<MapCase> &i) { return std::string(i.param.name); });

// 33 names: every poll reports 32 and then 1.
TEST_F(Cr1000Test, DigitalStatesInBatchesOf32)
{
    std::string conf = "CR;CountAIChannels,1\nCR;CountDIOChannels,4\n";
    // The leading zero makes the order by name equal to the order by number. With 32 ports, i % 32
    // puts V32 on port 0 beside V00.
    for (int i = 0; i < 33; i++)
        conf += "CR;DIO;V" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ";chan," + std::to_string(i % 32) +
                "\n";
    start(conf);
    // Bits 0, 2 and 31 are on. V00 to V31 show them as 0x80000005, and V32, which shares port 0,
    // shows 1 in the second message.
    NET_CR1000_SetDO d{0x80000005u, 0xFFFFFFFFu};
    st_.probe.send_struct("MSG_CR1000_SET_DO", 0, "CR", d);
    ASSERT_TRUE(wait_until([&] { return sim_.word() == 0x80000005; })) << st_.client.err();
    // One more poll after the change lets reports of the old word pass before the probe is
    // cleared.
    wait_polls(1);
    st_.probe.clear();
    wait_polls(2);
    st_.probe.pump(0.2);
    std::vector<ProbeMsg> st = st_.of("MSG_IO_STATE_DIGITAL");
    ASSERT_GE(st.size(), 2u);
    NET_IO_DigitalIn a = st[0].as<NET_IO_DigitalIn>(), b = st[1].as<NET_IO_DigitalIn>();
    // The clear can fall between the two messages of one poll, so the short batch may come first.
    // The word is constant by now, so batches of two polls can be paired.
    if (std::string(a.info[0].name) != "V00")
        std::swap(a, b);
    EXPECT_STREQ(a.info[0].name, "V00");
    EXPECT_STREQ(a.info[31].name, "V31");
    EXPECT_EQ(a.val, 0x80000005u);
    EXPECT_STREQ(b.info[0].name, "V32");
    EXPECT_STREQ(b.info[1].name, "");
    EXPECT_EQ(b.val, 1u);
}

// Replies that fail the poll: the error text, comms lost, then restored at
// once with the error cleared.
TEST_F(Cr1000Test, BadRepliesLoseComms)
{
    start("CR;CountAIChannels,2\n");
    struct Case {
        const char *what;
        Cr1000Fault fault;
        const char *text;
        std::vector<std::string> errors;
    } cases[] = {
        {"ERR with a text", Cr1000Fault::ERR_TEXT, "Table not found", {"Table not found", ""}},
        {"bare ERR", Cr1000Fault::ERR_BARE, "", {"Error response without message", ""}},
        {"ERR and a comma", Cr1000Fault::ERR_COMMA, "", {"Error response without message", ""}},
        {"35 fields", Cr1000Fault::SHORT, "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        st_.probe.clear();
        // Nothing here takes the fault back, so the restore below depends on the simulator ending
        // it by itself.
        sim_.set_fault(c.fault, c.text);
        ASSERT_TRUE(st_.probe.wait_monitor("CR: Comms lost")) << st_.client.err();
        ASSERT_TRUE(st_.probe.wait_monitor("CR: Comms restored")) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_CR1000_STATUS", true));
        // From the fault on: successful polls before it report "" too.
        std::vector<std::string> e = errors();
        while (!e.empty() && e.front().empty())
            e.erase(e.begin());
        // Good polls after the recovery go on adding "", so only the expected head is compared:
        // "Table not found", "", "" is cut to two entries. The min keeps resize from padding a
        // list that is too short.
        e.resize(std::min(e.size(), c.errors.size()));
        EXPECT_EQ(e, c.errors);
        std::vector<ProbeMsg> st = st_.of("MSG_CR1000_STATUS");
        // Exactly one loss and one return: a second loss within the case would add statuses.
        ASSERT_EQ(st.size(), 2u);
        EXPECT_FALSE(st[0].as<NET_CR1000_Status>().have_comms);
        // The failed poll sends no instant.
        bool after_error = false;
        for (const ProbeMsg &m : st_.probe.received()) {
            if (m.name == "MSG_CR1000_ERROR_STATUS" && m.as<NET_CR1000_ErrorStatus>().error[0] != '\0')
                after_error = true;
            // The first status after the clear is the loss itself, so the search covers just the
            // stretch from the error to that status.
            if (m.name == "MSG_CR1000_STATUS")
                break;
            EXPECT_FALSE(after_error && m.name == "MSG_CR1000_INSTANT");
        }
    }
}

// Silence loses the logger; outputs asked for meanwhile go out with the start
// that restores it.
TEST_F(Cr1000Test, SlowSilenceAndOutputsWrittenAtRestore)
{
    start("CR;CountAIChannels,1\n");
    st_.probe.clear();
    sim_.set_silent(true);
    ASSERT_TRUE(st_.probe.wait_monitor("CR: Comms lost")) << st_.client.err();
    ASSERT_TRUE(st_.wait_status("MSG_CR1000_STATUS", false));
    NET_CR1000_SetDO d{0x0100, 0x0100};
    // Sent while comms are down, so the client has to keep the request until it can start the
    // logger again.
    st_.probe.send_struct("MSG_CR1000_SET_DO", 0, "CR", d);
    ASSERT_TRUE(st_.probe.wait_monitor("CR: Comms restore failed")) << st_.client.err();
    // The failed restore has been seen and the simulator is still silent, so the words from this
    // index on belong to the start that succeeds.
    size_t from = sim_.received_lines().size();
    sim_.set_silent(false);
    ASSERT_TRUE(st_.probe.wait_monitor("CR: Comms restored", 40.0)) << st_.client.err();
    EXPECT_EQ(words(from), (std::vector<std::string>{"00000100"}));
    EXPECT_EQ(sim_.word(), 0x100);
    wait_polls(2);
    EXPECT_EQ(words(from).size(), 1u) << "the restart wrote it: no change is left";
}

// What SIGTERM writes for the exit settings.
struct ExitCase {
    const char *name;
    const char *conf;
    // Requested after the start, so that the outputs differ from the configured words before the
    // client is stopped.
    NET_CR1000_SetDO change;
    std::vector<std::string> words;
};

void PrintTo(const ExitCase &c, std::ostream *os)
{
    *os << c.name;
}

class Cr1000ExitTest : public Cr1000Test, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(Cr1000ExitTest, ExitWord)
{
    const ExitCase &c = GetParam();
    start(std::string("CR;CountAIChannels,1\n") + c.conf);
    st_.probe.send_struct("MSG_CR1000_SET_DO", 0, "CR", c.change);
    // The word for the change has to reach the logger before the index is taken, or it would count
    // as an exit word.
    wait_polls();
    size_t from = sim_.received_lines().size();
    stop_ok();
    EXPECT_EQ(words(from), c.words);
}

// Without settings nothing is written. InitDO alone is also the exit word: 0x0F changed by 0x0100
// under 0x0101 is 0x10E, and the exit brings back 0x0F. ExitDO takes the place of InitDO. The exit
// word passes through the map too, so 8 with position 0 following bit 3 becomes 9.
INSTANTIATE_TEST_SUITE_P(
    Settings, Cr1000ExitTest,
    ::testing::Values(ExitCase{"none", "", {0x0101, 0x0101}, {}},
                      // The whole exit word, bits beyond its digits included.
                      ExitCase{"InitDO", "CR;InitDO,0F\n", {0x0100, 0x0101}, {"0000000F"}},
                      ExitCase{"InitDOOneDigit", "CR;InitDO,1\n", {0x0100, 0x01F0}, {"00000001"}},
                      ExitCase{"ExitDO", "CR;InitDO,0F\nCR;ExitDO,0300\n", {0, 0}, {"00000300"}},
                      ExitCase{"ExitDOMapped", "CR;ExitDO,8\nCR;DIOMap;0,3\n", {0, 0}, {"00000009"}}),
    [](const ::testing::TestParamInfo<ExitCase> &i) { return std::string(i.param.name); });

// Counts beyond the state tables are refused before any link is made; those
// in range get as far as the links (no server here).
TEST(Cr1000Counts, RefusedAtStart)
{
    // Exit code 3 is a refused count, and 4 means that the count passed and the links failed. The
    // cases sit on both sides of the limits: 0 to 32 analog channels and at most 4 digital ones. A
    // word instead of a number is refused as well.
    struct Case {
        const char *conf;
        int exit;
    } cases[] = {
        {"CR;CountAIChannels,-1\n", 3}, {"CR;CountAIChannels,33\n", 3},  {"CR;CountAIChannels,32\n", 4},
        {"CR;CountAIChannels,0\n", 4},  {"CR;CountDIOChannels,5\n", 3},  {"CR;CountDIOChannels,10\n", 3},
        {"CR;CountDIOChannels,4\n", 4}, {"CR;CountDIOChannels,many\n", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conf);
        ASSERT_TRUE(write_vak_conf(std::string("CR;Port,/dev/null:9600n81\n") + c.conf));
        Process p;
        ASSERT_TRUE(p.start("vak2.cr1000", {"CR"}));
        ASSERT_TRUE(p.wait_exit());
        EXPECT_EQ(p.exit_code(), c.exit) << p.err();
        if (c.exit == 3) {
            EXPECT_NE(p.err().find("CR: Invalid Count"), std::string::npos) << p.err();
        }
    }
}
