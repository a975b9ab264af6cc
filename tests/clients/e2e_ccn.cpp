// The CCN counter client as a real process with the server, the serial
// daemon, the counter and TDMA simulators, a bus probe, and the column
// model child (the real program, or stubs under $VAK2).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "ccn_sim.h"
#include "client_station.h"
#include "cpc_sims.h"
#include "harness.h"
#include "net_ds/ccn.h"
#include "net_ds/common.h"
#include "net_ds/io.h"
#include "net_ds/log.h"
#include "sock.h"
#include "station.h"
#include "util.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

const double kT0 = 1500000000.0;

class CcnTest : public ::testing::Test {
protected:
    // The client on the counter simulator, with the real model on its
    // search path and VAK at a tree with the shipped parameter file.
    void start(std::string extra = "", std::vector<std::string> env = {}, bool tdma = false)
    {
        ASSERT_TRUE(sim_.start("ttyCCN"));
        sim_.set_period(0.3);
        if (tdma) {
            ASSERT_TRUE(tdma_.start("ttyTDMA"));
            extra += "CCN;TDMAPort," + tdma_.link_path() + ":9600n81\n";
        }
        const std::string vak = test_path("vak");
        mkdir(vak.c_str(), 0755);
        mkdir((vak + "/etc").c_str(), 0755);
        ASSERT_TRUE(write_test_file("vak/etc/dmtmodel_default.inp", read_file(kShipped)));
        SpawnOptions opt;
        opt.env = {"VAK=" + vak, std::string("PATH=") + bin_dir() + ":/usr/bin:/bin"};
        opt.env.insert(opt.env.end(), env.begin(), env.end());
        ASSERT_TRUE(st_.start("vak2.ccn", "CCN", sim_.link_path(), extra, opt)) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_CCN_STATUS", true)) << st_.client.err();
    }

    // A model stub under $VAK2, found before the real one.
    static void stub(const std::string &script)
    {
        ASSERT_TRUE(write_test_file("vak2.dmtmodel", "#!/bin/sh\n" + script));
        chmod(test_path("vak2.dmtmodel").c_str(), 0755);
    }

    NET_CCN_Avg average(double t)
    {
        ProbeMsg m;
        EXPECT_TRUE(st_.new_average(t, "MSG_CCN_AVERAGE", &m)) << st_.client.err();
        return m.as<NET_CCN_Avg>();
    }

    // The "a" record stamped t, found at once or not at all within a
    // short look.
    std::vector<std::string> record_now(double t, double within = 1.0)
    {
        std::vector<std::string> r;
        wait_until(
            [&] {
                for (const std::string &l : st_.records("a"))
                    if (l.find("," + std::to_string((long)t) + ",") != std::string::npos)
                        r = record_columns(l);
                return !r.empty();
            },
            within, 0.2);
        return r;
    }

    size_t monitor_count(const std::string &text)
    {
        std::vector<std::string> t = st_.probe.monitor_texts();
        return (size_t)std::count(t.begin(), t.end(), text);
    }

    // Texts with flags 0 reach only the server's monitor log.
    bool monitor_logged(const std::string &text, size_t nth = 1)
    {
        return wait_until([&] {
            size_t n = 0;
            for (const std::string &l : monitor_log_lines(st_.log_dir))
                n += l.find(text) != std::string::npos;
            return n >= nth;
        });
    }

    int monitor_flags(const std::string &text)
    {
        for (const ProbeMsg &m : st_.probe.received())
            if (m.name == "MSG_LOG_MONITOR") {
                const NET_LOG_MonitorMessage &mm = *(const NET_LOG_MonitorMessage *)m.payload.data();
                if (text == mm.msg)
                    return mm.flags;
            }
        return -1;
    }

    template <class T> std::vector<T> payloads(const char *name)
    {
        std::vector<T> out;
        for (const ProbeMsg &m : st_.of(name))
            out.push_back(m.as<T>());
        return out;
    }

    NET_CCN_Scanning last_scanning()
    {
        st_.probe.pump(0.3);
        std::vector<NET_CCN_Scanning> s = payloads<NET_CCN_Scanning>("MSG_CCN_SCANNING");
        return s.empty() ? NET_CCN_Scanning{} : s.back();
    }

    void model_ends(const std::vector<std::string> &env);
    void counter_goes_on_without_tdma();
    void tdma_port_that_hangs(double hold);

