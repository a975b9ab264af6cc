// The control daemon's frame: its server link, the dispatcher thread over
// that link and the file registry, and the external programs.
#pragma once

#include <pthread.h>

#include "conf.h"
#include "consts.h"
#include "vakmsg.h"

#define CONTROL_NAME "VAK-CONTROL"

// The library's client skeleton has a g_lnk of its own: the daemon's lives
// in a namespace so that the two never meet at link time.
namespace ctl {
extern VAKMSG_link g_lnk;
}
using ctl::g_lnk;
extern BOOL g_lnk_up;
extern pthread_mutex_t g_iomux_mtx;
extern pthread_t g_iomux_thread;
extern int g_sys_init;

// Pause between passes of the main loop and of the handshake wait: a
// one-nanosecond yield comes back after some microseconds and would keep
// an idle daemon busy on a core.
#define CONTROL_PASS_PAUSE 0.001

BOOL IOMUX_init(CONF_node *conf);
BOOL IOMUX_postinit();
// False once the link is down: the daemon then ends.
BOOL IOMUX_run();
void IOMUX_proc_msg(VAKMSG_proc_msg *pm, void *param);
void *IOMUX_dispatch(void *param);
void IOMUX_cleanup();

BOOL EXTERNAL_init(CONF_node *conf);
BOOL EXTERNAL_post_init();
void EXTERNAL_run();
void EXTERNAL_distribute_msg(VAKMSG_proc_msg *pm);
void EXTERNAL_cleanup();
