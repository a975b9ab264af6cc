// The network half of the message server: listeners, connections,
// handshake, heartbeat, routing, and the silence rule.
#pragma once

#include <sys/select.h>

#include "conf.h"
#include "ll.h"
#include "msgfilter.h"
#include "netmsg.h"
#include "netpack.h"

struct NET_connection {
    int fh;
    char name[32];
    MSGFILTER_filter msg_filter;
    NET_SERVER_InstrumentInfo ii;
    BOOL ii_received;
    NETMSG_buffer rx_stream;
    FTIME last_rx_time;
    LL_TYPE tx_queue;
    uint32_t last_rx_hb;
    BOOL handshake_done;
};

struct NET_ip_auth {
    uint32_t addr; // network byte order, already masked
    uint32_t mask;
};

// Called for every broadcast before it is delivered or kept; FALSE drops it.
// The server program points it at its monitor hook.
typedef BOOL (*NET_broadcast_hook)(const NETPACK_message *msg);
extern NET_broadcast_hook g_net_broadcast_hook;
// Broadcasts of the types it names reach the hook with their payload
// decoded; the others with the names alone (pds null). Unset: all decoded.
typedef BOOL (*NET_broadcast_reads)(NETMSG_type type);
extern NET_broadcast_reads g_net_broadcast_reads;
// Reports operators should see beside standard error (a full output queue);
// the server program points it at the monitor log.
typedef void (*NET_report_hook)(const char *text);
extern NET_report_hook g_net_report_hook;

extern LL_TYPE g_open_connections;
extern uint32_t g_current_heartbeat;
extern FTIME g_next_hearbeat_time;

BOOL NET_init(CONF_node *conf, BOOL force_start);
// A peer on the open descriptor fd (below FD_SETSIZE), taken on as an
// accepted socket is; null when it could not be.
NET_connection *NET_add_peer(int fd, fd_set *rx_fds, fd_set *tx_fds, int *fd_max);
// Bytes read from a peer's socket: framed, decoded, handled and routed.
void NET_take_bytes(NET_connection *c, const void *data, size_t n);
void NET_dispatch_init(fd_set *rx_fds, fd_set *tx_fds, int *fd_max);
void NET_dispatch_pre_select(fd_set *rx_fds, fd_set *tx_fds, int *fd_max);
void NET_dispatch_post_select(fd_set *rx_fds, fd_set *tx_fds, fd_set *sel_rx_fds, fd_set *sel_tx_fds, int *fd_max);
void NET_dispatch_loop_continue(fd_set *rx_fds, fd_set *tx_fds, int *fd_max);
void NET_precleanup();
int NET_countconnections();
void NET_cleanup();