    // Columns "Uc", "Q1" and "Np" of record "a".
    static constexpr size_t kUc = 4, kQ1 = 12, kNp = 20;
    static constexpr const char *kMissingUc = "99.999";

    static constexpr const char *kShipped = VAK_SOURCE_DIR "/etc/dmtmodel_default.inp";

    CcnSim sim_;
    TdmaPeer tdma_;
    ClientStation st_;
};

// The model's answer to one case, run alone.
std::string model_alone(const std::string &case_line)
{
    Process p;
    const std::string cmd = "printf '%s\\n' '" + std::string(VAK_SOURCE_DIR) + "/etc/dmtmodel_default.inp' \"" +
                            case_line + "\" | " + bin_path("vak2.dmtmodel");
    EXPECT_TRUE(p.start("/bin/sh", {"-c", cmd}, {{}, false, "alone"}));
    EXPECT_TRUE(p.wait_exit());
    return p.out();
}

// A new average: its messages at once, the model's results after them with
// the converted inputs, then the record with the model's supersaturation;
// a ratio of 25 asks nothing and writes the record at once.
TEST_F(CcnTest, ModelAnswersEachAverage)
{
    start();
    st_.probe.clear();
    NET_CCN_Avg a = average(kT0);
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_COMMON_CNC_AVERAGE" && m.as<NET_COMMON_CNC_Avg>().start_time == kT0;
    }));
    EXPECT_NEAR(a.cnc, 500, 1e-6);
    EXPECT_NEAR(a.Q_sheath, 500, 1e-6);
    EXPECT_EQ(a.bin_number, 3);
    ProbeMsg rm;
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_CCN_DMTMODELRESULTS", kDeadline, &rm)) << st_.client.err();
    NET_CCN_DMTModelResults r = rm.as<NET_CCN_DMTModelResults>();
    EXPECT_EQ(r.start_time, kT0);
    EXPECT_NEAR(r.Q_sample, 50e-6 / 60, 1e-15);
    EXPECT_NEAR(r.Q_sheath, 500e-6 / 60, 1e-15);
    EXPECT_NEAR(r.Q_tot, 550e-6 / 60, 1e-15);
    EXPECT_NEAR(r.Q_sh_aer, 10, 1e-9);
    EXPECT_NEAR(r.P, 101325, 1e-6);
    EXPECT_NEAR(r.T_inlet, 298.15, 1e-9);
    EXPECT_NEAR(r.T_cold, 298.15, 1e-9);
    EXPECT_NEAR(r.T_hot, 306.15, 1e-9);
    char line[256];
    snprintf(line, sizeof line, "%E, %E, %E, %E, %E, %E, 'nul'", r.Q_tot, r.Q_sh_aer, r.P, r.T_inlet, r.T_cold,
             r.T_hot);
    EXPECT_NEAR(r.ss_calc, UTIL_atofv(model_alone(line).c_str()), 1e-9);
    std::vector<std::string> rec = st_.record_at("a", kT0);
    ASSERT_GT(rec.size(), kNp);
    char uc[32];
    snprintf(uc, sizeof uc, "%.3f", r.ss_calc);
    EXPECT_EQ(rec[kUc].substr(rec[kUc].size() - 4), std::string(uc).substr(strlen(uc) - 4));
    EXPECT_EQ(UTIL_atofv(rec[kUc].c_str()), UTIL_atofv(uc));
    EXPECT_EQ(rec[kQ1], "00.050");

    // Ratio 25: the interval after the change holds only it.
    sim_.with_lock([&] { sim_.m.Q_sheath = 1250; });
    st_.probe.pump(1.0);
    average(kT0 + 60);
    st_.probe.pump(1.0);
    st_.probe.clear();
    average(kT0 + 120);
    std::vector<std::string> r25 = record_now(kT0 + 120, 5.0);
    ASSERT_GT(r25.size(), kUc);
    EXPECT_EQ(r25[kUc], kMissingUc) << r25[kUc];
    st_.probe.pump(1.0);
    EXPECT_TRUE(payloads<NET_CCN_DMTModelResults>("MSG_CCN_DMTMODELRESULTS").empty());
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

