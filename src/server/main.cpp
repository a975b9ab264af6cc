// The message server: stages in order, one select loop, an orderly stop.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conf.h"
#include "diag.h"
#include "iomux.h"
#include "libvak2.h"
#include "monitor.h"
#include "msgsave.h"
#include "net.h"
#include "util.h"
#include "vakfile.h"

static BOOL g_force_start = FALSE;
static BOOL g_display_help = FALSE;
// Start-up stages completed, 0 to 5; it goes up only after a stage succeeds, so a failed one is
// not cleaned up.
static int g_sys_init = 0;
// Held only during start-up; a failed stage leaves it to the exit handler.
static CONF_node *g_conf = nullptr;

// Undoes the completed stages, last first. The report hook goes before anything else, so a report
// made during the later cleanups cannot reach MONITOR_report after its log is closed.
static void exit_handler()
{
    UTIL_atexit_set_signal_mask();
    g_net_report_hook = nullptr;
    if (g_sys_init >= 5)
        MONITOR_cleanup();
    if (g_sys_init >= 4)
        NET_cleanup();
    if (g_sys_init >= 3)
        MSGSAVE_cleanup();
    if (g_sys_init >= 2)
        VAKFILE_destroy();
    if (g_sys_init >= 1)
        LIBVAK_cleanup();
    // Still set only if start-up ended early; main clears it after its own free, which prevents a
    // second one here.
    CONF_free(g_conf);
    g_conf = nullptr;
    g_sys_init = 0;
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-f") == 0)
            g_force_start = TRUE;
        else if (strcmp(argv[i], "-h") == 0)
            g_display_help = TRUE;
    }
    // Help wins over -f and returns before the exit handler is registered, with nothing started
    // yet.
    if (g_display_help) {
        fprintf(stderr, "Usage: %s [-f] [-h]\n\t-f\tIgnore existing instance detection\n\t-h\tDisplay this help\n",
                argv[0]);
        return 0;
    }
    g_sys_init = 0;
    atexit(exit_handler);
    UTIL_exit_signal_poll_setup();

    VAK_STAGE(LIBVAK_init("VAK-MAIN"), "LIBVAK_init(\"VAK-MAIN\")", 1);
    g_sys_init = 1;
    VAK_STAGE(VAKFILE_init(), "VAKFILE_init()", 1);
    g_sys_init = 2;

    CONF_node *conf = g_conf = CONF_get_default();
    VAK_STAGE(conf != nullptr, "(conf=CONF_get_default()) != NULL", 2);
    VAK_STAGE(MSGSAVE_init(conf), "MSGSAVE_init(conf)", 3);
    g_sys_init = 3;
    VAK_STAGE(NET_init(conf, g_force_start), "NET_init(conf, g_force_start)", 4);
    g_sys_init = 4;
    MSGSAVE_own_state();
    VAK_STAGE(MONITOR_init(conf), "MONITOR_init(conf)", 4);
    g_sys_init = 5;
    // Hooked up only once MONITOR_init has opened the log these functions write to.
    g_net_broadcast_hook = MONITOR_message_filter;
    g_net_report_hook = MONITOR_report;
    g_net_broadcast_reads = MONITOR_reads_payload;

    CONF_free(conf);
    g_conf = nullptr;
    UTIL_startupokay();
    // Does not return: the loop ends the process with exit(0), which runs exit_handler.
    IOMUX_main();
}
