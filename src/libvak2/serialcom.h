// The serial-daemon protocol and the client end of one daemon connection:
// one link per serial port, its hand-shake, heartbeat and the request
// operations that programs call to read and write their instrument.
#pragma once

#include <bit>
#include <cstddef>
#include <pthread.h>
#include <sys/select.h>

#include "consts.h"
#include "netmsg.h"

// Multi-byte fields go out in memory order: a baud of 9600, which is 0x2580, is sent as the bytes
// 80 25 00 00.
static_assert(std::endian::native == std::endian::little, "the daemon protocol sends structures as their bytes");

#define SERIALCOM_SOCKET VAK_SERIALD_SOCKET

// The daemon serves a port under at most this many characters of its name.
#define SERIALD_PORT_NAME_MAX 63

// Largest payload of one frame; a request or reply beyond it cannot travel.
#define SERIALD_FRAME_MAX NETMSG_MAX_PAYLOAD

// The values are written out because they are protocol numbers, carried in the DWORD type of
// SERIALD_request_header. Renumbering them would make client and daemon read different requests,
// so a new one takes the next free number.
typedef enum {
    SERIALD_REQUEST_HEARTBEAT = 0,
    SERIALD_REQUEST_CLOSE = 1,
    SERIALD_REQUEST_READNEW = 2,
    SERIALD_REQUEST_READNEW_ECHO = 3,
    SERIALD_REQUEST_READUNTIL = 4,
    SERIALD_REQUEST_READUNTIL_EMPTY = 5,
    SERIALD_REQUEST_READBURST = 6,
    SERIALD_REQUEST_FLUSH = 7,
    SERIALD_REQUEST_RESET = 8,
    SERIALD_REQUEST_SET_PORT_PARAMS = 9,
    SERIALD_REQUEST_SET_INT_PARAMS = 10,
    SERIALD_REQUEST_WRITE = 11,
    SERIALD_REQUEST_BLOCKING_WRITE = 12,
    SERIALD_REQUEST_ADD_REPEATER = 13,
    SERIALD_REQUEST_DEL_REPEATER = 14,
} SERIALD_REQUEST_TYPE;

// These overlap the request numbers: 1 is success here and a close request there, so a type can be
// read only when its direction is known.
typedef enum {
    SERIALD_RESP_HEARTBEAT = 0,
    SERIALD_RESP_SUCCESS = 1,
    SERIALD_RESP_FAILURE = 2,
} SERIALD_RESP_TYPE;

// One bit each, so modes combine by OR: software with RTSCTS is 0x03. All five together are 0x1F,
// which fits the one-byte flow_cont.
#define SERIALD_FLOW_SOFTWARE 0x01
#define SERIALD_FLOW_RTSCTS 0x02
#define SERIALD_FLOW_RTS_ON_TX 0x04
#define SERIALD_FLOW_CTS_GATES_RX 0x08
#define SERIALD_FLOW_DTR_DCD 0x10

#define SERIALD_DEFAULT_MAX_BUFFER 8192u
#define SERIALD_NO_LIMIT 0xFFFFFFFFu

#pragma pack(push, 1)
// The field has a fixed size, so the bytes after a short name's terminator are part of the
// structure too; clear it before filling to give them a defined value.
typedef struct {
    char port_name[256];
} SERIALD_connect_params;

// Packing puts timeout at offset 4 and burst_timeout at 12, for 20 bytes in place of the usual 24.
// The doubles can thus be misaligned: read them through the structure or copy them out, not
// through a double pointer.
typedef struct {
    DWORD type;
    double timeout;
    double burst_timeout;
} SERIALD_request_header;

typedef struct {
    DWORD type;
} SERIALD_resp_header;

typedef struct {
    DWORD baud;
    BYTE bits;
    BYTE parity;
    BYTE stop_bits;
    BYTE flow_cont;
} SERIALD_port_params;

// BOOL is one byte and unused fills up the rest: 4 + 4 + 1 + 3 makes 12.
typedef struct {
    DWORD max_buffer_size;
    DWORD max_echo_size;
    BOOL exclusive_mode;
    BYTE unused[3];
} SERIALD_int_params;

typedef struct {
    BYTE mode;
    char filename[256];
    BOOL line_buffer;
} SERIALD_repeater_add;

typedef struct {
    char filename[256];
} SERIALD_repeater_delete;
#pragma pack(pop)

// These catch a changed type width or lost packing at compile time. They test sizes alone:
// swapping two fields of the same width, such as bits and parity, would pass and still change the
// wire format.
static_assert(sizeof(SERIALD_connect_params) == 256);
static_assert(sizeof(SERIALD_request_header) == 20);
static_assert(sizeof(SERIALD_resp_header) == 4);
static_assert(sizeof(SERIALD_port_params) == 8);
static_assert(sizeof(SERIALD_int_params) == 12);
static_assert(sizeof(SERIALD_repeater_add) == 258);
static_assert(sizeof(SERIALD_repeater_delete) == 256);