TEST_F(CcnTest, RunDMTModelZeroStartsNoChild)
{
    start("CCN;RunDMTModel,0\n");
    average(kT0);
    ASSERT_FALSE(record_now(kT0, 3.0).empty()) << "written at once";
    EXPECT_EQ(read_file("/proc/" + std::to_string(st_.client.pid()) + "/task/" + std::to_string(st_.client.pid()) +
                        "/children"),
              "");
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// A model slower than the averages: the held record goes without it once,
// records come at once while it is awaited, and its late answer is only
// broadcast.
TEST_F(CcnTest, LateModelAnswer)
{
    stub("read path\nwhile read c; do sleep 3; echo ' 0.4321'; done\n");
    start();
    average(kT0);
    EXPECT_TRUE(record_now(kT0, 0.5).empty()) << "held for the answer";
    average(kT0 + 10);
    ASSERT_TRUE(st_.probe.wait_monitor("CCN: DMTModel did not finish calculating")) << st_.client.err();
    std::vector<std::string> r0 = record_now(kT0, 3.0), r1 = record_now(kT0 + 10, 3.0);
    ASSERT_GT(r0.size(), kUc);
    ASSERT_GT(r1.size(), kUc);
    EXPECT_EQ(r0[kUc], kMissingUc);
    EXPECT_EQ(r1[kUc], kMissingUc) << "no request while one is awaited";
    ProbeMsg late;
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_CCN_DMTMODELRESULTS", kDeadline, &late));
    EXPECT_EQ(late.as<NET_CCN_DMTModelResults>().start_time, kT0);
    EXPECT_DOUBLE_EQ(late.as<NET_CCN_DMTModelResults>().ss_calc, 0.4321);
    st_.probe.pump(0.5);
    EXPECT_EQ(st_.records("a").size(), 2u) << "the late answer writes nothing";
    EXPECT_EQ(monitor_count("CCN: DMTModel did not finish calculating"), 1u);
    // The next average asks again and waits for the answer.
    average(kT0 + 20);
    EXPECT_TRUE(record_now(kT0 + 20, 0.5).empty());
    std::vector<std::string> r2 = st_.record_at("a", kT0 + 20);
    ASSERT_GT(r2.size(), kUc);
    EXPECT_DOUBLE_EQ(UTIL_atofv(r2[kUc].c_str()), 0.432);
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// A model that ends: its held record goes out at once, one monitor
// message, no further request.
void CcnTest::model_ends(const std::vector<std::string> &env)
{
    start("", env);
    average(kT0);
    ASSERT_TRUE(st_.probe.wait_monitor("CCN: DMTModel exited")) << st_.client.err();
    EXPECT_EQ(monitor_flags("CCN: DMTModel exited"), 1);
    std::vector<std::string> r0 = record_now(kT0, 3.0);
    ASSERT_GT(r0.size(), kUc);
    EXPECT_EQ(r0[kUc], kMissingUc);
    average(kT0 + 10);
    EXPECT_FALSE(record_now(kT0 + 10, 3.0).empty()) << "written at once";
    st_.probe.pump(0.5);
    EXPECT_EQ(monitor_count("CCN: DMTModel exited"), 1u);
    EXPECT_EQ(monitor_count("CCN: DMTModel did not finish calculating"), 0u);
    EXPECT_TRUE(payloads<NET_CCN_DMTModelResults>("MSG_CCN_DMTMODELRESULTS").empty());
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

TEST_F(CcnTest, ModelStubThatExits)
{
    stub("read path\nread c\nexit 0\n");
    model_ends({});
}

// The real model without its parameter file.
TEST_F(CcnTest, ModelWithVakUnset)
{
    model_ends({"VAK"});
}

NET_CCN_ScanningControl control(double sp, bool enable, bool set_enable)
{
    NET_CCN_ScanningControl c{};
    c.sp = sp;
    c.enable = enable;
    c.set_enable = set_enable;
    return c;
}

// The bytes the counter gets: the start set-point, the schedule's first
// pass, the console's set-point (clamped), nothing for the switch, and the
// exit set-point.
TEST_F(CcnTest, SetpointTranscript)
{
    start("CCN;RunDMTModel,0\nCCN;Setpoint;0:00,4.0\nCCN;SPInit,6.5\nCCN;SPExit,3.25\n");
    ASSERT_TRUE(wait_until([&] { return sim_.setpoints().size() >= 2; }));
    NET_CCN_Scanning s = last_scanning();
    EXPECT_EQ(s.last, 4.0);
    EXPECT_EQ(s.next, 4.0);
    EXPECT_GT(s.time_next, UTIL_ftime());
    EXPECT_EQ(fmod(s.time_next, 3600.0), 0.0);
    EXPECT_TRUE(s.enabled);

    st_.probe.send_struct("MSG_CCN_SET_SCANNING", 0, "CCN", control(7.25, true, false));
    ASSERT_TRUE(wait_until([&] { return sim_.setpoints().size() >= 3; }));
    s = last_scanning();
    EXPECT_EQ(s.last, 7.25);
    EXPECT_TRUE(s.enabled) << "the set-point form leaves the switch";
    st_.probe.clear();
    st_.probe.send_struct("MSG_CCN_SET_SCANNING", 0, "CCN", control(MVC, false, true));
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_CCN_SCANNING"));
    s = last_scanning();
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.last, 7.25);
    EXPECT_EQ(st_.of("MSG_CCN_SCANNING")[0].flags, 3u);
    st_.probe.send_struct("MSG_CCN_SET_SCANNING", 0, "CCN", control(123, true, false));
    ASSERT_TRUE(wait_until([&] { return sim_.setpoints().size() >= 4; }));
    ASSERT_TRUE(st_.stop()) << st_.client.err();
    EXPECT_EQ(sim_.setpoints(), (std::vector<std::string>{"06.50", "04.00", "07.25", "99.99", "03.25"}));
    EXPECT_EQ(sim_.received(), "06.5004.0007.2599.9903.25") << "no line ends";
}

} // namespace

namespace {

// A bus member registered with a tag (or none), sending common instants.
struct Cpc {
    BusProbe p;
    double in = 0;
    void open(const char *name, const char *tag)
    {
        ASSERT_TRUE(p.connect(name));
        NET_SERVER_InstrumentInfo info;
        VAKMSG_register_init(&info);
        UTIL_strncpynt(info.type, "cpc", sizeof info.type);
        if (tag)
            UTIL_strncpynt(info.tags[0].tag, tag, sizeof info.tags[0].tag);
        VAKMSG_register_instrument(p.link(), &info);
        p.pump(0.2);
    }
    void tick()
    {
        NET_COMMON_CNC_Instant ci{};
        ci.start_time = UTIL_ftime();
        ci.in = in;
        ci.ra = in;
        p.send_struct("MSG_COMMON_CNC_INSTANT", MSGFLAG_BROADCAST, nullptr, ci);
        p.pump(0.02);
    }
};

const char kScanConf[] = "CCN;RunDMTModel,0\n"
                         "CCN;SPInit,5.0\n"
                         "CCN;Scanning,1\n"
                         "CCN;Calibration;Average,2\n"
                         "CCN;Calibration;dTFlush,1\n"
                         "CCN;Calibration;Flush,1\n"
                         "CCN;Calibration;Output;Voltage,CAL_V\n";

NET_CCN_Status status_of(const ProbeMsg &m)
{
    return m.as<NET_CCN_Status>();
}

} // namespace

// Two steps, one cycle: status, the output in volts, one "a" and one "k"
// per step with the tagged reference only, the regular averages skipped to
// the end, then the set-point of before.
TEST_F(CcnTest, CalibrationScanTwoSteps)
{
    start(std::string(kScanConf) + "CCN;Calibration;Tag;CPC,ref\n"
                                   "CCN;Calibration;s1,4.0;1500;80\n"
                                   "CCN;Calibration;s2,6.0;2500\n");
    Cpc ref, other;
    ref.open("REF", "ref");
    ref.in = 1234;
    other.open("OTHER", nullptr);
    other.in = 9999;
    st_.probe.clear();
    st_.probe.send_struct("MSG_CCN_START_CALIBRATION", 0, "CCN", NET_CCN_StartCalibration{1});
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_CCN_STATUS" && status_of(m).in_calibration && status_of(m).have_comms;
    })) << st_.client.err();
    NET_CCN_Scanning s = last_scanning();
    EXPECT_EQ(s.last, 4.0);
    EXPECT_EQ(s.next, MVC);
    EXPECT_EQ(s.time_next, -1);
    EXPECT_TRUE(s.enabled) << "the switch during a scan";
    NET_LOG_NewAverage na{};
    na.starttime = kT0;
    st_.probe.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    double ended = 0;
    ASSERT_TRUE(wait_until([&] {
        ref.tick();
        other.tick();
        st_.probe.pump(0.05);
        for (const ProbeMsg &m : st_.of("MSG_CCN_STATUS"))
            if (!status_of(m).in_calibration && ended == 0)
                ended = UTIL_ftime();
        return ended != 0;
    }, 30.0)) << st_.client.err();
    std::vector<NET_CCN_Avg> avgs = payloads<NET_CCN_Avg>("MSG_CCN_AVERAGE");
    ASSERT_EQ(avgs.size(), 2u) << "one per step, none for the regular average";
    std::vector<std::string> k = st_.records("k");
    ASSERT_EQ(k.size(), 2u);
    std::vector<std::string> k0 = record_columns(k[0]), k1 = record_columns(k[1]);
    ASSERT_EQ(k0.size(), 4u);
    EXPECT_DOUBLE_EQ(UTIL_atofv(k0[0].c_str()), 4.0);
    EXPECT_DOUBLE_EQ(UTIL_atofv(k0[1].c_str()), 1500);
    EXPECT_DOUBLE_EQ(UTIL_atofv(k0[2].c_str()), 80);
    EXPECT_DOUBLE_EQ(UTIL_atofv(k0[3].c_str()), 1234) << "the untagged sender is ignored";
    EXPECT_DOUBLE_EQ(UTIL_atofv(k1[0].c_str()), 6.0);
    EXPECT_DOUBLE_EQ(UTIL_atofv(k1[1].c_str()), 2500);
    EXPECT_NE(UTIL_atofv(k1[2].c_str()), 80) << "no diameter given";
    EXPECT_DOUBLE_EQ(UTIL_atofv(k1[3].c_str()), 1234);
    EXPECT_EQ(st_.record_at("a", avgs[0].start_time).size(), 43u);
    EXPECT_EQ(st_.record_at("a", avgs[1].start_time).size(), 43u);
    EXPECT_GE(avgs[1].start_time - avgs[0].start_time, 3.0) << "flush and average of the first step";

    std::vector<double> volts;
    for (const ProbeMsg &m : st_.of("MSG_IO_SET_REAL"))
        if (std::string(m.as<NET_IO_Real>().name) == "CAL_V")
            volts.push_back(m.as<NET_IO_Real>().val);
    EXPECT_EQ(volts, (std::vector<double>{1.5, 2.5}));
    ASSERT_TRUE(monitor_logged("CCN: Calibration scans completed"));
    EXPECT_TRUE(monitor_logged("CCN: Calibration scans started"));
    EXPECT_EQ(monitor_count("CCN: Calibration scans completed"), 0u) << "monitor log only";
    ASSERT_TRUE(wait_until([&] { return sim_.setpoints().size() >= 4; }));
    EXPECT_EQ(sim_.setpoints(), (std::vector<std::string>{"05.00", "04.00", "06.00", "05.00"}));
    EXPECT_EQ(last_scanning().last, 5.0);

    // A regular average of before the end is skipped, a later one is not.
    st_.probe.clear();
    na.starttime = ended - 3;
    st_.probe.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    st_.probe.pump(1.0);
    EXPECT_TRUE(st_.of("MSG_CCN_AVERAGE").empty());
    average(ended + 5);
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// With no reference tag every sender counts but the client itself, whose
// broadcasts the server hands back.
TEST_F(CcnTest, EmptyReferenceTagSkipsTheOwnInstants)
{
    // The file holds no empty values: the key is there without one.
    start(std::string(kScanConf) + "CCN;Calibration;Tag;CPC;none,1\nCCN;Calibration;s1,4.0;1500\n");
    Cpc other;
    other.open("OTHER", nullptr);
    other.in = 1000;
    st_.probe.send_struct("MSG_CCN_START_CALIBRATION", 0, "CCN", NET_CCN_StartCalibration{1});
    ASSERT_TRUE(wait_until([&] {
        other.tick();
        return st_.records("k").size() == 1;
    }, 30.0)) << st_.client.err();
    std::vector<std::string> k0 = record_columns(st_.records("k")[0]);
    ASSERT_EQ(k0.size(), 4u);
    EXPECT_DOUBLE_EQ(UTIL_atofv(k0[3].c_str()), 1000) << "the client's own 500s stay out";
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// An abort gives the set-point back; a comms loss aborts without a further
// status; no scan starts without comms.
TEST_F(CcnTest, CalibrationAbortAndCommsLoss)
{
    start(std::string(kScanConf) + "CCN;Calibration;s1,4.0;1500\nCCN;Calibration;s1;Average,60\n");
    auto in_cal = [](const ProbeMsg &m) { return m.name == "MSG_CCN_STATUS" && status_of(m).in_calibration; };
    st_.probe.clear();
    st_.probe.send_struct("MSG_CCN_START_CALIBRATION", 0, "CCN", NET_CCN_StartCalibration{2});
    ASSERT_TRUE(st_.probe.wait_for(in_cal));
    st_.probe.send("MSG_CCN_STOP_CALIBRATION", 0, "CCN");
    ASSERT_TRUE(st_.wait_status("MSG_CCN_STATUS", true));
    ASSERT_TRUE(monitor_logged("CCN: Calibration scans aborted"));
    ASSERT_TRUE(wait_until([&] { return sim_.setpoints().size() >= 3; }));
    EXPECT_EQ(sim_.setpoints(), (std::vector<std::string>{"05.00", "04.00", "05.00"}));
    EXPECT_TRUE(st_.records("k").empty());

    st_.probe.clear();
    st_.probe.send_struct("MSG_CCN_START_CALIBRATION", 0, "CCN", NET_CCN_StartCalibration{1});
    ASSERT_TRUE(st_.probe.wait_for(in_cal));
    st_.probe.clear();
    sim_.set_silent(true);
    ASSERT_TRUE(st_.probe.wait_monitor("CCN: Comms lost")) << st_.client.err();
    ASSERT_TRUE(monitor_logged("CCN: Calibration scans aborted", 2));
    std::vector<ProbeMsg> sts = st_.of("MSG_CCN_STATUS");
    ASSERT_EQ(sts.size(), 1u) << "only the comms-down status";
    EXPECT_FALSE(status_of(sts[0]).have_comms);
    EXPECT_FALSE(status_of(sts[0]).in_calibration);
    st_.probe.send_struct("MSG_CCN_START_CALIBRATION", 0, "CCN", NET_CCN_StartCalibration{1});
    st_.probe.pump(1.0);
    EXPECT_EQ(st_.of("MSG_CCN_STATUS").size(), 1u) << "no scan without comms";
}

// The TDMA takes the set-point, is answered on its own port, gives the
// set-point back with 0, and gets no answer during a scan.
TEST_F(CcnTest, TdmaLinesAndEchoes)
{
    start("CCN;RunDMTModel,0\nCCN;Setpoint;0:00,4.0\nCCN;Calibration;s1,5.0;1000\n"
          "CCN;Calibration;s1;Average,60\n",
          {}, true);
    ASSERT_TRUE(wait_until([&] { return sim_.setpoints().size() >= 1; }));
    auto answered = [&](size_t n) { return wait_until([&] { return tdma_.answers().size() >= n; }); };
    tdma_.say("12.5");
    ASSERT_TRUE(answered(1)) << st_.client.err();
    ASSERT_TRUE(wait_until([&] { return sim_.setpoints().back() == "12.50"; }));
    NET_CCN_Scanning s = last_scanning();
    EXPECT_EQ(s.last, 12.5);
    EXPECT_FALSE(s.enabled) << "the schedule rests";
    const size_t written = sim_.setpoints().size();
    for (const char *l : {"12.5", "12", "40.00", "abc"})
        tdma_.say(l);
    ASSERT_TRUE(answered(5));
    tdma_.say("0.00");
    ASSERT_TRUE(answered(6));
    EXPECT_EQ(tdma_.answers(), (std::vector<std::string>{"12.50", "12.50", "99.99", "99.99", "99.99", "00.00"}));
    ASSERT_TRUE(wait_until([&] { return sim_.setpoints().size() == written + 1; }));
    EXPECT_EQ(sim_.setpoints().back(), "04.00") << "the set-point of before";
    s = last_scanning();
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.last, 4.0);

    st_.probe.send_struct("MSG_CCN_START_CALIBRATION", 0, "CCN", NET_CCN_StartCalibration{1});
    ASSERT_TRUE(st_.probe.wait_for(
        [](const ProbeMsg &m) { return m.name == "MSG_CCN_STATUS" && status_of(m).in_calibration; }));
    tdma_.say("7.50");
    tdma_.say("x");
    st_.probe.pump(1.5);
    EXPECT_EQ(tdma_.answers().size(), 6u) << "no answers during a scan";
    EXPECT_NE(sim_.setpoints().back(), "07.50");
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

namespace {

const char kTdmaOff[] = "CCN: TDMA link closed, TDMA control off until the client restarts";

} // namespace

// A TDMA port that cannot be had leaves the counter running: the TDMA part
// is off with one report, and the counter's readings go on.
void CcnTest::counter_goes_on_without_tdma()
{
    ASSERT_TRUE(st_.probe.wait_monitor(kTdmaOff)) << st_.client.err();
    const size_t seen = st_.of("MSG_CCN_INSTANT").size();
    ASSERT_TRUE(wait_until([&] {
        st_.probe.pump(0.1);
        return st_.of("MSG_CCN_INSTANT").size() >= seen + 3;
    })) << st_.client.err();
    EXPECT_EQ(monitor_count(kTdmaOff), 1u);
    EXPECT_TRUE(st_.client.running());
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

TEST_F(CcnTest, TdmaDeviceMissingAtStart)
{
    start("CCN;RunDMTModel,0\nCCN;TDMAPort," + test_path("no-such-tty") + ":9600n81\n");
    counter_goes_on_without_tdma();
}

// A network TDMA port whose connect hangs (a TDMA computer switched off
// drops the SYNs: here a listener whose queue is full) holds back neither
// the start nor the counter; the TDMA part comes up once the connect does,
// after `hold` seconds at least.
void CcnTest::tdma_port_that_hangs(double hold)
{
    const uint16_t port = 47321;
    Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(bind(listener.get(), (sockaddr *)&sa, sizeof sa), 0);
    ASSERT_EQ(listen(listener.get(), 0), 0);
    Fd filler = tcp_connect("127.0.0.1", port);
    ASSERT_TRUE(filler.ok());
    {
        // The queue is full: a further connect stays in progress.
        Fd check(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ASSERT_NE(connect(check.get(), (sockaddr *)&sa, sizeof sa), 0);
        ASSERT_EQ(errno, EINPROGRESS);
        pollfd pf{check.get(), POLLOUT, 0};
        ASSERT_EQ(poll(&pf, 1, 500), 0) << "the connect was not held";
    }

    ASSERT_NO_FATAL_FAILURE(start("CCN;RunDMTModel,0\nCCN;TDMAPort,=127.0.0.1:" + std::to_string(port) + "\n"));
    const size_t seen = st_.of("MSG_CCN_INSTANT").size();
    ASSERT_TRUE(wait_until([&] {
        st_.probe.pump(0.1);
        return st_.of("MSG_CCN_INSTANT").size() >= seen + 3;
    })) << st_.client.err();
    for (const double until = mono_now() + hold; mono_now() < until;)
        st_.probe.pump(0.5);
    EXPECT_EQ(monitor_count(kTdmaOff), 0u) << "the TDMA link is still connecting";

    // Room in the queue: the daemon's next SYN gets through (they come
    // ever further apart: 32 s after the one at 31 s).
    Fd taken(accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(taken.ok());
    filler.reset();
    pollfd pf{listener.get(), POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, (int)((kDeadline + 40.0) * 1000)), 1) << "no connect from the serial daemon";
    Fd tdma(accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(tdma.ok());
    std::string got;
    ASSERT_TRUE(wait_until([&] {
        // Lines sent before the client's first read request may be lost.
        send_all(tdma.get(), "12.5\r");
        read_quiet(tdma.get(), got, 0.3);
        return got.find("12.50\r") != std::string::npos;
    })) << st_.client.err();
    ASSERT_TRUE(wait_until([&] { return !sim_.setpoints().empty() && sim_.setpoints().back() == "12.50"; }));
    EXPECT_EQ(monitor_count(kTdmaOff), 0u);
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

TEST_F(CcnTest, TdmaNetworkPortThatHangs)
{
    tdma_port_that_hangs(0);
}

// Held past the links' 30 s silence rule: the link still waits.
TEST_F(CcnTest, SlowTdmaNetworkPortThatHangsPastTheSilenceRule)
{
    tdma_port_that_hangs(35);
}

TEST_F(CcnTest, TdmaLinkClosedWhileRunning)
{
    start("CCN;RunDMTModel,0\n", {}, true);
    tdma_.say("0.00");
    ASSERT_TRUE(wait_until([&] { return tdma_.answers().size() >= 1; })) << st_.client.err();
    ASSERT_TRUE(seriald_drop_connection(st_.seriald, tdma_.link_path())) << st_.seriald.err();
    counter_goes_on_without_tdma();
}

// Counts of three and four digits in every bin make chained lines longer
// than the standard reader's 255 characters: each is read whole, so no
// report is bad and the averages hold the counter's values.
TEST_F(CcnTest, LongChainedLinesOfHighCounts)
{
    double cnc = 0;
    for (int i = 0; i < 21; i++)
        cnc += sim_.m.bins[i] = i % 2 ? 150.0 : 1500.0;
    sim_.m.cnc = cnc;
    ASSERT_GT((CcnSim::hk_record(sim_.m) + "," + CcnSim::count_record(sim_.m)).size(), 275u);
    ASSERT_NO_FATAL_FAILURE(start("CCN;RunDMTModel,0\n"));
    double t = kT0;
    for (CcnSim::Layout layout : {CcnSim::Layout::HK_THEN_COUNT, CcnSim::Layout::COUNT_THEN_HK}) {
        sim_.with_lock([&] { sim_.m.layout = layout; });
        average(t);
        // Past the eleven lines that bad reports would take to end comms.
        st_.probe.pump(4.0);
        NET_CCN_Avg a = average(t + 10);
        t += 20;
        EXPECT_DOUBLE_EQ(a.cnc, cnc);
        for (int i = 0; i < 21; i++)
            EXPECT_DOUBLE_EQ(a.dN[i], sim_.m.bins[i]) << "bin " << i + 1;
    }
    EXPECT_EQ(monitor_count("CCN: Excessive bad reports"), 0u);
    EXPECT_EQ(monitor_count("CCN: Comms lost"), 0u);
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// Alarm bits belong to their interval; a count record's cnc_stable follows
// the stable indicator that came before it on the line, or in the line
// before; ten bad lines are borne, the eleventh ends comms.
TEST_F(CcnTest, RecordsAlarmsAndBadLines)
{
    sim_.m.alarm = -3;
    start("CCN;RunDMTModel,0\n");
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_CCN_INSTANT" && m.as<NET_CCN_Instant>().alarm_bits == 0x1FD;
    }));
    EXPECT_EQ(average(kT0).alarm_bits, 0x1FD);
    sim_.with_lock([&] { sim_.m.alarm = 0; });
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_CCN_INSTANT" && m.as<NET_CCN_Instant>().alarm_bits == 0;
    }));
    average(kT0 + 10);
    st_.probe.pump(0.5);
    EXPECT_EQ(average(kT0 + 20).alarm_bits, 0) << "an alarm gone from the next interval";

    sim_.with_lock([&] { sim_.m.layout = CcnSim::Layout::HK_ONLY; });
    st_.probe.pump(0.5);
    average(kT0 + 30);
    sim_.set_period(0);
    st_.probe.pump(0.5);
    CcnSim::Model m = sim_.m, u = sim_.m;
    u.stable = false;
    auto with = [](CcnSim::Model x, double cnc) {
        x.cnc = cnc;
        return x;
    };
    for (const std::string &l : {CcnSim::hk_record(m) + "," + CcnSim::count_record(with(m, 100)),
                                 CcnSim::hk_record(u) + "," + CcnSim::count_record(with(m, 200)),
                                 CcnSim::count_record(with(m, 300)) + "," + CcnSim::hk_record(m),
                                 CcnSim::count_record(with(m, 400)) + "," + CcnSim::hk_record(u)}) {
        sim_.send(l + "\r\n");
        st_.probe.pump(0.1);
    }
    sim_.set_period(0.3);
    NET_CCN_Avg a = average(kT0 + 40);
    EXPECT_DOUBLE_EQ(a.cnc, 250);
    EXPECT_DOUBLE_EQ(a.cnc_stable, 200);
    EXPECT_EQ(a.stable_flag & 0x01, 0x01);

    st_.probe.clear();
    for (int i = 0; i < 10; i++)
        sim_.send(i % 2 ? "X,1,2\r\n" : "H,1,0.5,1\r\n");
    st_.probe.pump(1.5);
    EXPECT_EQ(monitor_count("CCN: Comms lost"), 0u) << "ten bad lines";
    sim_.send(CcnSim::count_record(m).substr(0, 20) + "\r\n");
    ASSERT_TRUE(st_.probe.wait_monitor("CCN: Excessive bad reports")) << st_.client.err();
    ASSERT_TRUE(st_.probe.wait_monitor("CCN: Comms lost"));
}
