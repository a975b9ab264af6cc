// vak2.control: the station's builtin controllers and external programs,
// on the bus as "VAK-CONTROL".
#include <cstdio>
#include <cstdlib>

#include "builtin.h"
#include "conf.h"
#include "control.h"
#include "diag.h"
#include "eventat.h"
#include "io.h"
#include "libvak2.h"
#include "outlet.h"
#include "util.h"

// The number of start stages completed; atexit_cleanup undoes just those.
int g_sys_init = 0;

namespace {

// Set while main still owns the configuration, so that an exit during the start frees it.
CONF_node *g_conf = NULL;

void link_send(void *, NETMSG_type type, DWORD flags, const char *dest, const void *data, size_t size)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_type(type);
    // The tie goes along when there is a payload and the type is known; otherwise it is NULL.
    VAKMSG_queue_message(&g_lnk, type, flags, dest, data, size, data != NULL && e != NULL ? e->ds_tie : NULL);
}

void link_monitor(void *, BYTE flags, FTIME rectime, const char *text)
{
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    VAKMSG_writemonitor(&g_lnk, flags, rectime, "%s", text);
}

void link_io_set(void *, const char *name, double val)
{
    IO_set(&g_lnk, name, val);
}

void link_io_set_digital(void *, const char *chans, DWORD val, DWORD mask)
{
    IO_set_digital(&g_lnk, chans, val, mask);
}

BOOL link_has_tag(void *, const char *name, const char *tag)
{
    return VAKMSG_filter_name_and_tag(&g_lnk, name, tag);
}

size_t link_backlog(void *)
{
    return VAKMSG_queued(&g_lnk);
}

const CONTROL_outlet k_link_outlet = {NULL,        link_send,    link_monitor, link_io_set, link_io_set_digital,
                                      link_has_tag, link_backlog};

// Undoes the stages in reverse. At 3, for example, the builtins and externals are skipped, and the
// link, the shared I/O and the library are closed in that order. The outlet is cleared after them,
// so the cleanups of externals and builtins still have it.
void atexit_cleanup()
{
    UTIL_atexit_set_signal_mask();
    if (g_sys_init >= 5)
        EXTERNAL_cleanup();
    if (g_sys_init >= 4)
        BUILTIN_cleanup();
    if (g_sys_init >= 3)
        IOMUX_cleanup();
    if (g_sys_init >= 2)
        IO_cleanup();
    if (g_sys_init >= 1)
        LIBVAK_cleanup();
    g_control_outlet = NULL;
    CONF_free(g_conf);
    g_conf = NULL;
    g_sys_init = 0;
}

} // namespace

int main()
{
    g_sys_init = 0;
    // Registered before the first stage, so an exit from any later one cleans up what was started.
    atexit(atexit_cleanup);
    UTIL_exit_signal_poll_setup();

    VAK_STAGE(LIBVAK_init(CONTROL_NAME), "LIBVAK_init(\"VAK-CONTROL\")", 1);
    g_sys_init = 1;
    VAK_STAGE(IO_init(), "IO_init()", 1);
    g_sys_init = 2;
    CONF_node *conf = g_conf = CONF_get_default();
    VAK_STAGE(conf != NULL, "(conf=CONF_get_default()) != NULL", 1);
    // Until this is set the OUTLET functions drop what they are given, so it comes before the
    // builtins and externals start.
    g_control_outlet = &k_link_outlet;

    VAK_STAGE(IOMUX_init(conf), "IOMUX_init(conf)", 2);
    g_sys_init = 3;
    VAK_STAGE(BUILTIN_init(conf), "BUILTIN_init(conf)", 3);
    g_sys_init = 4;
    VAK_STAGE(EXTERNAL_init(conf), "EXTERNAL_init(conf)", 4);
    g_sys_init = 5;

    CONF_free(conf);
    // Cleared so that the exit handler does not free the configuration a second time.
    g_conf = NULL;
    IO_request_resend_real(&g_lnk);
    IO_request_resend_digital(&g_lnk);

    VAK_STAGE(IOMUX_postinit(), "IOMUX_postinit()", 5);
    VAK_STAGE(BUILTIN_post_init(), "BUILTIN_post_init()", 6);
    VAK_STAGE(EXTERNAL_post_init(), "EXTERNAL_post_init()", 7);

    UTIL_startupokay();
    // Each pass takes the bus messages first, then gives the builtins, the children and the timed
    // events their turn. An exit signal or a lost link ends the loop, and the return runs
    // atexit_cleanup.
    while (!UTIL_exit_poll()) {
        if (!IOMUX_run())
            break;
        BUILTIN_run();
        EXTERNAL_run();
        EVENTAT_run(UTIL_ftime());
        UTIL_fsleep(CONTROL_PASS_PAUSE);
    }
    return 0;
}