// UNINITIALIZED is 0, so a zero-filled SERIALCOM_link reads as not yet set up.
typedef enum {
    SERIALCOM_S_UNINITIALIZED = 0,
    SERIALCOM_S_UNLINKED = 1,
    SERIALCOM_S_SEND_HANDSHAKE = 2,
    SERIALCOM_S_AWAITING_HANDSHAKE = 3,
    SERIALCOM_S_OPEN = 4,
    SERIALCOM_S_NOTIFY_CLOSE = 5,
    SERIALCOM_S_CLOSE_WAIT_NO_TX = 6,
    SERIALCOM_S_CLOSE_DONE = 7,
} SERIALCOM_LINK_STATUS;

// A request has its own status besides the link's stat. As a link holds one rq_stat, one rq_header
// and one r_buffer, it has room for a single request at a time.
typedef enum {
    SERIALCOM_RS_NONE = 0,
    SERIALCOM_RS_START = 1,
    SERIALCOM_RS_SENT = 2,
    SERIALCOM_RS_DONE = 3,
    SERIALCOM_RS_FAILURE = 4,
    SERIALCOM_RS_SUCCESS = 5,
} SERIALCOM_REQUEST_STATUS;

// Holds a mutex and a condition variable, so a link must stay where it was set up and be passed by
// pointer: POSIX leaves the use of a copied mutex undefined.
typedef struct {
    int fh;
    int clear_fh;
    SERIALD_connect_params cps;
    SERIALD_port_params pps;
    NETMSG_buffer rx, tx;
    BYTE tx_buff[256];
    unsigned tx_buff_size;
    SERIALCOM_LINK_STATUS stat;
    FTIME last_rx_time;
    FTIME next_hb_time;
    SERIALCOM_REQUEST_STATUS rq_stat;
    SERIALD_request_header rq_header;
    SERIALD_resp_header resp_header;
    BYTE *r_buffer;
    unsigned r_buffer_size, r_buffer_max;
    pthread_mutex_t mtx;
    // A wait on this needs the mutex held and has to test its condition again in a loop, since
    // pthread waits may wake without a signal.
    pthread_cond_t req_cond;
    pthread_t *thd;
    // The link started thd itself (SERIALCOM_connect) and frees it.
    BOOL own_thd;
    // The daemon's answer to the hand-shake is waited for however long its
    // open of the port takes (a network port whose connect hangs): the link
    // keeps the daemon's silence timer going with heartbeats meanwhile.
    BOOL wait_open;
} SERIALCOM_link;

typedef struct {
    SERIALCOM_link *lnk;
    // An fd_set takes only descriptors below FD_SETSIZE, so a link's fh has to stay under that
    // number to enter these sets.
    fd_set *rx_fds, *tx_fds;
    BOOL stat;
} SERIALCOM_recv_param;

// Connection and the host's select loop.
BOOL SERIALCOM_multi_connect(const SERIALD_connect_params *cps, SERIALCOM_link *lnk);
// Starts a thread for the link, where the multi variants leave the work to the caller's select
// loop.
BOOL SERIALCOM_connect(const SERIALD_connect_params *cps, SERIALCOM_link *lnk);
// As SERIALCOM_multi_connect, on a socket already connected to a daemon
// (taken; closed when refused).
BOOL SERIALCOM_multi_connect_fd(const SERIALD_connect_params *cps, SERIALCOM_link *lnk, int fh);
BOOL SERIALCOM_dispatch_init(SERIALCOM_link *lnk, fd_set *rx_fds, fd_set *tx_fds, int *max_fd, pthread_t *thd);
BOOL SERIALCOM_dispatch_pre_select(SERIALCOM_link *lnk, fd_set *rx_fds, fd_set *tx_fds, int *max_fd);
BOOL SERIALCOM_dispatch_loop_continue(SERIALCOM_link *lnk, fd_set *rx_fds, fd_set *tx_fds, int *max_fd);
// select overwrites the sets it is given, hence two pairs: rx_fds and tx_fds are the standing
// sets, sel_rx and sel_tx the ones that select changed.
BOOL SERIALCOM_dispatch_post_select(SERIALCOM_link *lnk, fd_set *rx_fds, fd_set *tx_fds, fd_set *sel_rx,
                                    fd_set *sel_tx, int *max_fd);
