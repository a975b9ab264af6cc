/*
 * Gathers small helpers with little shared state: the exit flag and the full signal set are its
 * only writable globals. An exit set-up installs handlers and leaves just the exit signals
 * unblocked; after a polling set-up, a signal raises the flag that the main loop reads. Time text
 * is formatted and parsed as UTC with fixed column positions, so the parsers can index straight
 * into the string. Field splitting, delimited sums and number reading build on each other, and
 * failures come back as FALSE, -1 or MVC. The descriptor helpers finish calls that a signal
 * interrupts and maintain a self-pipe for waking a select loop.
 */
#include "util.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include "diag.h"

volatile BOOL g_util_in_signal_exit = 0;
sigset_t g_util_all_signals;

void UTIL_init(void)
{
    sigfillset(&g_util_all_signals);
}

void UTIL_empty_sighandler(int) {}

// ---------------------------------------------------------------- signals

void UTIL_exit_poll_signal_handler(int)
{
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &g_util_all_signals, &old);
    // The handler does nothing but raise the flag; the actual shutdown happens in the loop that
    // calls UTIL_exit_poll, outside signal context.
    g_util_in_signal_exit = 1;
    pthread_sigmask(SIG_SETMASK, &old, NULL);
}

void UTIL_exit_signal_handler(int)
{
    // _exit is async-signal-safe, whereas exit would run atexit handlers and flush stdio from
    // inside a signal handler. Buffered output is therefore dropped.
    _exit(0);
}

namespace {

// Installs one handler; cond is the text of the condition reported when sigaction fails.
// g_util_all_signals must already be filled, because it becomes the mask in force while the
// handler runs.
void install(int sig, void (*handler)(int), const char *cond)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_mask = g_util_all_signals;
    // Without SA_RESTART a blocking call such as poll returns EINTR after an exit signal, which
    // gives a polling loop the chance to look at the flag.
    sa.sa_flags = 0;
    if (sigaction(sig, &sa, NULL) != 0)
        VAK_ASSERT_FAILED_ERRNO(cond);
}

void exit_setup(void (*handler)(int), bool hup)
{
    // The set-up may run before LIBVAK_init has filled the set.
    sigfillset(&g_util_all_signals);
    // Everything is blocked while the handlers go in, so a signal arriving halfway stays pending
    // until the final mask is set instead of meeting the old disposition.
    pthread_sigmask(SIG_SETMASK, &g_util_all_signals, NULL);
    install(SIGINT, handler, "sigaction(SIGINT, &sa, NULL) == 0");
    install(SIGTERM, handler, "sigaction(SIGTERM, &sa, NULL) == 0");
    if (hup)
        install(SIGHUP, handler, "sigaction(SIGHUP, &sa, NULL) == 0");
    // With SIGPIPE ignored, writing to a pipe or socket whose reader has gone fails with EPIPE
    // instead of killing the process.
    install(SIGPIPE, SIG_IGN, "sigaction(SIGPIPE, &sa, NULL) == 0");
    // The final mask replaces the caller's instead of restoring it: only SIGINT, SIGTERM and, if
    // asked for, SIGHUP can be delivered afterwards. Code that needs another signal must unblock
    // it itself.
    sigset_t mask = g_util_all_signals;
    sigdelset(&mask, SIGINT);
    sigdelset(&mask, SIGTERM);
    if (hup)
        sigdelset(&mask, SIGHUP);
    pthread_sigmask(SIG_SETMASK, &mask, NULL);
}

} // namespace

void UTIL_exit_signal_poll_setup(void)
{
    // Cleared before the handlers are installed; clearing it afterwards could wipe out an exit
    // signal that had already been taken.
    g_util_in_signal_exit = 0;
    exit_setup(UTIL_exit_poll_signal_handler, false);
}

void UTIL_exit_signal_poll_setup_hup(void)
{
    g_util_in_signal_exit = 0;
    exit_setup(UTIL_exit_poll_signal_handler, true);
}

