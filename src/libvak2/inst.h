// The instrument link: a program's server link, its serial-daemon links and
// its file registry under one dispatcher thread and one 50 ms select. The
// main thread only issues requests, queues messages and writes files.
#pragma once

#include <pthread.h>
#include <sys/select.h>

#include "consts.h"
#include "ll.h"
#include "serialcom.h"
#include "vakmsg.h"

struct INST_ext_link {
    SERIALCOM_link *lnk;
    BOOL lnk_up;
    // The program does without it: its failure leaves the other links'
    // waits and tests alone.
    BOOL optional;
};

struct INST_link {
    VAKMSG_link msg_lnk;
    BOOL msg_lnk_up;
    SERIALCOM_link sc_lnk;
    BOOL sc_lnk_enabled;
    BOOL sc_lnk_up;
    SERIALCOM_link log_sc_lnk;
    BOOL log_sc_lnk_enabled;
    BOOL log_sc_lnk_up;
    LL_TYPE ext_sc_links;
    BOOL status_ok;
    pthread_mutex_t mtx;
    pthread_t *thd;
    // The dispatcher is stopped by a request under mtx and a byte in this
    // pipe, which is in its select set; it is never cancelled, since it may
    // hold a component's mutex.
    BOOL stop_thd;
    int wake_fds[2];
};

struct INST_dispatch_trv_param {
    fd_set *rx_fds, *tx_fds;
    fd_set *t_rx, *t_tx;
    int *fd_max;
    pthread_t *thd;
    int cb;
};

// The extra arguments are pairs (SERIALCOM_link *, const SERIALD_connect_params *)
// ended by a NULL in either place.
BOOL INST_connect(INST_link *lnk, const VAKMSG_connect_params *msg_params, const SERIALD_connect_params *sc_params,
                  const SERIALD_connect_params *log_sc_params, ...);
// Marks an extra link of INST_connect as one the program does without when
// it fails or closes, and that INST_wait_connected does not wait for (the
// program watches it with SERIALCOM_test_connected_ext: 0 while it still
// connects, however long the daemon's open of its port takes); call before
// INST_wait_connected. FALSE when it is not an extra link.
BOOL INST_set_link_optional(INST_link *lnk, SERIALCOM_link *sl);
BOOL INST_wait_connected(INST_link *lnk);
BOOL INST_test_connected(INST_link *lnk);
BOOL INST_sleep(INST_link *lnk, double time);
void INST_logecho(INST_link *lnk, const char *rec);
void INST_disconnect(INST_link *lnk);
