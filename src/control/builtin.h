// The builtin controllers of the daemon: the table of builtin kinds, the
// running entries made from the "Control" section, the think scheduler and
// the hand-out of received messages. Everything runs on the main thread.
#pragma once

#include <cmath>
#include <cstddef>

#include "conf.h"
#include "consts.h"
#include "ll.h"
#include "vakmsg.h"

// Doubles cross the bus and the children's lines as sent: a value that is
// not finite counts as missing.
inline bool BUILTIN_given(double v)
{
    return !IS_MVC(v) && std::isfinite(v);
}


struct BUILTIN_common_params {
    VAKMSG_link *link; // null during init
    FTIME curtime;     // taken once for the call or pass
};

struct BUILTIN_msg_params {
    VAKMSG_proc_msg *pm;
};

struct BUILTIN_running;

typedef BOOL (*BUILTIN_init_fn)(void *prv, BUILTIN_common_params *cp, CONF_node *root, CONF_node *local,
                                BUILTIN_running *handle);
typedef void (*BUILTIN_post_init_fn)(void *prv, BUILTIN_common_params *cp, BUILTIN_running *handle);
typedef void (*BUILTIN_cleanup_fn)(void *prv, BUILTIN_running *handle);
// The absolute time of the next call; negative: not until rescheduled.
typedef FTIME (*BUILTIN_think_fn)(void *prv, BUILTIN_common_params *cp, BUILTIN_running *handle);
typedef void (*BUILTIN_msg_proc_fn)(void *prv, BUILTIN_common_params *cp, BUILTIN_msg_params *mp,
                                    BUILTIN_running *handle);

// One builtin's operations; any may be null.
struct BUILTIN_DECL {
    size_t sz_private;
    BUILTIN_init_fn init;
    BUILTIN_post_init_fn post_init;
    BUILTIN_cleanup_fn cleanup;
    BUILTIN_think_fn think;
    BUILTIN_msg_proc_fn msg_proc;
};

struct BUILTIN_DEFN {
    const char *name;
    const BUILTIN_DECL *dcl;
};

struct BUILTIN_running {
    BUILTIN_post_init_fn post_init;
    BUILTIN_think_fn thk;
    BUILTIN_msg_proc_fn msg_proc;
    BUILTIN_cleanup_fn cleanup;
    FTIME next_think;
    void *private_data;
};

// The table, generated from builtins/builtin_list.h.
extern const BUILTIN_DEFN g_builtin_decls[];
extern const size_t g_n_builtin_decls;

extern LL_TYPE g_running_builtins;
extern FTIME g_next_runable;

// The program's forms use the generated table, the daemon's link and the
// clock; the _with/_at forms take a table and a time, for tests.
BOOL BUILTIN_init(CONF_node *conf);
BOOL BUILTIN_init_with(CONF_node *conf, const BUILTIN_DEFN *table, size_t n_rows, FTIME now);
BOOL BUILTIN_post_init();
BOOL BUILTIN_post_init_at(VAKMSG_link *lnk, FTIME now);
void BUILTIN_run();
void BUILTIN_run_at(VAKMSG_link *lnk, FTIME now);
void BUILTIN_distribute_msg(VAKMSG_proc_msg *pm);
void BUILTIN_distribute_msg_at(VAKMSG_link *lnk, VAKMSG_proc_msg *pm, FTIME now);
void BUILTIN_schdule_think(BUILTIN_running *handle, FTIME t);
void BUILTIN_cleanup();
