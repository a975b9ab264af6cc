/*
 * Checks the general helpers: text matching and splitting, number parsing, time strings, path
 * building, descriptor sets, and blocking calls that signals interrupt. Most tests walk a table of
 * inputs and expected results, where the edge rows fix the rules a caller may rely on. The last
 * test is built differently: FullListener or a full pipe makes a call block, and under_alarms
 * interrupts it repeatedly before another thread lets it go on.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "stderr_capture.h"
#include "util.h"
#include "vakmsg.h"
#include "wait_until.h"

TEST(UtilText, CaseInsensitiveOrderPutsLongerNameFirst)
{
    struct Case {
        const char *a, *b;
        int want;
    };
    // Only the sign matters, given as -1, 0 or 1. When one name is the beginning of the other, the
    // longer sorts first, against the habit of strcasecmp. Letters compare in lower case: '['
    // (0x5B) lies before 'a' (0x61) but would lie after 'A' (0x41). The byte 0x80 sorts before
    // 'a', as a negative signed char does.
    const Case cases[] = {
        {"ABC", "abc", 0},  {"abc", "ab", -1},   {"ab", "abc", 1},   {"abd", "ABC", 1},
        {"", "", 0},        {"a", "", -1},       {"", "a", 1},       {"Zeta", "alpha", 1},
        {"a_b", "aZb", -1}, {"\x80x", "ax", -1}, {"[", "a", -1},     {"[", "A", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UTIL_strcasecmp(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(UtilText, WildcardMatch)
{
    struct Case {
        const char *str, *pat;
        BOOL want;
    };
    // A star at the end of the pattern also matches nothing, but elsewhere it needs at least one
    // character: "ac" fails "a*c", and "a**b" needs two characters in between. A question mark
    // stands for exactly one. A backslash makes a following star or question mark literal; before
    // another character it stands for itself.
    const Case cases[] = {
        {"", "*", TRUE},       {"anything", "*", TRUE}, {"a", "a*", TRUE},      {"abc", "a*", TRUE},
        {"abc", "a*c", TRUE},  {"abbc", "a*c", TRUE},   {"ac", "a*c", FALSE},   {"ab", "*b", TRUE},
        {"b", "*b", FALSE},    {"axb", "a**b", FALSE},  {"axyb", "a**b", TRUE}, {"abc", "a?c", TRUE},
        {"ac", "a?c", FALSE},  {"abbc", "a?c", FALSE},  {"a*", "a\\*", TRUE},   {"ab", "a\\*", FALSE},
        {"a", "a\\*", FALSE},  {"", "", TRUE},          {"a", "", FALSE},       {"abc", "?b?", TRUE},
        {"ab", "?", FALSE},    {"a?", "a\\?", TRUE},    {"ax", "a\\?", FALSE},  {"ABC", "abc", FALSE},
        {"a\\b", "a\\b", TRUE}, {"neph_avg", "neph*", TRUE}, {"abc", "abc**", TRUE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UTIL_wildcard_match(c.str, c.pat), c.want) << "'" << c.str << "' against '" << c.pat << "'";
}

TEST(UtilText, FieldSplitting)
{
    struct Case {
        bool consec;
        const char *str, *toks;
        int item;
        BOOL ok;
        const char *want;
    };
    // The plain form ends a field at every separator, so "a,,b" has an empty item 1 and "a," an
    // empty last item. The consec form treats a run of separators as one: " 12  34" has an empty
    // item 0 for the leading blank, then 12 and 34, and a trailing blank adds no item.
    const Case cases[] = {
        {false, "a,,b", ",", 0, TRUE, "a"},     {false, "a,,b", ",", 1, TRUE, ""},
        {false, "a,,b", ",", 2, TRUE, "b"},     {false, "a,,b", ",", 3, FALSE, ""},
        {false, "a,", ",", 1, TRUE, ""},        {false, "a,", ",", 2, FALSE, ""},
        {false, "", ",", 0, TRUE, ""},          {false, "x;y:z", ",;:", 2, TRUE, "z"},
        {false, "abcdefgh", ",", 0, TRUE, "abc"}, // cut to the output size
        {true, " 12  34", " ", 0, TRUE, ""},    {true, " 12  34", " ", 1, TRUE, "12"},
        {true, " 12  34", " ", 2, TRUE, "34"},  {true, " 12  34", " ", 3, FALSE, ""},
        {true, "a b ", " ", 1, TRUE, "b"},      {true, "a b ", " ", 2, FALSE, ""},
        {true, "a\t \tb", " \t", 1, TRUE, "b"},
    };
    for (const Case &c : cases) {
        // Starts with text in it, so the rows that expect FALSE and "" prove that a failed lookup
        // empties the output. Four bytes hold three characters and the terminator, which cuts
        // "abcdefgh" to "abc".
        char out[4] = "zz";
        BOOL ok = c.consec ? UTIL_stringfield_consec(c.str, c.toks, c.item, out, sizeof out)
                           : UTIL_stringfield(c.str, c.toks, c.item, out, sizeof out);
        EXPECT_EQ(ok, c.ok) << "'" << c.str << "' item " << c.item << (c.consec ? " consec" : "");
        EXPECT_STREQ(out, c.want) << "'" << c.str << "' item " << c.item << (c.consec ? " consec" : "");
    }
}

TEST(UtilText, StripReplaceCopy)
{
    // Blanks inside the text stay. Text made of blanks only becomes empty, and tabs, line ends,
    // vertical tabs and form feeds count as blanks.
    const char *strip[][2] = {{"  a b  ", "a b"}, {"a  ", "a"}, {" ", ""}, {"", ""}, {"\t\r\nx\v\f", "x"}};
    for (auto &c : strip) {
        char buf[32];
        strcpy(buf, c[0]);
        UTIL_strip_lead_trail_space(buf);
        EXPECT_STREQ(buf, c[1]) << "'" << c[0] << "'";
    }

    char buf[8];
    memset(buf, 'x', sizeof buf);
    UTIL_strncpynt(buf, "ab", sizeof buf);
    EXPECT_STREQ(buf, "ab");
    // The buffer was filled with x, so a zero here shows that the last byte is cleared even when
    // the text is short.
    EXPECT_EQ(buf[7], 0);
    UTIL_strncpynt(buf, "abcdefghij", sizeof buf);
    EXPECT_STREQ(buf, "abcdefg");

    char r[] = "a.b.c";
    // Only the first dot changes; the next call then replaces the one that is left.
    UTIL_replace_char_once(r, '.', ',');
    EXPECT_STREQ(r, "a,b.c");
    UTIL_replace_char(r, '.', ',');
    EXPECT_STREQ(r, "a,b,c");

    const int set[] = {3, 7, 9};
    int seven = 7, eight = 8;
    // The set is passed as a count of elements and the size of one element, not as a length in
    // bytes.
    EXPECT_TRUE(UTIL_match_any(&seven, set, 3, sizeof(int)));
    EXPECT_FALSE(UTIL_match_any(&eight, set, 3, sizeof(int)));

    EXPECT_STREQ(UTIL_hstrerror(1), "Unkown host");
    EXPECT_STREQ(UTIL_hstrerror(2), "Host name lookup failure");
    EXPECT_STREQ(UTIL_hstrerror(3), "Unknown server error");
    EXPECT_STREQ(UTIL_hstrerror(4), "No address associated with name");
    EXPECT_STREQ(UTIL_hstrerror(99), "Resolver internal error");
}

TEST(UtilNumbers, DurationsAndNumbersFromText)
{
    struct Case {
        const char *s;
        double want;
    };
    // Each further part multiplies what came before by 60. Parts that are no finite number count
    // as 0 but keep their place: "1:xx:30" is (1*60 + 0)*60 + 30 = 3630.
    const Case durations[] = {{"90", 90},        {"1:30", 90},     {"0:01:30", 90}, {"1:00:00", 3600},
                              {"1:xx:30", 3630}, {"inf:30", 30},   {"", 0},         {"2:nan", 120}};
    for (const Case &c : durations)
        EXPECT_DOUBLE_EQ(UTIL_parse_delimited_inc(c.s, ":", 60), c.want) << c.s;

    // Text behind a number is ignored and text without a number gives 0. Whatever is not finite,
    // including an overflow such as 1e999, becomes the missing value MVC.
    const Case numbers[] = {{"1.5e3x", 1500}, {"abc", 0}, {"inf", MVC}, {"nan", MVC}, {"1e999", MVC}, {" -2", -2}};
    for (const Case &c : numbers)
        EXPECT_EQ(UTIL_atofv(c.s), c.want) << c.s;

    // The upper bound belongs to the range, so 360 stays and does not become 0. Several turns come
    // off at once: 725 - 2*360 = 5.
    const double wrap[][2] = {{370, 10}, {360, 360}, {-10, 350}, {0, 0}, {725, 5}};
    for (auto &w : wrap)
        EXPECT_DOUBLE_EQ(UTIL_wrap(w[0], 0, 360), w[1]) << w[0];

    // Squares of 0 to 4, whose first derivative at 2 is 4 and whose second is 2. The three point
    // forms get a pointer to the first of their points: pts + 1 covers 1, 4, 9, and (9 - 1) / 2 =
    // 4. The second derivative uses 0, 1, 4: 0 - 2*1 + 4 = 2.
    const double pts[] = {0, 1, 4, 9, 16};
    EXPECT_DOUBLE_EQ(UTIL_df1_three(pts + 1, 1), 4);
    EXPECT_DOUBLE_EQ(UTIL_df1_five(pts, 1), 4);
    EXPECT_DOUBLE_EQ(UTIL_df2_three(pts, 1), 2);
}

// An integer that does not fit the caller's range (or a long) is refused,
// never read as the number it wraps to.
TEST(UtilNumbers, IntegersWithinARange)
{
    struct Case {
        const char *s;
        long lo, hi;
        bool ok;
        long want;
        const char *rest;
    };
    const Case cases[] = {
        {"42", 0, INT_MAX, true, 42, ""},
        {"  -7,3", INT_MIN, INT_MAX, true, -7, ",3"},
        {"+5 s", 0, 9, true, 5, " s"},
        {"2147483647", INT_MIN, INT_MAX, true, INT_MAX, ""},
        {"2147483648", INT_MIN, INT_MAX, false, 0, nullptr},
        {"4294967297", INT_MIN, INT_MAX, false, 0, nullptr},  // 1 as an int
        {"4294967796", 0, INT_MAX, false, 0, nullptr},        // 500 as an int
        {"-2147483649", INT_MIN, INT_MAX, false, 0, nullptr},
        {"99999999999999999999", LONG_MIN, LONG_MAX, false, 0, nullptr},
        {"-1", 0, INT_MAX, false, 0, nullptr},
        {"13", 1, 12, false, 0, nullptr},
        {"", INT_MIN, INT_MAX, false, 0, nullptr},
        {"x1", INT_MIN, INT_MAX, false, 0, nullptr},
        {"-", INT_MIN, INT_MAX, false, 0, nullptr},
    };
    for (const Case &c : cases) {
        // A marker value: a refused text must leave the caller's variable alone, which the else
        // branch checks.
        long v = -99;
        const char *end = nullptr;
        ASSERT_EQ(UTIL_read_int(c.s, c.lo, c.hi, &v, &end), c.ok) << c.s;
        if (c.ok) {
            EXPECT_EQ(v, c.want) << c.s;
            // The end pointer stops right behind the last digit, so a caller can go on parsing a
            // list such as "-7,3".
            EXPECT_STREQ(end, c.rest) << c.s;
        } else {
            EXPECT_EQ(v, -99) << c.s;
        }
    }
    // A null text is refused like an unreadable one, and the end pointer may be left out.
    long v = 0;
    EXPECT_FALSE(UTIL_read_int(nullptr, 0, 1, &v));
}

TEST(UtilNumbers, PowerOfTwoSizesNeverWrap)
{
    // The result is larger than the argument even when that is a power of two already: 4 gives 8.
    // Zero gives 2, the smallest result. From 0x80000000 up no larger power fits 32 bits, and 0
    // reports that.
    const DWORD cases[][2] = {{0, 2},          {1, 2},          {2, 4},          {3, 4},
                              {4, 8},          {5, 8},          {8, 16},         {1023, 1024},
                              {1024, 2048},    {0x7FFFFFFF, 0x80000000u},       {0x80000000u, 0},
                              {0xFFFFFFFFu, 0}};
    for (auto &c : cases)
        EXPECT_EQ(UTIL_roundup_p2(c[0]), c[1]) << c[0];

    size_t out = 0;
    // The size_t form reports failure by its return value instead of a 0 result. 5 << 32 lies
    // beyond 32 bits, so a computation cut to a DWORD would show here.
    EXPECT_TRUE(UTIL_roundup_p2_size((size_t)5 << 32, &out));
    EXPECT_EQ(out, (size_t)8 << 32);
    EXPECT_TRUE(UTIL_roundup_p2_size(0, &out));
    EXPECT_EQ(out, 2u);
    EXPECT_FALSE(UTIL_roundup_p2_size(SIZE_MAX / 2 + 1, &out));
    EXPECT_FALSE(UTIL_roundup_p2_size(SIZE_MAX, &out));
    // The largest argument that still works: the next power of two is the top bit of size_t.
    EXPECT_TRUE(UTIL_roundup_p2_size(SIZE_MAX / 2, &out));
    EXPECT_EQ(out, SIZE_MAX / 2 + 1);
}

TEST(UtilNumbers, ShiftArray)
{
    struct Case {
        long off;
        const char *want;
    };
    // The bytes a shift does not reach keep their old contents.
    const Case cases[] = {{-2, "cdefef"}, {2, "ababcd"}, {0, "abcdef"}, {-6, "abcdef"}, {7, "abcdef"}};
    for (const Case &c : cases) {
        char a[] = "abcdef";
        UTIL_shift_array(a, 6, c.off);
        EXPECT_STREQ(a, c.want) << c.off;
    }
}

TEST(UtilTime, StringsOfTimes)
{
    // The longest form, date, underscore, time and four fraction digits, has 19 characters and a
    // terminator.
    char b[20];
    UTIL_time2string(-1, b);
    EXPECT_STREQ(b, "INVALID");
    UTIL_time2string(0, b);
    EXPECT_STREQ(b, "19700101_000000");
    UTIL_time2string(1700000000, b);
    EXPECT_STREQ(b, "20231114_221320");
    UTIL_ftime2string(-1.0, b);
    EXPECT_STREQ(b, "INVALID");
    UTIL_ftime2string(0.5, b);
    EXPECT_STREQ(b, "19700101_0000000500");
    // Fractions are cut to milliseconds and not rounded up, since .9999 would otherwise carry into
    // the next second.
    UTIL_ftime2string(1700000000.9999, b);
    EXPECT_STREQ(b, "20231114_2213200999");

    // Only four-digit years print; a signed or five-digit year would read
    // back as another time or overrun the buffer.
    struct Edge {
        double t;
        const char *whole, *fraction;
    };
    const Edge edges[] = {
        {-62167219200.0, "00000101_000000", "00000101_0000000000"},  // first second of year 0
        {-62167219201.0, "INVALID", "INVALID"},                       // year -1, once "-0011231_235959"
        {-62798371200.0, "INVALID", "INVALID"},                       // year -20, once "-0200101_000000"
        {-125000000000.0, "INVALID", "INVALID"},                      // year -1992
        {253402300799.0, "99991231_235959", "99991231_2359590000"},  // last second of year 9999
        {253402300800.0, "INVALID", "INVALID"},                       // year 10000
        {-2.0, "19691231_235958", "19691231_2359580000"},
    };
    for (const Edge &e : edges) {
        char w[20], f[20];
        UTIL_time2string((time_t)e.t, w);
        UTIL_ftime2string(e.t, f);
        EXPECT_STREQ(w, e.whole) << e.t;
        EXPECT_STREQ(f, e.fraction) << e.t;
    }

    EXPECT_EQ(UTIL_string2time("20231114_221320"), 1700000000);
    // Malformed text gives -1, the same value that prints as INVALID.
    EXPECT_EQ(UTIL_string2time("2023111"), (time_t)-1);
    EXPECT_EQ(UTIL_string2time("20231114-221320"), (time_t)-1);
    EXPECT_DOUBLE_EQ(UTIL_string2ftime("19700101_0000000500"), 0.5);
    // The fractional reader insists on the four extra digits and does not accept the whole second
    // form.
    EXPECT_EQ(UTIL_string2ftime("20231114_221320"), -1.0);

    // Milliseconds survive the round trip at present-day magnitudes.
    for (int ms = 0; ms < 1000; ms += 7) {
        // A double near 1.7e9 moves in steps of about 2.4e-7 and cannot hold most milliseconds
        // exactly. A value stored slightly low would lose a millisecond if the writer simply cut
        // it off.
        char s[20];
        snprintf(s, sizeof s, "20240229_235959%04d", ms);
        UTIL_ftime2string(UTIL_string2ftime(s), b);
        EXPECT_STREQ(b, s);
    }

    // tm_year counts from 1900 and tm_mon from 0, so the zeroed month is January and the result is
    // the first second of 2000.
    struct tm tm = {};
    tm.tm_year = 2000 - 1900;
    tm.tm_mday = 1;
    EXPECT_EQ(UTIL_timegm(&tm), 946684800.0);

    EXPECT_EQ(UTIL_fdoy(MVC), MVC);
    // Time 0 counts as missing here and not as the first day of 1970.
    EXPECT_EQ(UTIL_fdoy(0), MVC);
    EXPECT_DOUBLE_EQ(UTIL_fdoy(946684800.0), 1.0);
    // The day of year starts at 1. 31 days into the year is day 32, 43200 s add half a day, and
    // the quarter second must not be lost.
    EXPECT_DOUBLE_EQ(UTIL_fdoy(946684800.0 + 86400 * 31 + 43200 + 0.25), 32.5 + 0.25 / 86400);

    FTIME before = UTIL_ftime();
    UTIL_fsleep(0.02);
    // Asks for 5 ms less than the sleep, to leave room for clock granularity.
    EXPECT_GE(UTIL_ftime() - before, 0.015);
}

TEST(UtilPaths, MakeRelativeAgainstBaseAndRefusesTruncation)
{
    struct Case {
        const char *vak2; // null: unset
        const char *in;
        size_t sz;
        BOOL ok;
        const char *want;
    };
    // An unset or empty VAK2 makes the root directory the base, and an absolute path ignores the
    // base. "/home/st/etc/vak.conf" has 21 characters, so size 22 just holds it with its
    // terminator, while 21 must fail with an empty result and not a shortened path.
    const Case cases[] = {
        {nullptr, "etc/vak.conf", 64, TRUE, "/etc/vak.conf"},
        {"", "etc/vak.conf", 64, TRUE, "/etc/vak.conf"},
        {"/home/st", "etc/vak.conf", 64, TRUE, "/home/st/etc/vak.conf"},
        {"/home/st", "/abs/file", 64, TRUE, "/abs/file"},
        {"/home/st", "etc/vak.conf", 22, TRUE, "/home/st/etc/vak.conf"},
        {"/home/st", "etc/vak.conf", 21, FALSE, ""},
        {"/a/very/long/base/directory/from/outside", "x", 16, FALSE, ""},
        {nullptr, "/abs/file", 9, FALSE, ""},
    };
    for (const Case &c : cases) {
        if (c.vak2)
            setenv("VAK2", c.vak2, 1);
        else
            unsetenv("VAK2");
        // Larger than any size in the table and filled with x, so the byte just behind the given
        // size can serve as a guard.
        char out[80];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(UTIL_make_relative(c.in, out, c.sz), c.ok) << c.in << " sz " << c.sz;
        EXPECT_STREQ(out, c.want) << c.in << " sz " << c.sz;
        EXPECT_EQ(out[c.sz], 'x') << "wrote past the given size";
    }
    unsetenv("VAK2");
}

TEST(UtilDescriptors, PrunesClosedDescriptors)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Far above anything the capture opens, so that its pipe cannot reuse it.
    int dead = fcntl(p[1], F_DUPFD, 500);
    ASSERT_GE(dead, 500);
    // From here the number is unused, but it stays in both sets and is the highest one, so pruning
    // has to lower max_fd as well.
    close(dead);
    fd_set rx, tx;
    FD_ZERO(&rx);
    FD_ZERO(&tx);
    FD_SET(p[0], &rx);
    FD_SET(dead, &rx);
    FD_SET(p[1], &tx);
    FD_SET(dead, &tx);
    int max_fd = dead;
    std::string err = capture_stderr([&] { UTIL_trim_select_badfd(&rx, &tx, &max_fd); });
    EXPECT_FALSE(FD_ISSET(dead, &rx));
    EXPECT_FALSE(FD_ISSET(dead, &tx));
    EXPECT_TRUE(FD_ISSET(p[0], &rx));
    EXPECT_TRUE(FD_ISSET(p[1], &tx));
    EXPECT_EQ(max_fd, p[1] > p[0] ? p[1] : p[0]);
    std::string d = std::to_string(dead);
    EXPECT_NE(err.find("WARNING: Pruned file " + d + " from read list (util.cpp:"), std::string::npos) << err;
    EXPECT_NE(err.find("WARNING: Pruned file " + d + " from write list (util.cpp:"), std::string::npos) << err;
    EXPECT_NE(err.find("WARNING: Maxium file descriptor changed from " + d + " to " + std::to_string(max_fd)),
              std::string::npos)
        << err;

    // With the dead descriptor gone, a second pass finds nothing and stays silent.
    err = capture_stderr([&] { UTIL_trim_select_badfd(&rx, &tx, &max_fd); });
    EXPECT_EQ(err, "");
    close(p[0]);
    close(p[1]);
}

namespace {

// Raised in a signal handler and read by another thread, hence atomic.
std::atomic<int> g_alarms{0};

void count_alarm(int)
{
    g_alarms++;
}

// A blocking call under a stream of SIGALRM from a handler without
// SA_RESTART: what blocks it is released only after three signals have
// been taken while it waits. The signals reach this thread alone.
template <class Release, class Call> void under_alarms(Release &&release, Call &&call)
{
    struct sigaction sa, old_sa;
    // The cleared structure leaves sa_flags at 0, so without SA_RESTART an interrupted call can
    // come back with EINTR.
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = count_alarm;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old_sa), 0);
    sigset_t alrm, old_mask;
    sigemptyset(&alrm);
    sigaddset(&alrm, SIGALRM);
    // A new thread inherits the signal mask. Blocking SIGALRM before the releaser starts, and
    // restoring the mask only afterwards, leaves this thread to take the signals.
    pthread_sigmask(SIG_BLOCK, &alrm, &old_mask);
    std::atomic<bool> stop{false};
    g_alarms = 0;
    std::thread releaser([&] {
        vaktest::wait_until([] { return g_alarms >= 3; });
        // Releases again about every 10 ms until the call has returned, because one release may
        // come too early or free too little.
        while (!stop) {
            release();
            vaktest::wait_until([&] { return stop.load(); }, 0.01);
        }
    });
    pthread_sigmask(SIG_SETMASK, &old_mask, NULL);
    // 10000 microseconds to the first signal and between later ones, so three signals take about
    // 30 ms.
    struct itimerval every = {{0, 10000}, {0, 10000}}, off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &every, NULL);
    call();
    // The timer has to stop before the old handler returns below; a late SIGALRM under the default
    // action would end the process.
    setitimer(ITIMER_REAL, &off, NULL);
    stop = true;
    releaser.join();
    sigaction(SIGALRM, &old_sa, NULL);
    EXPECT_GE(g_alarms.load(), 3);
}

// A listener whose backlog is full: one connection waits unaccepted, so
// the next connect blocks until the listener accepts.
struct FullListener {
    int fd = -1, filler = -1;
    std::string path;
    // mkdtemp replaces the X characters in place, and the destructor later removes the directory
    // by this name.
    char dir[32] = "/tmp/vakconnXXXXXX";
    struct sockaddr_storage addr;
    socklen_t len = 0;

    bool open(int family)
    {
        // The port stays 0, so the kernel picks a free one and getsockname below writes the real
        // address back into addr for the clients.
        memset(&addr, 0, sizeof addr);
        if (family == AF_INET) {
            struct sockaddr_in *in = (struct sockaddr_in *)&addr;
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *in;
        } else {
            if (mkdtemp(dir) == NULL)
                return false;
            path = std::string(dir) + "/sock";
            struct sockaddr_un *un = (struct sockaddr_un *)&addr;
            un->sun_family = AF_UNIX;
            strcpy(un->sun_path, path.c_str());
            len = sizeof *un;
        }
        // Non-blocking, so that accept_all ends when no connection is waiting instead of hanging
        // the releasing thread.
        fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0 || bind(fd, (struct sockaddr *)&addr, len) != 0 || listen(fd, 0) != 0 ||
            getsockname(fd, (struct sockaddr *)&addr, &len) != 0)
            return false;
        // This connection is never used for data; it only takes up the place in the queue, and its
        // descriptor stays open until the destructor.
        filler = socket(family, SOCK_STREAM, 0);
        return filler >= 0 && connect(filler, (struct sockaddr *)&addr, len) == 0;
    }
    void accept_all()
    {
        int c;
        while ((c = accept(fd, NULL, NULL)) >= 0)
            close(c);
    }
    ~FullListener()
    {
        for (int f : {fd, filler})
            if (f >= 0)
                close(f);
        // The path is set only for a local socket. Its file has to go before rmdir, which removes
        // empty directories only.
        if (!path.empty()) {
            unlink(path.c_str());
            rmdir(dir);
        }
    }
};

} // namespace

// A signal during a blocking call is not its failure: connects (a loopback
// TCP one through the server link, a local socket's) and writes to a full
// pipe go on after it.
TEST(UtilInterrupted, BlockingCallsGoOnAfterASignal)
{
    {
        SCOPED_TRACE("server link over TCP");
        FullListener l;
        ASSERT_TRUE(l.open(AF_INET));
        char host[64];
        // The port is known only after open has read the bound address back, and it is stored in
        // network byte order.
        snprintf(host, sizeof host, "127.0.0.1:%d", ntohs(((struct sockaddr_in *)&l.addr)->sin_port));
        setenv("VAK2SERVER", host, 1);
        VAKMSG_link lnk;
        memset(&lnk, 0, sizeof lnk);
        VAKMSG_connect_params p;
        VAKMSG_init_params(&p);
        p.id_str = "TESTPROG";
        BOOL ok = FALSE;
        under_alarms([&] { l.accept_all(); }, [&] { ok = VAKMSG_multi_connect(&p, &lnk); });
        unsetenv("VAK2SERVER");
        EXPECT_TRUE(ok);
        VAKMSG_multi_destroy(&lnk);
    }
    {
        SCOPED_TRACE("local socket");
        FullListener l;
        ASSERT_TRUE(l.open(AF_UNIX));
        int fh = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fh, 0);
        int r = -1, err = 0;
        under_alarms([&] { l.accept_all(); }, [&] {
            r = UTIL_connect(fh, (struct sockaddr *)&l.addr, l.len);
            // Saved at once, because the timer and thread calls in under_alarms may change errno
            // before it is reported.
            err = errno;
        });
        EXPECT_EQ(r, 0) << strerror(err);
        close(fh);
    }
    {
        SCOPED_TRACE("full pipe");
        int fds[2];
        // Both ends start non-blocking, so the loop below fills the pipe and stops when a write is
        // refused.
        ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
        static char block[4096];
        while (write(fds[1], block, sizeof block) > 0) {
        }
        // Clears the flags of the write end only, so the tested write blocks. The read end stays
        // non-blocking, which lets the releasing loop end once the pipe is empty.
        fcntl(fds[1], F_SETFL, 0);
        BOOL ok = FALSE;
        under_alarms([&] {
            while (read(fds[0], block, sizeof block) > 0) {
            }
        }, [&] { ok = UTIL_write_all(fds[1], block, sizeof block); });
        EXPECT_TRUE(ok) << strerror(errno);
        close(fds[0]);
        close(fds[1]);
    }
}
