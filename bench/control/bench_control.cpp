// Lateness of the control daemon's logging timers (averages every 2 s,
// file switches every 3 s) while its children write complete lines without
// pause, and the daemon's peak resident memory. The real server, daemon and
// test children run in the test harness's private namespaces (root).
//
// Usage: bench_control [seconds of writing, default 20]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "busprobe.h"
#include "control_fixture.h"
#include "harness.h"
#include "net_ds/log.h"
#include "station.h"
#include "util.h"

using namespace vaktest;

namespace {

struct Scenario {
    int children;
    const char *outputs;
};

struct Figures {
    size_t averages = 0, switches = 0;
    double avg_late = 0, switch_late = 0;
    long hwm_kib = -1;
    bool ok = false;
};

Figures run(const Scenario &sc, double secs, int no)
{
    Figures f;
    std::string conf = "Control;Logging;Type,LOGGING\nControl;Logging;AvgInterval,2\nControl;Logging;RotateInterval,3\n";
    std::vector<TestChild> kids;
    kids.reserve((size_t)sc.children);
    for (int i = 0; i < sc.children; i++) {
        kids.emplace_back("r" + std::to_string(no) + "-" + std::to_string(i));
        conf += kids.back().conf();
    }
    Process server, ctl;
    BusProbe probe;
    if (!write_control_conf(conf) || !start_server(server) || !probe.connect("PROBE"))
        return f;
    probe.accept_groups("log");
    if (!start_control(ctl, false))
        return f;
    for (TestChild &k : kids)
        if (!k.wait_line("MSG_SERVER_TERMINATE,SOURCE"))
            return f;
    for (TestChild &k : kids)
        k.request(std::string("flood ") + std::to_string(secs) + " " + sc.outputs + " MSG_CAPS_ISSUE_ZERO,,,0,");
    // Each message is stamped with the time the probe first saw it, to
    // within one pump.
    const double until = UTIL_ftime() + secs;
    size_t seen_avg = from_control(probe, "MSG_LOG_NEW_AVERAGE").size();
    size_t seen_sw = from_control(probe, "MSG_LOG_SWITCHFILES").size();
    while (UTIL_ftime() < until) {
        probe.pump(0.005);
        double now = UTIL_ftime();
        std::vector<ProbeMsg> avg = from_control(probe, "MSG_LOG_NEW_AVERAGE");
        for (; seen_avg < avg.size(); seen_avg++, f.averages++) {
            // The first one began at the start, not on the schedule.
            double start = avg[seen_avg].as<NET_LOG_NewAverage>().starttime;
            if (seen_avg == 0 || std::fmod(start, 2.0) != 0.0)
                continue;
            double late = now - (start + 2.0);
            f.avg_late = late > f.avg_late ? late : f.avg_late;
        }
        std::vector<ProbeMsg> sw = from_control(probe, "MSG_LOG_SWITCHFILES");
        for (; seen_sw < sw.size(); seen_sw++, f.switches++) {
            double late = now - (double)sw[seen_sw].as<NET_LOG_SwitchFiles>().switchtime;
            f.switch_late = late > f.switch_late ? late : f.switch_late;
        }
    }
    f.hwm_kib = status_kib(ctl.pid(), "VmHWM:");
    f.ok = ctl.running();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    double secs = argc > 1 ? atof(argv[1]) : 20.0;
    std::string why;
    if (!harness_enter(&why)) {
        fprintf(stderr, "bench_control: %s\n", why.c_str());
        return 1;
    }
    printf("logging timers of vak2.control under children writing without pause for %.0f s\n", secs);
    printf("%-22s %9s %12s %9s %12s %12s\n", "children", "averages", "max late s", "switches", "max late s",
           "peak RSS MiB");
    const Scenario scs[] = {{0, "out"}, {1, "out"}, {3, "out"}, {20, "both"}};
    int no = 0;
    for (const Scenario &sc : scs) {
        Figures f = run(sc, secs, no++);
        char name[32];
        snprintf(name, sizeof name, "%d on %s", sc.children, sc.outputs);
        printf("%-22s %9zu %12.3f %9zu %12.3f %12.1f%s\n", name, f.averages, f.avg_late, f.switches, f.switch_late,
               (double)f.hwm_kib / 1024.0, f.ok ? "" : "  (daemon not running at the end)");
        fflush(stdout);
    }
    return 0;
}