void UTIL_exit_signal_setup(void)
{
    exit_setup(UTIL_exit_signal_handler, false);
}

BOOL UTIL_exit_poll(void)
{
    // One byte, only ever set by the handler: reading it needs no mask, and
    // a loop polling every pass saves two system calls each time.
    return g_util_in_signal_exit;
}

void UTIL_atexit_set_signal_mask(void)
{
    // A local set is filled here, so this works even if g_util_all_signals was never initialised.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, NULL);
}

// ------------------------------------------------------ start-up handshake

void UTIL_startupokay(void)
{
    const char *ask = getenv("VAK2STARTUP");
    if (!ask)
        return;
    // A non-zero number or a word starting with T or t asks for the handshake: "1" and "true" do,
    // "0" and "yes" do not.
    if (atoi(ask) == 0 && ask[0] != 'T' && ask[0] != 't')
        return;
    if (setsid() == (pid_t)-1)
        VAK_ASSERT_FAILED_ERRNO("setsid() != (pid_t)-1");
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) {
        VAK_ASSERT_FAILED_ERRNO("(fd = open(\"/dev/null\", O_RDWR)) >= 0");
        return;
    }
    if (dup2(fd, STDIN_FILENO) < 0) {
        VAK_SYSCALL_FAILED("stdin dup2");
        // When a standard descriptor was closed at start, open may have returned 0, 1 or 2. Such a
        // descriptor is itself one of the standard three and must stay open.
        if (fd > STDERR_FILENO)
            close(fd);
        return;
    }
    if (dup2(fd, STDERR_FILENO) < 0) {
        VAK_SYSCALL_FAILED("stderr dup2");
        return;
    }
    // Buffered output goes out first, because the raw write below bypasses stdio and would
    // otherwise overtake it.
    fflush(stdout);
    static const char okay[] = "STARTUP OKAY\n";
    UTIL_write_all(STDOUT_FILENO, okay, sizeof okay - 1);
    // Stdout is redirected last, since until now it was the channel to the launcher.
    dup2(fd, STDOUT_FILENO);
    if (fd > STDERR_FILENO)
        close(fd);
}

// ------------------------------------------------------------------ paths

BOOL UTIL_make_relative(const char *in, char *out, size_t sz_out)
{
    if (!VAK_CHECK_NOERR(in != NULL && out != NULL && sz_out > 0))
        return FALSE;
    int n;
    // An absolute path is copied as is. With VAK2 set to "/data", "etc/x" becomes "/data/etc/x";
    // with it unset or empty, "/etc/x".
    if (in[0] == '/') {
        n = snprintf(out, sz_out, "%s", in);
    } else {
        const char *base = getenv("VAK2");
        if (base && base[0])
            n = snprintf(out, sz_out, "%s/%s", base, in);
        else
            n = snprintf(out, sz_out, "/%s", in);
    }
    // snprintf returns the length it wanted to write, so a value of sz_out or more means
    // truncation. The output is emptied so that a cut path cannot be used by mistake.
    if (n < 0 || (size_t)n >= sz_out) {
        out[0] = 0;
        return FALSE;
    }
    return TRUE;
}

// ------------------------------------------------------------------- time

FTIME UTIL_ftime(void)
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    return (FTIME)tv.tv_sec + (FTIME)tv.tv_usec / 1e6;
}

void UTIL_fsleep(double seconds)
{
    // Written as a negation so that NaN is turned away along with zero and negative values.
    if (!(seconds > 0))
        return;
    // The cap keeps the conversion to time_t within range, also for infinity.
    if (seconds > 1e9)
        seconds = 1e9;
    struct timespec ts;
    ts.tv_sec = (time_t)seconds;
    ts.tv_nsec = (long)((seconds - (double)ts.tv_sec) * 1e9);
    if (ts.tv_nsec > 999999999)
        ts.tv_nsec = 999999999;
    // The sleep is not resumed after a signal, so it can end early and an exit signal is noticed
    // promptly.
    nanosleep(&ts, NULL);
}

