// Small utilities every program uses: signals and the exit flag, the
// start-up handshake, base-directory paths, time, text, field splitting,
// buffer sizes and descriptor pruning.
#pragma once

#include <csignal>
#include <cstddef>
#include <ctime>
#include <sys/select.h>
#include <sys/socket.h>

#include "consts.h"

// Set once by the first exit signal, never cleared again.
extern volatile BOOL g_util_in_signal_exit;
extern sigset_t g_util_all_signals;

void UTIL_init(void);
void UTIL_empty_sighandler(int sig);

// Signals and the exit flag. The set-up runs on the main thread before any
// other thread exists, so that every thread inherits the mask.
void UTIL_exit_signal_poll_setup(void);
void UTIL_exit_signal_poll_setup_hup(void);
void UTIL_exit_poll_signal_handler(int sig);
BOOL UTIL_exit_poll(void);
void UTIL_atexit_set_signal_mask(void);
void UTIL_exit_signal_setup(void);
void UTIL_exit_signal_handler(int sig);

// Last step of a long-running program's start-up: when VAK2STARTUP asks
// for it, detach, write "STARTUP OKAY\n" to the launcher and silence the
// standard descriptors.
void UTIL_startupokay(void);

// Resolves a relative path against $VAK2 (or "/"). FALSE, with an empty
// output, when the result does not fit in sz_out bytes.
BOOL UTIL_make_relative(const char *in, char *out, size_t sz_out);

// Time.
FTIME UTIL_ftime(void);
void UTIL_fsleep(double seconds);
void UTIL_sched_yield(void);
FTIME UTIL_timegm(struct tm *tm);
// "YYYYMMDD_hhmmss" (16 bytes) or "INVALID" for -1.
void UTIL_time2string(time_t t, char *out);
// "YYYYMMDD_hhmmss0mmm" (20 bytes) or "INVALID" for -1.0.
void UTIL_ftime2string(FTIME t, char *out);
// The inverses; -1 (-1.0) for text that does not hold every field.
time_t UTIL_string2time(const char *s);
FTIME UTIL_string2ftime(const char *s);
double UTIL_fdoy(FTIME t);

// Text.
int UTIL_strcasecmp(const char *s1, const char *s2);
BOOL UTIL_wildcard_match_int(const char *str, size_t sl, const char *pat, size_t pl);
BOOL UTIL_wildcard_match(const char *string, const char *test);
void UTIL_strip_lead_trail_space(char *s);
void UTIL_strncpynt(char *dst, const char *src, size_t dst_size);
void UTIL_replace_char(char *s, char oldc, char newc);
void UTIL_replace_char_once(char *s, char oldc, char newc);
BOOL UTIL_match_any(const void *check, const void *match_against, size_t n_match_against, size_t ell_size);
BOOL UTIL_stringfield(const char *str, const char *toks, int item, char *out, size_t sz_out);
BOOL UTIL_stringfield_consec(const char *str, const char *toks, int item, char *out, size_t sz_out);
double UTIL_parse_delimited_inc(const char *str, const char *toks, double factor);
double UTIL_atofv(const char *s);
// A decimal integer as strtol reads it (leading blanks, a sign, digits),
// within lo..hi: FALSE without digits or for a number beyond the range
// (one that does not fit is never taken as its wrapped value). *end, when
// given, is set after the digits; what follows is the caller's.
BOOL UTIL_read_int(const char *s, long lo, long hi, long *out, const char **end = NULL);
// The same for a field that is an int: any value an int holds.
BOOL UTIL_read_int(const char *s, int *out);
const char *UTIL_hstrerror(int code);

// Numbers and buffers.
void UTIL_shift_array(void *array, size_t total_size, long offset);
// Smallest power of two strictly above v, at least 2. For v >= 2^31 no such
// DWORD exists and the result is 0, which no caller may use as a size.
DWORD UTIL_roundup_p2(DWORD v);
// The same for buffer sizes: FALSE when the size cannot be represented.
// Every growable buffer sizes itself with this.
BOOL UTIL_roundup_p2_size(size_t need, size_t *out);
double UTIL_wrap(double val, double min, double max);
double UTIL_df1_three(const double *pts, double h);
double UTIL_df1_five(const double *pts, double h);
double UTIL_df2_three(const double *pts, double h);

// After select/pselect failed with EBADF: drop closed descriptors from the
// sets and lower *max_fd to the highest one left.
void UTIL_trim_select_badfd(fd_set *rx_fds, fd_set *tx_fds, int *max_fd);

// Blocking calls that a signal may interrupt (a handler without
// SA_RESTART) and that go on after it. connect: 0, or -1 with errno of the
// failure; an interrupted connection in progress is waited for and its
// outcome read, one that is not is asked for again.
int UTIL_connect(int fh, const struct sockaddr *sa, socklen_t len);
// Writes all n bytes; FALSE (errno set) when a write fails or takes none.
BOOL UTIL_write_all(int fd, const void *buf, size_t n);

// A self-pipe that wakes a dispatcher's select where no signal gets
// through: both ends non-blocking and close-on-exec. Open reports and
// leaves both ends -1 when the pipe cannot be made or does not fit an
// fd_set.
BOOL UTIL_wake_pipe_open(int fds[2]);
void UTIL_wake_pipe_signal(const int fds[2]);
void UTIL_wake_pipe_drain(const int fds[2]);
void UTIL_wake_pipe_close(int fds[2]);
