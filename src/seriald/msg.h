// The daemon's client connections: the listening socket, one connection per
// accepted socket tied to one port by its hand-shake, the distribution of
// port bytes and echo to the connections, and the answers to requests.
#pragma once

#include <sys/select.h>

#include "conf.h"
#include "ll.h"
#include "netmsg.h"
#include "ser.h"
#include "serialcom.h"

typedef enum {
    MSG_CS_AWAITING_HANDSHAKE = 0,
    MSG_CS_OPENING_PORT = 1,
    MSG_CS_SEND_HANDSHAKE = 2,
    MSG_CS_OPEN = 3,
    MSG_CS_SEND_HANDSHAKE_FAILURE = 4,
    MSG_CS_AWAITING_CLOSE = 5,
} MSG_CONNETION_STATUS;

typedef struct {
    int fh;
    SERIALD_connect_params cps;
    SERIALD_port_params pps;
    SERIALD_int_params ips;
    MSG_CONNETION_STATUS stat;
    NETMSG_buffer tx, rx;
    BYTE tx_buff[256];
    size_t tx_buff_size;
    SERIALD_request_header req_header;
    MSG_CONNECTION_REQUEST_STATUS req_stat;
    MSG_request_data req_data;
    FTIME last_rx_time;
    FTIME next_hb_time;
} MSG_connection;

extern LL_TYPE g_open_connections;
extern int g_unix_listen_fh;

BOOL MSG_init(CONF_node *conf);
void MSG_cleanup(void);

void MSG_distribute_data(const char *port_name, FTIME now, const BYTE *data, size_t n);
void MSG_distribute_echo(const char *port_name, FTIME now, const BYTE *data, size_t n, MSG_connection *source);
int MSG_get_port_ussage_count(const char *port_name);
void MSG_notify_open_success(const char *port_name);
void MSG_notify_first_open_failure(const char *port_name);

// Appends with a per-connection limit (0: drop; all ones: none). The
// oldest bytes are kept, the newest dropped with a warning.
void MSG_add_to_buffer(const BYTE *data, size_t n, BYTE **buffer, size_t *off, size_t *sz, DWORD limit);
// Cuts kept bytes down to a lowered limit, keeping the oldest.
void MSG_trim_buffer(BYTE **buffer, size_t *off, size_t *sz, DWORD limit);

BOOL MSG_dispatch_init(fd_set *rx_fds, fd_set *tx_fds, int *max_fd);
BOOL MSG_dispatch_pre_select(fd_set *rx_fds, fd_set *tx_fds, int *max_fd);
BOOL MSG_dispatch_loop_continue(fd_set *rx_fds, fd_set *tx_fds, int *max_fd);
BOOL MSG_dispatch_post_select(fd_set *rx_fds, fd_set *tx_fds, fd_set *sel_rx, fd_set *sel_tx, int *max_fd);