// Has the signature of a pthread start routine, so the link is passed as void *.
void *SERIALCOM_dispatch(void *lnk);
// The link waits for the daemon's open of its port however long it takes
// (see wait_open); for a port the program can do without.
void SERIALCOM_set_wait_open(SERIALCOM_link *lnk);
BOOL SERIALCOM_test_connected(SERIALCOM_link *lnk);
int SERIALCOM_test_connected_ext(SERIALCOM_link *lnk);
BOOL SERIALCOM_wait_connected(SERIALCOM_link *lnk);
void SERIALCOM_multi_disconnect(SERIALCOM_link *lnk);
void SERIALCOM_multi_destroy(SERIALCOM_link *lnk);
void SERIALCOM_disconnect(SERIALCOM_link *lnk);

// Request layer.
BOOL SERIALCOM_poll_request_done(SERIALCOM_link *lnk);
BOOL SERIALCOM_poll_request_success(SERIALCOM_link *lnk);
BOOL SERIALCOM_wait_request_done(SERIALCOM_link *lnk);
size_t SERIALCOM_retrive_request_data(SERIALCOM_link *lnk, BYTE *dst, size_t sz_dst);

// The issue calls that return void give no outcome; ask for it with the poll or wait functions
// above, then fetch the data with SERIALCOM_retrive_request_data.
void SERIALCOM_issue_flush(SERIALCOM_link *lnk, double timeout, double burst_timeout);
// n_stop gives the length, so the stop sequence may contain 0 bytes, which the _string form cannot
// express.
void SERIALCOM_issue_read_until(SERIALCOM_link *lnk, const BYTE *stop, size_t n_stop, double timeout,
                                double burst_timeout);
void SERIALCOM_issue_read_until_string(SERIALCOM_link *lnk, const char *stop, double timeout, double burst_timeout);
void SERIALCOM_issue_read_until_empty(SERIALCOM_link *lnk, const BYTE *stop, size_t n_stop, double timeout,
                                      double burst_timeout);
void SERIALCOM_issue_read_until_empty_string(SERIALCOM_link *lnk, const char *stop, double timeout,
                                             double burst_timeout);
void SERIALCOM_issue_read_burst(SERIALCOM_link *lnk, double timeout, double burst_timeout);

BOOL SERIALCOM_flush(SERIALCOM_link *lnk, double timeout, double burst_timeout);
BOOL SERIALCOM_reset(SERIALCOM_link *lnk);
BOOL SERIALCOM_issue_write(SERIALCOM_link *lnk, const BYTE *data, size_t n);
BOOL SERIALCOM_issue_write_string(SERIALCOM_link *lnk, const char *text);
BOOL SERIALCOM_write_blocking(SERIALCOM_link *lnk, const BYTE *data, size_t n, double timeout);
BOOL SERIALCOM_write_string_blocking(SERIALCOM_link *lnk, const char *text, double timeout);
// The read functions return a signed long while sz_dst is a size_t: test for a negative result
// before comparing the two, or it converts to a huge unsigned number.
long SERIALCOM_read_new(SERIALCOM_link *lnk, BYTE *dst, size_t sz_dst);
long SERIALCOM_read_new_echo(SERIALCOM_link *lnk, BYTE *dst, size_t sz_dst);
long SERIALCOM_read_until(SERIALCOM_link *lnk, const BYTE *stop, size_t n_stop, double timeout, double burst_timeout,
                          BYTE *dst, size_t sz_dst);
long SERIALCOM_read_until_string(SERIALCOM_link *lnk, const char *stop, double timeout, double burst_timeout,
                                 BYTE *dst, size_t sz_dst);
long SERIALCOM_read_until_empty(SERIALCOM_link *lnk, const BYTE *stop, size_t n_stop, double timeout,
                                double burst_timeout, BYTE *dst, size_t sz_dst);
long SERIALCOM_read_until_empty_string(SERIALCOM_link *lnk, const char *stop, double timeout, double burst_timeout,
                                       BYTE *dst, size_t sz_dst);
long SERIALCOM_read_burst(SERIALCOM_link *lnk, double timeout, double burst_timeout, BYTE *dst, size_t sz_dst);
void SERIALCOM_set_port_params(SERIALCOM_link *lnk, const SERIALD_port_params *pps);
void SERIALCOM_set_int_params(SERIALCOM_link *lnk, const SERIALD_int_params *ips);
// The request has 256 bytes for the file name, so the longest path that fits is 255 characters and
// the terminator.
void SERIALCOM_add_repeater(SERIALCOM_link *lnk, const char *path, BYTE mode, BOOL line_buffer);
void SERIALCOM_delete_repeater(SERIALCOM_link *lnk, const char *path);

// Port strings and timing.
BOOL SERIALCOM_breakdown_port_string(const char *text, SERIALD_connect_params *cps, SERIALD_port_params *pps);
double SERIALCOM_burst_timeout(SERIALCOM_link *lnk);
