// File registry: buffered, non-blocking writes to files and pipes, and
// buffered reads from pipes. Callers only touch memory; one dispatching
// thread (the registry's own, or a host loop through the four hooks) does
// every read and write. One registry per process; one mutex and one
// condition (input arrived, output drained) serve all entries.
#pragma once

#include <cstddef>
#include <pthread.h>
#include <sys/select.h>

#include "consts.h"

enum VAKFILE_mode {
    VAKFILE_READ = 0,
    VAKFILE_WRITE = 1,
};

struct VAKFILE_entry {
    int fh;
    BOOL dettached;
    VAKFILE_mode mode;
    BYTE *buffer;
    // The held bytes begin buffer_head bytes into the buffer: taking bytes
    // from the front moves nothing until the space before them outgrows
    // what is held.
    size_t buffer_head;
    size_t buffer_off;
    size_t buffer_max;
    BOOL in_flush;
    size_t buffer_flush_limit;
    // The descriptor failed (write or read error) or reached end of file.
    // It stays open and registered until its owner closes it, so that its
    // number cannot be reused under the owner's feet.
    BOOL failed;
    BOOL fail_reported;
    // Input: the leading bytes known to hold none of scan_stops, so that a
    // line reader scans only what is new.
    size_t scanned;
    char scan_stops[8];
    // Input: a line outgrew g_vakfile_input_limit; its rest up to the next
    // stop is dropped as it comes.
    BOOL skip_line;
    // Input: where the pending line begins, after the last of scan_stops
    // held (0 while none is known).
    size_t line_from;
};

// Seconds without progress after which VAKFILE_flush and VAKFILE_close stop
// waiting for a descriptor that never takes its bytes.
extern double g_vakfile_stall_timeout;
// Input held for one pending line of a read entry: the bytes after the last
// stop its line reader asks for (all of them for other readers). An entry
// whose pending line is that long is not read until its reader takes bytes;
// a line reader that finds no stop in it drops that line, with one report,
// up to its stop. Complete lines ahead of it keep being read, up to
// VAKFILE_INPUT_LINES_FACTOR times the limit held in all.
extern size_t g_vakfile_input_limit;
constexpr size_t VAKFILE_INPUT_LINES_FACTOR = 16;
// Complete lines held by all line readers together: each read entry whose
// reader takes lines holds at most its equal part of it ahead of its
// pending line, and is not read while it holds that much.
extern size_t g_vakfile_input_total;

BOOL VAKFILE_multi_init();
BOOL VAKFILE_init();
void VAKFILE_destroy();
void VAKFILE_multi_destroy();

int VAKFILE_open(const char *filename, VAKFILE_mode mode, int flags);
BOOL VAKFILE_associate_fh(int fh, VAKFILE_mode mode);
void VAKFILE_disassociate_fh(int fh);
void VAKFILE_close(int fh);
void VAKFILE_setbuffer(int fh, size_t sz);

void VAKFILE_write(int fh, const void *pd, size_t n);
void VAKFILE_printf(int fh, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void VAKFILE_flush(int fh);
// Bytes written to a descriptor and not yet taken by it; 0 for a read
// entry, a failed one or an unknown descriptor.
size_t VAKFILE_pending(int fh);
// The descriptor failed (an error writing or reading, or end of input) and
// stays registered until its owner closes it.
BOOL VAKFILE_failed(int fh);

size_t VAKFILE_readuntil_int(int fh, char *pd, size_t max_read, const char *stop_chars, BOOL lock_mtx);
size_t VAKFILE_readuntil_blocking(int fh, char *pd, size_t max_read, const char *stop_chars, double timeout);
size_t VAKFILE_read_atmost(int fh, void *pd, size_t max_read);
size_t VAKFILE_read_offsetof(int fh, const char *stop_chars);
// No more input will come: the read entry reached its end or failed, or
// there is none. What it holds can still be taken.
BOOL VAKFILE_input_ended(int fh);

BOOL VAKFILE_dispatch_init(fd_set *rx_fds, fd_set *tx_fds, int *fd_max, pthread_t *parent_thd);
BOOL VAKFILE_dispatch_pre_select(fd_set *rx_fds, fd_set *tx_fds, int *fd_max);
BOOL VAKFILE_dispatch_loop_continue(fd_set *rx_fds, fd_set *tx_fds, int *fd_max);
BOOL VAKFILE_dispatch_post_select(fd_set *rx_fds, fd_set *tx_fds, fd_set *sel_rx_fds, fd_set *sel_tx_fds,
                                  int *fd_max);
