// Named FIFOs that mirror a port's traffic: output FIFOs get every byte the
// port reads, input FIFOs are read and written to the port.
#pragma once

#include <sys/select.h>

#include "conf.h"
#include "consts.h"
#include "ll.h"

#define REPEATER_MODE_OUTPUT 0
#define REPEATER_MODE_INPUT 1

// Bound of the bytes kept for one output FIFO; newer bytes are dropped.
#define REPEATER_MAX_KEPT (1u << 20)
#define REPEATER_READ_CHUNK 512

typedef struct {
    char ser_port[64];
    char filename[256];
    FTIME next_reopen_time;
    BYTE fifo_mode;
    BOOL was_open;
    BOOL want_delete;
    BOOL write_line_buffer;
    unsigned write_line_buffer_len;
    int fh;
    BYTE *wr_buff;
    size_t wr_buff_off, wr_buff_sz;
    // One of the port's own FIFOs in the repeater directory: whatever else
    // sits at its path is replaced. A FIFO that a client asked for never
    // replaces anything.
    BOOL standard;
    // Bytes at the front still to go as one forced line: a line-buffered
    // FIFO whose bound filled without a line end passes them on as they are.
    size_t forced_len;
    BOOL wr_dropping;
} REPEATER_type;

extern LL_TYPE g_repeaters;
extern char g_repeater_fs[256];

BOOL REPEATER_init(CONF_node *conf);
void REPEATER_cleanup(void);

void REPEATER_register_new_port(const char *port_name);
void REPEATER_add_repeater(const char *port_name, const char *path, BYTE mode, BOOL line_buffer, BOOL standard);
void REPEATER_delete_by_name(const char *port_name, const char *path);
void REPEATER_distribute_data(const char *port_name, FTIME now, const BYTE *data, size_t n);
int REPEATER_open(const char *path, BYTE mode, BOOL report, BOOL may_replace);
REPEATER_type *REPEATER_rep_from_fh(int fh);

BOOL REPEATER_dispatch_init(fd_set *rx_fds, fd_set *tx_fds, int *max_fd);
BOOL REPEATER_dispatch_pre_select(fd_set *rx_fds, fd_set *tx_fds, int *max_fd);
BOOL REPEATER_dispatch_loop_continue(fd_set *rx_fds, fd_set *tx_fds, int *max_fd);
BOOL REPEATER_dispatch_post_select(fd_set *rx_fds, fd_set *tx_fds, fd_set *sel_rx, fd_set *sel_tx, int *max_fd);
