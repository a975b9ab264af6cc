// Turns the tagged nephelometer's averages into a real-time air-quality
// file (corrected green scattering and a mass estimate), rewritten at every
// average, then runs the configured command.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>

#include "aq_correct.h"
#include "bufferlog.h"
#include "diag.h"
#include "msg_list.h"
#include "net_ds/common.h"
#include "util.h"

namespace {

struct BUFFER_ENTRY {
    FTIME start_time;
    double BsG, XBsG;
};

BUFLOG_ring<BUFFER_ENTRY> g_buffer;
BUFLOG_keys g_keys;
std::string g_exec;
AQ_state g_state;

void append_value(std::string &out, double v)
{
    if (v == MVC || !std::isfinite(v)) {
        out += ",";
        return;
    }
    char b[64];
    snprintf(b, sizeof b, ",%6.1f", v);
    out += b;
}

// The command runs through the shell with a clean signal state: the
// program's blocked signals and ignored SIGPIPE would otherwise carry over.
// A stop request while it runs ends it.
void run_exec()
{
    const char *cmd = g_exec.c_str();
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until the exec.
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; sig++)
            sigaction(sig, &sa, NULL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, NULL);
        execl("/bin/sh", "sh", "-c", cmd, (char *)NULL);
        _exit(127);
    }
    if (pid < 0) {
        VAK_NOTE("Unable to run %s: %s", cmd, strerror(errno));
        return;
    }
    bool termed = false;
    for (;;) {
        int st;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return;
        if (!termed && UTIL_exit_poll()) {
            kill(pid, SIGTERM);
            termed = true;
        }
        UTIL_fsleep(0.05);
    }
}

void write_average(const NET_COMMON_Neph_Avg *a)
{
    // Without a file or a ring averages are ignored.
    if (!g_keys.have_file || !g_buffer.usable())
        return;
    if (!BUFLOG_take_time(a->start_time))
        return;
    const AQ_cut cut = (LOG_avg_effective_flags(&g_buflog_lac) & 0x0010) ? AQ_PM1 : AQ_PM10;
    BUFFER_ENTRY e;
    e.start_time = a->start_time;
    e.BsG = AQ_correct(&g_state, cut, a->start_time, a->avg.bsp, a->avg.T_neph, a->avg.P_neph);
    e.XBsG = e.BsG == MVC ? MVC : e.BsG / 3;
    g_buffer.add(e);
    std::string out = "DateTime,GreenScattering_Mm-1,ScatteringMassConcentration_ug_m-3\n";
    g_buffer.each([&](const BUFFER_ENTRY &x) {
        AQ_append_time(out, x.start_time);
        append_value(out, x.BsG);
        append_value(out, x.XBsG);
        out += "\n";
    });
    if (BUFLOG_rewrite(g_keys, out) && !g_exec.empty())
        run_exec();
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    if (pm->pds && pm->msg->msg == MSG_COMMON_NEPH_AVERAGE)
        write_average((const NET_COMMON_Neph_Avg *)pm->pds);
}

void pre_init(CONF_node *local)
{
    BUFLOG_read_keys(local, "Tag;Neph", "neph", &g_keys);
    g_buffer.init(g_keys.size);
    if (const char *x = CONF_lookup(local, "Exec"))
        g_exec = x;
    const char *tz = CONF_lookup(local, "Timezone");
    setenv("TZ", tz ? tz : "UTC", 1);
    tzset();
    AQ_init(&g_state);
}

void add_filters(VAKMSG_link *lnk)
{
    BUFLOG_add_type_filter(lnk, MSG_COMMON_NEPH_AVERAGE, g_keys.tag);
}

void cleanup()
{
    g_keys = BUFLOG_keys{};
    g_buffer.init(0);
    g_exec.clear();
}

const BUFLOG_program g_prog = {pre_init, add_filters, message_proc, cleanup};

} // namespace

int main(int argc, char **argv)
{
    return BUFLOG_main(argc, argv, &g_prog);
}
