// The daemon's port registry: one entry per port name its clients asked
// for, opened, set up, read and written from the main loop; and the
// evaluation of a connection's current request against its kept bytes.
#pragma once

#include <sys/select.h>

#include "conf.h"
#include "consts.h"
#include "ll.h"
#include "serialcom.h"

typedef enum {
    NOTASOCKET = 0,
    PENDINGCONNECT = 1,
    CONNECTED = 2,
} SOCKET_STATUS;

typedef struct {
    int fh;
    char port_name[256];
    SOCKET_STATUS socket_status;
    SERIALD_port_params pps;
    FTIME last_rx_time;
    FTIME next_reopen_time;
    BOOL first_open;
    BOOL force_close;
    BOOL hardware_write_signal;
    BYTE *tx_buff;
    size_t tx_buff_off, tx_buff_sz;
    // When the descriptor was last opened: a device that fails right after
    // opening is not reopened sooner than SER_REOPEN_DELAY after that.
    FTIME open_time;
    // The output queue is dropping bytes; warned once until it drains.
    BOOL tx_dropping;
} SER_port;

// Retry period of a port that cannot be opened.
#define SER_REOPEN_DELAY 0.5
// Bound of a port's output queue; newer bytes are dropped beyond it.
#define SER_MAX_TX_QUEUE (1u << 20)
// Most bytes read from a port per pass.
#define SER_READ_CHUNK 512

// Modem-line access for the flow-control modes. Pseudo-terminals refuse
// these calls, so tests put their own pair here.
typedef struct {
    int (*get)(int fh, int *lines);
    int (*set)(int fh, int lines);
} SER_modem_ops;
extern SER_modem_ops g_ser_modem;

extern LL_TYPE g_open_ser_ports;

BOOL SER_init(CONF_node *conf);
void SER_cleanup(void);

BOOL SER_port_notify_new_client(const char *port_name);
void SER_update_params(const char *port_name, const SERIALD_port_params *pps);
void SER_flush_port(const char *port_name);
void SER_reset_port(const char *port_name);
void SER_distribute_write(const char *port_name, FTIME now, const BYTE *data, size_t n, BOOL drop_when_closed);
// Appends to a growable queue of at most bound bytes; beyond it the newest
// bytes are dropped with a warning naming `what`, once per episode: *dropping
// holds the episode, which ends when the queue has drained empty.
BOOL SER_bounded_append(BYTE **buf, size_t *off, size_t *sz, const BYTE *data, size_t n, size_t bound,
                        BOOL *dropping, const char *what, const char *alloc_check);
SER_port *SER_port_from_name(const char *port_name);
BOOL SER_check_port_by_name(const char *port_name);
SER_port *SER_port_from_fh(int fh);

BOOL SER_set_params(SER_port *port, const SERIALD_port_params *pps);
BOOL SER_port_readable(SER_port *port);
BOOL SER_port_writeable(SER_port *port);
void SER_port_notify_writing(SER_port *port, BOOL writing);
BOOL SER_unset_port_dtr(int fh);

BOOL SER_dispatch_init(fd_set *rx_fds, fd_set *tx_fds, int *max_fd);
BOOL SER_dispatch_pre_select(fd_set *rx_fds, fd_set *tx_fds, int *max_fd);
BOOL SER_dispatch_loop_continue(fd_set *rx_fds, fd_set *tx_fds, int *max_fd);
BOOL SER_dispatch_post_select(fd_set *rx_fds, fd_set *tx_fds, fd_set *sel_rx, fd_set *sel_tx, int *max_fd);

// Request evaluation.
typedef enum {
    MSG_CRS_NONE = 0,
    MSG_CRS_PENDING = 1,
    MSG_CRS_DONE = 2,
    MSG_CRS_FAILURE = 3,
    MSG_CRS_SUCCESS = 4,
} MSG_CONNECTION_REQUEST_STATUS;

typedef struct {
    BYTE *req_buffer;
    size_t sz_req_buffer, req_buffer_off;
    BYTE *echo_buffer;
    size_t sz_echo_buffer, echo_buffer_off;
    BYTE *param;
    size_t sz_param, max_sz_param;
    double req_start_time;
    FTIME last_ser_rx_time;
    BOOL got_char;
} MSG_request_data;

typedef struct {
    BYTE *tx_bytes;
    size_t n_tx_bytes;
    long used_req_buffer;
    long used_echo_buffer;
} SER_request_response;

// Longest reply that fits one frame behind its header.
#define SER_MAX_REPLY (SERIALD_FRAME_MAX - sizeof(SERIALD_resp_header))

void SER_update_request(const char *port_name, const SERIALD_request_header *hdr, const SERIALD_int_params *ips,
                        MSG_CONNECTION_REQUEST_STATUS *stat, MSG_request_data *rd, FTIME now,
                        SER_request_response *resp);
// As above; with report FALSE nothing is printed (the look-ahead check).
void SER_update_request_ext(const char *port_name, const SERIALD_request_header *hdr, const SERIALD_int_params *ips,
                            MSG_CONNECTION_REQUEST_STATUS *stat, MSG_request_data *rd, FTIME now,
                            SER_request_response *resp, BOOL report);
void SER_read_until(const BYTE *buf, size_t n, size_t *first, size_t *len, size_t *used, const BYTE *stop,
                    size_t n_stop, BOOL *found);
void SER_read_until_empty(const BYTE *buf, size_t n, size_t *first, size_t *len, size_t *used, const BYTE *stop,
                          size_t n_stop, BOOL *found);

// A name or path that a client gives may not climb out of its directory.
BOOL SER_name_is_safe(const char *name);
