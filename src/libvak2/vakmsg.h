// Client end of the server link: connect and hand-shake, echo heartbeats,
// queue outgoing messages, unpack incoming ones twice (library and program
// catalogue) and hand them out in the process call on the program's
// thread. The link lives in a host's select loop through four hooks, or in
// a dispatcher thread of its own. Filters, the instrument registry,
// monitor text and the server host setting are services of the same link.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <pthread.h>
#include <sys/select.h>

#include "conf.h"
#include "consts.h"
#include "ll.h"
#include "netmsg.h"
#include "netpack.h"

enum VAKMSG_LINK_STATUS {
    VAKMSG_S_UNINITIALIZED = 0,
    VAKMSG_S_UNLINKED = 1,
    VAKMSG_S_AWAITING_HANDSHAKE = 2,
    VAKMSG_S_OPEN = 3,
};

#define VAKMSG_TX_BUFF_SIZE 256
#define VAKMSG_SILENCE_LIMIT 30.0
#define VAKMSG_DISCONNECT_WAIT 2.0

struct VAKMSG_msgqueue_data {
    NETPACK_message msg;
    BOOL internal;
};

struct VAKMSG_known_info {
    char name[32];
    NET_SERVER_InstrumentInfo ii;
};

struct VAKMSG_proc_msg {
    const NETMSG_entry *msg;
    const NETDSD_entry *dsd;
    DWORD flags;
    const char *src_name;
    const char *dest_name;
    void *pds;
};

struct VAKMSG_link;

typedef void (*VAKMSG_process_message_cb)(VAKMSG_proc_msg *msg, void *param);
typedef void (*VAKMSG_process_message_lib_cb)(VAKMSG_proc_msg *msg, VAKMSG_link *lnk, void *param);

struct VAKMSG_library_msg_process {
    VAKMSG_process_message_lib_cb cb;
    void *param;
};

struct VAKMSG_link {
    int fh;
    int clear_fh;
    char name[32];
    NETMSG_buffer tx_stream;
    NETMSG_buffer rx_stream;
    BYTE tx_buff[VAKMSG_TX_BUFF_SIZE];
    unsigned tx_buff_size;
    LL_TYPE tx_queue;
    LL_TYPE rx_queue;
    LL_TYPE rx_lib_queue;
    VAKMSG_LINK_STATUS stat;
    FTIME next_hb_time;
    uint32_t last_hb;
    FTIME last_rx_time;
    LL_TYPE known_insts;
    pthread_mutex_t mtx;
    pthread_t *thd;
    LL_TYPE cl_rx;
    LL_TYPE cl_rx_lib;
    LL_TYPE cl_lib_cbs;
    DWORD msg_filter_next_uid;
    // The own dispatcher thread: owned handle, stop request (under mtx) and
    // a pipe in its select set through which a stop or a disconnect wakes it.
    BOOL own_thd;
    BOOL stop_thd;
    int wake_fds[2];
};

struct VAKMSG_connect_params {
    const char *id_str;
    const char *host_override;
};

// Connection.
void VAKMSG_init_params(VAKMSG_connect_params *params);
BOOL VAKMSG_multi_connect(const VAKMSG_connect_params *params, VAKMSG_link *lnk);
BOOL VAKMSG_connect(const VAKMSG_connect_params *params, VAKMSG_link *lnk);
void VAKMSG_multi_disconnect(VAKMSG_link *lnk);
void VAKMSG_multi_destroy(VAKMSG_link *lnk);
void VAKMSG_disconnect(VAKMSG_link *lnk);

// Splits "host[:port]": the port counts only when the text after the first
// ':' reads as a non-zero number; otherwise the whole text is the host name
// and the port is the default. Exposed for the tests of the rule.
void VAKMSG_split_host_str(const char *host, char *name_out, size_t sz_name, int *port_out);

// State.
BOOL VAKMSG_test_connected(VAKMSG_link *lnk);
int VAKMSG_test_connected_ext(VAKMSG_link *lnk);
BOOL VAKMSG_wait_connected(VAKMSG_link *lnk);

// Sending.
void VAKMSG_queue_message(VAKMSG_link *lnk, NETMSG_type type, DWORD flags, const char *dest_name, const void *pds,
                          size_t sz_ds, const char *ds_name);
// Messages queued and not yet taken by the link's dispatcher.
size_t VAKMSG_queued(VAKMSG_link *lnk);
void VAKMSG_queue_message_lib(VAKMSG_link *lnk, NETMSG_type type, DWORD flags, const char *dest_name,
                              const void *pds, size_t sz_ds, const char *ds_name, BOOL do_lock);

// Receiving.
void VAKMSG_process_messages(VAKMSG_link *lnk, VAKMSG_process_message_cb cb, void *param);
void VAKMSG_register_library_msg_proc(VAKMSG_link *lnk, VAKMSG_process_message_lib_cb cb, const void *param,
                                      size_t sz_param);
BOOL VAKMSG_netpack_to_vakmsgproc(const NETPACK_message *msg, VAKMSG_link *lnk, VAKMSG_proc_msg *out);
BOOL VAKMSG_netpack_to_vakmsgproc_lib(const NETPACK_message *msg, VAKMSG_link *lnk, VAKMSG_proc_msg *out);

// Select-loop hooks.
BOOL VAKMSG_dispatch_init(VAKMSG_link *lnk, fd_set *rx_fds, fd_set *tx_fds, int *fd_max, pthread_t *parent_thd);
BOOL VAKMSG_dispatch_pre_select(VAKMSG_link *lnk, fd_set *rx_fds, fd_set *tx_fds, int *fd_max);
BOOL VAKMSG_dispatch_loop_continue(VAKMSG_link *lnk, fd_set *rx_fds, fd_set *tx_fds, int *fd_max);
BOOL VAKMSG_dispatch_post_select(VAKMSG_link *lnk, fd_set *rx_fds, fd_set *tx_fds, fd_set *sel_rx_fds,
                                 fd_set *sel_tx_fds, int *fd_max);

// Filters.
DWORD VAKMSG_add_filter(VAKMSG_link *lnk, BOOL accept, const char *src_match, const char *dest_match,
                        int msg_type_match, const char *inst_type_match, const char *tag_matches,
                        const char *msg_metatype_matches);
void VAKMSG_delete_filter(VAKMSG_link *lnk, DWORD uid);
void VAKMSG_clear_filters(VAKMSG_link *lnk);

// Instrument registration and registry.
void VAKMSG_register_init(NET_SERVER_InstrumentInfo *info);
void VAKMSG_do_tags(NET_SERVER_InstrumentInfo *info, CONF_node *root, CONF_node *local);
void VAKMSG_register_instrument(VAKMSG_link *lnk, const NET_SERVER_InstrumentInfo *info);
BOOL VAKMSG_instrument_info_by_name(VAKMSG_link *lnk, const char *name, NET_SERVER_InstrumentInfo *info);
BOOL VAKMSG_instrument_info_by_tag(VAKMSG_link *lnk, const char *tag, NET_SERVER_InstrumentInfo *info,
                                   char *inst_name);
const char *VAKMSG_name_for_tag(VAKMSG_link *lnk, const char *tag);
BOOL VAKMSG_filter_name_and_tag(VAKMSG_link *lnk, const char *name, const char *tag);

// Monitor text and server host.
// The text takes the library's extended conversions (numbers with missing
// values), so it is no plain printf format.
void VAKMSG_writemonitor(VAKMSG_link *lnk, BYTE flags, FTIME rectime, const char *fmt, ...);
const char *VAKMSG_get_host_str(CONF_node *root, CONF_node *local);
