/*
 * Sends one broadcast and waits for it to come back. LOGTOOL_main joins the bus under the tool's
 * name, queues the message with its payload and then polls: message_proc raises g_echo when a
 * message of the tool's type arrives, and the loop ends on that, on an exit signal or on a lost
 * link. g_library and g_linked record how far the start got, so atexit_cleanup undoes just those
 * steps whichever return is taken.
 */
#include "logtool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conf.h"
#include "diag.h"
#include "inst.h"
#include "libvak2.h"
#include "util.h"
#include "vakmsg.h"

namespace {

INST_link g_lnk;
BOOL g_library, g_linked;
const LOGTOOL_def *g_def;
BOOL g_echo;

// Between passes: short enough to answer at once, long enough not to spin.
constexpr double k_poll_wait = 0.005;

void atexit_cleanup()
{
    UTIL_atexit_set_signal_mask();
    // The link is closed before the library under it is cleaned up, and each flag is reset so that
    // a second call would do nothing.
    if (g_linked)
        INST_disconnect(&g_lnk);
    g_linked = FALSE;
    if (g_library)
        LIBVAK_cleanup();
    g_library = FALSE;
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    if (pm->msg != NULL && pm->msg->msg == g_def->type)
        g_echo = TRUE;
}

} // namespace

int LOGTOOL_main(int argc, char **argv, const LOGTOOL_def *def)
{
    g_def = def;
    atexit(atexit_cleanup);
    UTIL_exit_signal_poll_setup();
    if (!LIBVAK_init(def->bus_name)) {
        VAK_ASSERT_FAILED("LIBVAK_init(id)");
        return 1;
    }
    g_library = TRUE;

    CONF_node *root = CONF_get_default();
    VAKMSG_connect_params mp;
    VAKMSG_init_params(&mp);
    mp.id_str = def->bus_name;
    char host[256] = "";
    if (argc > 1 && argv[1] != NULL && argv[1][0] != '\0') {
        UTIL_strncpynt(host, argv[1], sizeof host);
    } else if (root != NULL) {
        const char *h = VAKMSG_get_host_str(root, NULL);
        if (h != NULL)
            UTIL_strncpynt(host, h, sizeof host);
    }
    // The host string was copied above, so the tree can go before the connection is made. An
    // address on the command line wins over the configured one.
    if (root != NULL)
        CONF_free(root);
    mp.host_override = host[0] ? host : NULL;

    g_linked = INST_connect(&g_lnk, &mp, NULL, NULL, (SERIALCOM_link *)NULL);
    if (!g_linked || !INST_wait_connected(&g_lnk)) {
        fprintf(stderr, "\n\n *** Failed to connect to server\n\n");
        return 1;
    }

    // Large enough for any log-control payload.
    BYTE buf[256];
    // The payload is made only once the link is up, so a time in it is that of sending, not of
    // program start.
    size_t sz = def->payload ? def->payload(buf, sizeof buf) : 0;
    const NETMSG_entry *e = NETPACK_find_msg_by_type(def->type);
    VAKMSG_queue_message(&g_lnk.msg_lnk, def->type, MSGFLAG_BROADCAST, NULL, sz ? buf : NULL, sz,
                         sz && e ? e->ds_tie : NULL);

    for (;;) {
        if (g_echo)
            return 0;
        UTIL_fsleep(k_poll_wait);
        VAKMSG_process_messages(&g_lnk.msg_lnk, message_proc, NULL);
        if (g_echo)
            return 0;
        if (UTIL_exit_poll())
            return 0;
        // The link is tested after the messages are processed, so an echo that arrived just before
        // the link closed still counts as success.
        if (!INST_test_connected(&g_lnk)) {
            // The server may have gone before routing it to everyone.
            VAK_NOTE("Server link closed before the message came back; it may not have reached every program");
            return 1;
        }
    }
}