void UTIL_sched_yield(void)
{
    struct timespec ts = {0, 1};
    nanosleep(&ts, NULL);
}

FTIME UTIL_timegm(struct tm *tm)
{
    // timegm reads the fields as UTC whatever the local zone is, and normalises the caller's
    // struct in place.
    return (FTIME)timegm(tm);
}

namespace {

// Only four-digit years keep the texts' fixed width; a sign or a fifth
// digit would overrun the caller's buffer or read back as another time.
bool printable_year(const struct tm &tm)
{
    long year = (long)tm.tm_year + 1900;
    return year >= 0 && year <= 9999;
}

} // namespace

void UTIL_time2string(time_t t, char *out)
{
    struct tm tm;
    // -1 is the error value of UTIL_string2time, so it prints as INVALID even though it is also
    // the last second of 1969.
    if (t == (time_t)-1 || !gmtime_r(&t, &tm) || !printable_year(tm)) {
        strcpy(out, "INVALID");
        return;
    }
    char tmp[80];
    snprintf(tmp, sizeof tmp, "%04d%02d%02d_%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
    strcpy(out, tmp);
}

void UTIL_ftime2string(FTIME t, char *out)
{
    struct tm tm;
    // Rounding down, not toward zero, keeps the fraction non-negative before 1970: -0.5 is second
    // -1 plus 500 ms. The size limit below keeps the cast to time_t in range.
    double whole = std::floor(t);
    if (t == -1.0 || !std::isfinite(t) || std::fabs(whole) > 1e15) {
        strcpy(out, "INVALID");
        return;
    }
    time_t s = (time_t)whole;
    if (!gmtime_r(&s, &tm) || !printable_year(tm)) {
        strcpy(out, "INVALID");
        return;
    }
    // Half a microsecond of slack, so that a time read back from this text
    // prints the same milliseconds despite the rounding of the double.
    int ms = (int)std::floor((t - whole) * 1000.0 + 5e-4);
    // The slack can lift a fraction such as 0.9999999 to 1000, which would spill into the
    // fixed-width field; it is held at 999 instead of carrying into the seconds.
    if (ms > 999)
        ms = 999;
    char tmp[80];
    // Four digits for the milliseconds give the constant 0 before them: 1.25 prints as
    // "19700101_0000010250".
    snprintf(tmp, sizeof tmp, "%04d%02d%02d_%02d%02d%02d%04d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec, ms);
    strcpy(out, tmp);
}

namespace {

// n decimal digits at s; -1 when one is missing.
int digits(const char *s, int n)
{
    int v = 0;
    for (int i = 0; i < n; i++) {
        // A terminating NUL is not a digit either, so the scan stops there and does not read past
        // a short string.
        if (s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

bool parse_stamp(const char *s, struct tm *tm)
{
    // Fifteen characters must exist before any fixed position is read. Text after them is ignored
    // here, which lets both time formats share this parser.
    if (!s || strnlen(s, 15) < 15 || s[8] != '_')
        return false;
    int y = digits(s, 4), mo = digits(s + 4, 2), d = digits(s + 6, 2);
    int h = digits(s + 9, 2), mi = digits(s + 11, 2), se = digits(s + 13, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || se < 0)
        return false;
    // Only digits are checked, not calendar ranges. The callers' timegm normalises what is out of
    // range, so "20240230_000000" becomes 1 March 2024.
    memset(tm, 0, sizeof *tm);
    tm->tm_year = y - 1900;
    tm->tm_mon = mo - 1;
    tm->tm_mday = d;
    tm->tm_hour = h;
    tm->tm_min = mi;
    tm->tm_sec = se;
    return true;
}

} // namespace

time_t UTIL_string2time(const char *s)
{
    struct tm tm;
    if (!parse_stamp(s, &tm))
        return (time_t)-1;
    return timegm(&tm);
}

FTIME UTIL_string2ftime(const char *s)
{
    struct tm tm;
    if (!parse_stamp(s, &tm) || strnlen(s, 19) < 19)
        return -1.0;
    // The four digits after the seconds are read as one millisecond count, so "0250" adds 0.25.
    int ms = digits(s + 15, 4);
    if (ms < 0)
        return -1.0;
    return (FTIME)timegm(&tm) + ms / 1000.0;
}

// Fractional UTC day of the year, counted from 1: 129600 s is noon on 2 January 1970 and gives
// 2.5. Zero, negative, non-finite or huge times give MVC.
double UTIL_fdoy(FTIME t)
{
    if (t == MVC || !std::isfinite(t) || t <= 0 || t > 1e15)
        return MVC;
    double whole = std::floor(t);
    time_t s = (time_t)whole;
    struct tm tm;
    if (!gmtime_r(&s, &tm))
        return MVC;
    return (tm.tm_yday + 1) + tm.tm_hour / 24.0 + tm.tm_min / 1440.0 + (tm.tm_sec + (t - whole)) / 86400.0;
}

// ------------------------------------------------------------------- text

namespace {

// Folds ASCII letters only, independent of the locale. The signed result makes bytes above 127
// sort below ASCII on every platform, whatever the signedness of plain char.
inline signed char fold(char c)
{
    if (c >= 'A' && c <= 'Z')
        c = (char)(c - 'A' + 'a');
    return (signed char)c;
}

inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

int UTIL_strcasecmp(const char *s1, const char *s2)
{
    while (*s1 && *s2) {
        signed char a = fold(*s1), b = fold(*s2);
        if (a != b)
            return a < b ? -1 : 1;
        s1++;
        s2++;
    }
    if (*s1)
        return -1;
    if (*s2)
        return 1;
    return 0;
}

// Matches by explicit lengths, so the star can recurse on suffixes without copying. A question
// mark takes exactly one character, and a backslash makes a following star or question mark
// literal; before anything else the backslash stands for itself.
BOOL UTIL_wildcard_match_int(const char *str, size_t sl, const char *pat, size_t pl)
{
    size_t i = 0, j = 0;
    while (i < sl && j < pl) {
        char c = pat[j];
        if (c == '\\' && j + 1 < pl && (pat[j + 1] == '*' || pat[j + 1] == '?')) {
            if (str[i] != pat[j + 1])
                return FALSE;
            i++;
            j += 2;
        } else if (c == '*') {
            // The remaining pattern is tried against ever longer suffixes of the string, shortest
            // first. As k stays above i, "a*c" matches "abc" but not "ac". Each star may recurse
            // again, so patterns with many stars can get expensive.
            const char *rest = pat + j + 1;
            size_t rl = pl - j - 1;
            if (rl == 0)
                return TRUE;
            // The star takes at least the current character.
            for (size_t k = sl - 1; k > i; k--)
                if (UTIL_wildcard_match_int(str + k, sl - k, rest, rl))
                    return TRUE;
            return FALSE;
        } else if (c == '?' || c == str[i]) {
            i++;
            j++;
        } else {
            return FALSE;
        }
    }
    // The string has run out, or the pattern has. Stars left at the end may match nothing, so
    // "abc*" accepts "abc".
    if (j < pl && pat[j] == '*' && (j == 0 || pat[j - 1] != '\\')) {
        while (j < pl && pat[j] == '*')
            j++;
        if (j == pl)
            return TRUE;
    }
    return i == sl && j == pl;
}

BOOL UTIL_wildcard_match(const char *string, const char *test)
{
    if (!string || !test)
        return FALSE;
    return UTIL_wildcard_match_int(string, strlen(string), test, strlen(test));
}

void UTIL_strip_lead_trail_space(char *s)
{
    if (!s)
        return;
    size_t start = 0;
    while (s[start] && is_space(s[start]))
        start++;
    size_t len = strlen(s + start);
    while (len > 0 && is_space(s[start + len - 1]))
        len--;
    // Source and destination overlap, hence memmove. A string of blanks has len 0 here and becomes
    // empty.
    memmove(s, s + start, len);
    s[len] = 0;
}

void UTIL_strncpynt(char *dst, const char *src, size_t dst_size)
{
    if (dst_size == 0)
        return;
    // strncpy fills the rest of the buffer with zeros but adds no terminator when src is too long;
    // the next line guarantees one. A null src yields an empty string.
    strncpy(dst, src ? src : "", dst_size);
    dst[dst_size - 1] = 0;
}

void UTIL_replace_char(char *s, char oldc, char newc)
{
    for (; s && *s; s++)
        if (*s == oldc)
            *s = newc;
}

void UTIL_replace_char_once(char *s, char oldc, char newc)
{
    for (; s && *s; s++)
        if (*s == oldc) {
            *s = newc;
            return;
        }
}

// Compares raw bytes against n_match_against elements laid out ell_size bytes apart, so structs
// with padding match only if the padding agrees as well.
BOOL UTIL_match_any(const void *check, const void *match_against, size_t n_match_against, size_t ell_size)
{
    const BYTE *m = (const BYTE *)match_against;
    for (size_t i = 0; i < n_match_against; i++)
        if (memcmp(check, m + i * ell_size, ell_size) == 0)
            return TRUE;
    return FALSE;
}

namespace {

// Copies field number item, counted from 0, cutting it to fit sz_out. FALSE means bad arguments or
// too few fields; an empty field is still TRUE, so "a," has an empty field 1 but no field 2.
BOOL stringfield(const char *str, const char *toks, int item, char *out, size_t sz_out, bool consec)
{
    if (!str || !toks || !out || sz_out == 0 || item < 0)
        return FALSE;
    out[0] = 0;
    size_t nt = strlen(toks);
    auto sep = [&](char c) { return UTIL_match_any(&c, toks, nt, 1); };
    const char *p = str;
    int count = 0;
    while (count < item) {
        if (!*p)
            return FALSE;
        // In consec mode only the last separator of a run counts, and only if text follows. "a,,b"
        // then has "b" as field 1, and trailing separators open no field. Leading separators still
        // leave field 0 empty.
        if (sep(*p) && (!consec || (p[1] && !sep(p[1]))))
            count++;
        p++;
    }
    size_t n = 0;
    while (p[n] && !sep(p[n]) && n < sz_out - 1) {
        out[n] = p[n];
        n++;
    }
    out[n] = 0;
    return TRUE;
}

} // namespace

BOOL UTIL_stringfield(const char *str, const char *toks, int item, char *out, size_t sz_out)
{
    return stringfield(str, toks, item, out, sz_out, false);
}

BOOL UTIL_stringfield_consec(const char *str, const char *toks, int item, char *out, size_t sz_out)
{
    return stringfield(str, toks, item, out, sz_out, true);
}

// Evaluates fields as digits of a mixed number, the leftmost most significant: "1:30:15" with
// factor 60 gives (1 * 60 + 30) * 60 + 15 = 5415. A field that reads as MVC adds nothing but still
// scales the sum.
double UTIL_parse_delimited_inc(const char *str, const char *toks, double factor)
{
    double sum = 0;
    char field[64];
    for (int i = 0; UTIL_stringfield(str, toks, i, field, sizeof field); i++) {
        sum *= factor;
        double v = UTIL_atofv(field);
        if (v != MVC)
            sum += v;
    }
    return sum;
}

double UTIL_atofv(const char *s)
{
    if (!s)
        return 0;
    double v = strtod(s, NULL);
    return FINITE_OR_MVC(v);
}

BOOL UTIL_read_int(const char *s, long lo, long hi, long *out, const char **end)
{
    if (s == NULL)
        return FALSE;
    char *e = NULL;
    // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long v = strtol(s, &e, 10);
    if (e == s || errno == ERANGE || v < lo || v > hi)
        return FALSE;
    *out = v;
    if (end != NULL)
        *end = e;
    return TRUE;
}

const char *UTIL_hstrerror(int code)
{
    switch (code) {
    case 1:
        return "Unkown host";
    case 2:
        return "Host name lookup failure";
    case 3:
        return "Unknown server error";
    case 4:
        return "No address associated with name";
    default:
        return "Resolver internal error";
    }
}

// ------------------------------------------------------ numbers, buffers

void UTIL_shift_array(void *array, size_t total_size, long offset)
{
    BYTE *a = (BYTE *)array;
    if (!a || offset == 0)
        return;
    // Negating in size_t is well defined even for LONG_MIN, where negating the long would
    // overflow.
    size_t mag = offset < 0 ? (size_t)0 - (size_t)offset : (size_t)offset;
    if (mag >= total_size)
        return;
    // A negative offset moves the contents toward the start: with 10 bytes and -3, bytes 3 to 9
    // land on 0 to 6. Bytes 7 to 9 keep their old values, as nothing clears the vacated part.
    if (offset < 0)
        memmove(a, a + mag, total_size - mag);
    else
        memmove(a + mag, a, total_size - mag);
}

DWORD UTIL_roundup_p2(DWORD v)
{
    if (v >= 0x80000000u)
        return 0;
    // The result is strictly greater than v, so 4 gives 8 and 0 gives 2. The check above ensures
    // that p reaches at most 2^31 and cannot shift out to zero, which would loop forever.
    DWORD p = 2;
    while (p <= v)
        p <<= 1;
    return p;
}

BOOL UTIL_roundup_p2_size(size_t need, size_t *out)
{
    // The highest bit of size_t, the largest power of two it holds; a need below it always has an
    // answer.
    const size_t top = ~(~(size_t)0 >> 1);
    if (need >= top)
        return FALSE;
    size_t p = 2;
    while (p <= need)
        p <<= 1;
    *out = p;
    return TRUE;
}

// Brings val into the range by whole periods: with 0 to 360, 370 gives 10 and -10 gives 350. Both
// ends are returned unchanged, so 360 stays 360 while 720 becomes 0. max must be greater than min.
double UTIL_wrap(double val, double min, double max)
{
    if (val >= min && val <= max)
        return val;
    return val - std::floor((val - min) / (max - min)) * (max - min);
}

// Central difference: the slope at the middle point pts[1], for samples spaced h apart. h must not
// be zero.
double UTIL_df1_three(const double *pts, double h)
{
    return (pts[2] - pts[0]) / (2 * h);
}

// Five-point slope at pts[2], whose own weight is zero and which therefore does not appear.
double UTIL_df1_five(const double *pts, double h)
{
    return (pts[0] - 8 * pts[1] + 8 * pts[3] - pts[4]) / (12 * h);
}

double UTIL_df2_three(const double *pts, double h)
{
    return (pts[0] - 2 * pts[1] + pts[2]) / (h * h);
}

// ------------------------------------------------------------ descriptors

namespace {

bool probe_bad(int fd, bool for_write)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timespec zero = {0, 0};
    // Zero timeout, so this never waits. Testing one descriptor alone tells which of them causes
    // EBADF; other errors do not count as bad.
    int r = pselect(fd + 1, for_write ? NULL : &set, for_write ? &set : NULL, NULL, &zero, NULL);
    return r < 0 && errno == EBADF;
}

} // namespace

void UTIL_trim_select_badfd(fd_set *rx_fds, fd_set *tx_fds, int *max_fd)
{
    if (!max_fd || *max_fd == -1)
        return;
    // FD_ISSET beyond FD_SETSIZE would read outside the set.
    int top = *max_fd < FD_SETSIZE ? *max_fd : FD_SETSIZE - 1;
    int highest = -1;
    for (int fd = 0; fd <= top; fd++) {
        if (rx_fds && FD_ISSET(fd, rx_fds)) {
            if (probe_bad(fd, false)) {
                FD_CLR(fd, rx_fds);
                VAK_NOTE("WARNING: Pruned file %d from read list", fd);
            } else {
                highest = fd;
            }
        }
        if (tx_fds && FD_ISSET(fd, tx_fds)) {
            if (probe_bad(fd, true)) {
                FD_CLR(fd, tx_fds);
                VAK_NOTE("WARNING: Pruned file %d from write list", fd);
            } else {
                highest = fd;
            }
        }
    }
    // With nothing left in either set, highest is still -1, the value that makes a later call
    // return at once.
    if (highest != *max_fd) {
        VAK_NOTE("WARNING: Maxium file descriptor changed from %d to %d", *max_fd, highest);
        *max_fd = highest;
    }
}

BOOL UTIL_read_int(const char *s, int *out)
{
    long v;
    if (!UTIL_read_int(s, INT_MIN, INT_MAX, &v))
        return FALSE;
    *out = (int)v;
    return TRUE;
}

int UTIL_connect(int fh, const struct sockaddr *sa, socklen_t len)
{
    if (connect(fh, sa, len) == 0)
        return 0;
    // Each pass acts on the errno of the latest connect, so no call that changes errno may be put
    // between that connect and these tests.
    for (;;) {
        if (errno == EISCONN)
            return 0;
        if (errno != EINTR && errno != EINPROGRESS && errno != EALREADY)
            return -1;
        // A TCP connect goes on in the kernel after the signal.
        struct pollfd p = {fh, POLLOUT, 0};
        int r;
        while ((r = poll(&p, 1, -1)) < 0 && errno == EINTR) {
        }
        if (r < 0)
            return -1;
        int err = 0;
        socklen_t el = sizeof err;
        // Writability only says that the attempt has ended; SO_ERROR says how. It is moved into
        // errno so that callers see an ordinary connect failure.
        if (getsockopt(fh, SOL_SOCKET, SO_ERROR, &err, &el) != 0)
            return -1;
        if (err != 0) {
            errno = err;
            return -1;
        }
        struct sockaddr_storage peer;
        socklen_t pl = sizeof peer;
        if (getpeername(fh, (struct sockaddr *)&peer, &pl) == 0)
            return 0;
        if (errno != ENOTCONN)
            return -1;
        // A local socket's is dropped instead: ask again.
        if (connect(fh, sa, len) == 0)
            return 0;
    }
}

BOOL UTIL_write_all(int fd, const void *buf, size_t n)
{
    const char *p = (const char *)buf;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return FALSE;
        // A write may take only part of the buffer, so the rest is offered again. After a failure,
        // part of the data may already be out.
        p += w;
        n -= (size_t)w;
    }
    return TRUE;
}

BOOL UTIL_wake_pipe_open(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        VAK_SYSCALL_FAILED("pipe2(wake_fds, O_CLOEXEC | O_NONBLOCK)");
        fds[0] = fds[1] = -1;
        return FALSE;
    }
    // Only the read end is handed to select, so only it must fit an fd_set.
    if (fds[0] >= FD_SETSIZE) {
        VAK_NOTE("Wake-up pipe %d is beyond the select limit (%d), refused", fds[0], FD_SETSIZE);
        UTIL_wake_pipe_close(fds);
        return FALSE;
    }
    return TRUE;
}

void UTIL_wake_pipe_signal(const int fds[2])
{
    if (fds[1] == -1)
        return;
    // A full pipe already holds a wake-up.
    ssize_t r = write(fds[1], "w", 1);
    (void)r;
}

void UTIL_wake_pipe_drain(const int fds[2])
{
    char buf[64];
    // The non-blocking read fails once the pipe is empty, which ends the loop. Any number of
    // pending wake-ups thus collapse into one.
    while (fds[0] != -1 && read(fds[0], buf, sizeof buf) > 0) {
    }
}

void UTIL_wake_pipe_close(int fds[2])
{
    for (int i = 0; i < 2; i++) {
        if (fds[i] != -1)
            close(fds[i]);
        // Marking the end as closed makes a second close harmless and turns later signal and drain
        // calls into no-ops.
        fds[i] = -1;
    }
}
