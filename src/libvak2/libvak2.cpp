/*
 * Brings the library's shared services up and down. The stage flag turns 1 only at the end of a
 * complete start-up, so clean-up after a failed start or a second clean-up releases nothing.
 */
#include "libvak2.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "crc16.h"
#include "diag.h"
#include "eventat.h"
#include "util.h"

namespace {
int s_startup_stage = 0;
}

BOOL LIBVAK_init(const char *id)
{
    snprintf(g_dbg_msg_title_static, 255, "%s: ", id ? id : "");
    g_dbg_msg_title_static[sizeof g_dbg_msg_title_static - 1] = 0;
    g_dbg_msg_title = g_dbg_msg_title_static;
    s_startup_stage = 0;
    CRC16_inittable();
    UTIL_init();
    if (!EVENTAT_init())
        return FALSE;

    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // A blocked SIGUSR1 would stay pending and not interrupt the wait.
    pthread_sigmask(SIG_UNBLOCK, &usr1, NULL);
    sigprocmask(SIG_UNBLOCK, &usr1, NULL);
    // No SA_RESTART: the signal must interrupt a blocking select.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    // A real handler is needed: an ignored signal interrupts nothing, and the default action ends
    // the process.
    sa.sa_handler = UTIL_empty_sighandler;
    sa.sa_mask = usr1;
    sa.sa_flags = 0;
    if (sigaction(SIGUSR1, &sa, NULL) != 0)
        VAK_ASSERT_FAILED_ERRNO("sigaction(SIGUSR1, &sa, NULL) == 0");

    s_startup_stage = 1;
    return TRUE;
}

void LIBVAK_cleanup(void)
{
    if (s_startup_stage > 0)
        EVENTAT_cleanup();
    s_startup_stage = 0;
}
