// The console's rules without a terminal: command line, root-menu order,
// labels, layout and hot keys, stored password forms, the display table,
// the tick, the debug lines and the configuration file's replacement.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conf.h"
#include "console.h"
#include "debugwin.h"
#include "display.h"
#include "frame.h"
#include "mainmenu.h"
#include "passwd.h"
#include "stderr_capture.h"

// A sanitizer build hands back null for an allocation too large, as the
// C library does, so that the failure path below can run there too.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

// The parser stops at the first word that is not an option, so the position of a word decides its
// meaning. In {"-c", "-h"} the -h is taken as the value of -c: conffile becomes "-h" and help
// stays false. A closing -c without a value leaves the file name empty.
TEST(ConsoleArgs, WordsFromTheFirst)
{
    struct Case {
        std::vector<const char *> argv;
        bool help;
        std::string conf, host;
    } cases[] = {
        {{}, false, "", ""},
        {{"-h"}, true, "", ""},
        {{"--help", "host"}, true, "", ""},
        {{"-c"}, false, "", ""},
        {{"-c", "f.conf"}, false, "f.conf", ""},
        {{"-c", "f.conf", "srv"}, false, "f.conf", "srv"},
        // The host ends the options.
        {{"srv", "-c", "f.conf"}, false, "", "srv"},
        {{"srv", "-h"}, false, "", "srv"},
        {{"-c", "-h"}, false, "-h", ""},
    };
    for (const Case &c : cases) {
        // The tables leave out the program's name. It is put in front here so that the words to
        // parse start at index 1; {"-c", "f.conf", "srv"} is passed with a count of 4.
        std::vector<const char *> argv = {"vak2.cursclient"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        CONSOLE_args a = CONSOLE_parse_args((int)argv.size(), argv.data());
        EXPECT_EQ((bool)a.help, c.help) << argv.size();
        EXPECT_EQ(a.conffile, c.conf);
        EXPECT_EQ(a.host, c.host);
    }
}

TEST(ConsoleArgs, ConfigurationPath)
{
    const char *argv[] = {"x"};
    CONSOLE_args a = CONSOLE_parse_args(1, argv);
    const char *home = getenv("HOME");
    // Copied before setenv runs, because the string getenv returned may be changed or moved by it.
    // After this line the pointer serves just to tell whether HOME was set at all.
    std::string saved = home ? home : "";
    setenv("HOME", "/home/op", 1);
    EXPECT_EQ(CONSOLE_conf_path(a), "/home/op/.vak2cursclient.conf");
    unsetenv("HOME");
    EXPECT_EQ(CONSOLE_conf_path(a), "./.vak2cursclient.conf");
    // A file named on the command line is returned as given, with no directory put in front, and
    // HOME is not needed for it: it is still unset here.
    a.conffile = "mine.conf";
    EXPECT_EQ(CONSOLE_conf_path(a), "mine.conf");
    if (home)
        setenv("HOME", saved.c_str(), 1);
}

// MAINMENU_init brings entries of its own, such as "Client options" and "Quit", so the expected
// lists hold more than a test adds. If it fails, the fatal assertion in SetUp keeps the test body
// from running. The cleanup after each test stops entries from reaching the next one.
class RootMenu : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(MAINMENU_init()); }
    void TearDown() override { MAINMENU_cleanup(); }
    static std::vector<std::string> labels()
    {
        std::vector<std::string> v;
        for (int i = 0; i < MAINMENU_count(); i++)
            v.push_back(MAINMENU_at(i)->name);
        return v;
    }
    // The argument given at registration is the address of a string, which must outlive the key
    // presses. Each opening appends one plus sign, so the string's length counts the openings.
    static void opened(void *p) { (*(std::string *)p) += "+"; }
};

// Entries are added out of order on purpose. The hot key sorts first and the label second: "Bypass
// Status" comes before "Messaging", both with key 1, although it was added later. A letter or
// digit key is shown before the label, while 0, 1, 200 and '#' give two blanks.
TEST_F(RootMenu, OrderAndLabels)
{
    MAINMENU_addentry('b', "Bee", NULL, NULL);
    MAINMENU_addentry('a', "Ay", NULL, NULL);
    MAINMENU_addentry(1, "Messaging", NULL, NULL);
    MAINMENU_addentry(1, "Bypass Status", NULL, NULL);
    MAINMENU_addentry('1', "One", NULL, NULL);
    MAINMENU_addentry('#', "Hash", NULL, NULL);
    // Where char is signed this becomes -56, which places the entry below the one with key 1.
    MAINMENU_addentry((char)200, "High", NULL, NULL);
    MAINMENU_addentry(0, "Online log entry", NULL, NULL);
    // A null label is accepted and leaves the key and its blank, "a ", which sorts ahead of "a
    // Ay".
    MAINMENU_addentry('a', NULL, NULL, NULL);
    std::vector<std::string> want = {
        "  Online log entry", "  Client options", "  Disk operations", "  Save configuration",
        // Compared as signed: 200 comes before 1.
        "  High", "  Bypass Status", "  Messaging", "  Hash", "1 One", "a ", "a Ay", "b Bee", "  Quit",
    };
    EXPECT_EQ(labels(), want);

    // The key, its blank and the 100 letters make 102 characters; the stored name keeps the first
    // 63.
    MAINMENU_entry *long_one = MAINMENU_addentry('z', std::string(100, 'x').c_str(), NULL, NULL);
    ASSERT_NE(long_one, nullptr);
    EXPECT_EQ(strlen(long_one->name), 63u);
    // Read while the entry still exists, since its pointer must not be followed after the
    // deletion. The loop then looks for this number among the entries that remain.
    DWORD uid = long_one->uid;
    MAINMENU_deleteentry(long_one);
    for (int i = 0; i < MAINMENU_count(); i++)
        EXPECT_NE(MAINMENU_at(i)->uid, uid);
}

TEST_F(RootMenu, HotKeys)
{
    // Two codings carry a hot key: 0x10000 plus the character for ALT, and the character with bit
    // 0x80 set for meta. So 0x80 | 'd' is 0xE4 and gives back 0x64. 0xFF would give 0x7F, which is
    // refused, and so are a plain 'd' and codes that fit neither form, such as 269. Case is kept
    // here; folding happens in MAINMENU_keypress.
    struct Case {
        int key, c;
    } cases[] = {
        {0x10000 + 'd', 'd'}, {0x10000 + 'D', 'D'}, {0x80 | 'd', 'd'}, {0x80 | 'D', 'D'}, {0xFE, 0x7E},
        {0xFF, -1},           {0x100FF, -1},        {'d', -1},         {269, -1},        {0x20001, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MAINMENU_hotkey_of(c.key), c.c) << std::hex << c.key;

    std::string big_d, k1, k2, small_e, big_e;
    MAINMENU_addentry('D', "Dee", opened, &big_d);
    MAINMENU_addentry('k', "Kay", opened, &k1);
    MAINMENU_addentry('k', "Kay too", opened, &k2);
    MAINMENU_addentry('e', "e", opened, &small_e);
    MAINMENU_addentry('E', "E", opened, &big_e);
    // No 'd': its capital opens, by ALT and by meta.
    EXPECT_TRUE(MAINMENU_keypress(0x10000 + 'd'));
    // The meta form reaches the same entry as the ALT form above, so the string has grown to two
    // plus signs.
    EXPECT_TRUE(MAINMENU_keypress(0x80 | 'd'));
    EXPECT_EQ(big_d, "++");
    // Both with one character open.
    EXPECT_TRUE(MAINMENU_keypress(0x10000 + 'K'));
    // The capital K was pressed while both entries use the small letter, so the case fallback
    // works in this direction too and opens all entries sharing the key.
    EXPECT_EQ(k1 + k2, "++");
    // An exact match wins over the other case.
    EXPECT_TRUE(MAINMENU_keypress(0x10000 + 'e'));
    // The bar separates the two strings: one opening for the small letter, none for the capital.
    EXPECT_EQ(small_e + "|" + big_e, "+|");
    EXPECT_FALSE(MAINMENU_keypress(0x10000 + 'q'));
    // Entries without a shown hot key have blanks at the start of their labels, but ALT with a
    // blank must not open them.
    EXPECT_FALSE(MAINMENU_keypress(0x10000 + ' '));
    EXPECT_FALSE(MAINMENU_keypress('k'));
}

// Every entry lands on the screen: the columns the buttons run into are
// the ones whose width counts (a button, a blank between columns, the two
// borders), and labels are cut when even that does not fit.
TEST(RootMenuLayout, RowsAndColumns)
{
    // The inputs are the number of entries, the widest label, and the screen's lines and columns.
    // Rows are halved, rounding up, while they exceed 0.8 of the lines: 33 entries on 40 lines
    // pass the limit of 32 and become 17 rows. If the columns then do not fit, fewer columns are
    // tried, and at last the width shrinks: 40 labels of 45 on 80 columns end as 22 rows and two
    // columns of 38.
    struct Case {
        int n, colw, lines, cols;
        int rows, columns, width;
    } cases[] = {
        // 40, 20, 10 rows: 0.8 x 24 exceeded twice; four columns of ten.
        {40, 10, 24, 80, 10, 4, 10},
        {4, 18, 40, 100, 4, 1, 18},
        {40, 19, 24, 80, 20, 2, 19}, // four columns of 20 and their gaps pass 80
        {40, 26, 24, 80, 20, 2, 26},
        {40, 30, 24, 80, 20, 2, 30},
        {33, 10, 40, 100, 17, 2, 10},
        {1, 5, 24, 80, 1, 1, 5},
        {40, 45, 24, 80, 22, 2, 38}, // as high as the screen allows, labels cut
        {10, 20, 8, 30, 6, 2, 13},
        {12, 63, 24, 40, 12, 1, 38},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " of " + std::to_string(c.colw) + " on " + std::to_string(c.cols) + "x" +
                     std::to_string(c.lines));
        int rows, columns, width;
        MAINMENU_layout(c.n, c.colw, c.lines, c.cols, &rows, &columns, &width);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(width, c.width);
        // A division rounded up, so that a partly filled last column counts: 33 entries in 17 rows
        // give (33 + 16) / 17 = 2.
        EXPECT_EQ(columns, (c.n + rows - 1) / rows) << "the columns the entries fill";
        // The columns need a blank between them and a border on both sides, which comes to one
        // extra per column plus one. Two columns of 38 take 2 x 39 + 1 = 79 of the 80.
        EXPECT_LE(columns * (width + 1) + 1, c.cols);
        // The two added rows are the top and bottom borders.
        EXPECT_LE(rows + 2, c.lines);
    }
}

TEST(Password, StoredForms)
{
    char fresh[512];
    ASSERT_TRUE(PASSWD_hash("pw", fresh, sizeof fresh));
    EXPECT_EQ(fresh[0], '$');
    char again[512];
    ASSERT_TRUE(PASSWD_hash("pw", again, sizeof again));
    EXPECT_STRNE(fresh, again); // a fresh salt each time
    std::string long_plain(70, 'p');
    // A stored value is first classified, then compared by the rule for its form. An empty one
    // matches nothing here, not even empty input; PASSWD_checkpass deals with that state. Of a
    // plain value the first 63 characters count, while the typed text is compared whole, so typing
    // all 70 fails. The stored hash typed as a password fails as well.
    struct Case {
        std::string stored;
        PASSWD_form form;
        std::string typed;
        bool ok;
    } cases[] = {
        {"", PASSWD_FORM_NONE, "", false},
        {"sesame", PASSWD_FORM_PLAIN, "sesame", true},
        {"sesame", PASSWD_FORM_PLAIN, "sesam", false},
        {"sesame", PASSWD_FORM_PLAIN, "sesame1", false},
        {"sesame", PASSWD_FORM_PLAIN, "", false},
        // Not a method the hash library knows: a plain value.
        {"$x$", PASSWD_FORM_PLAIN, "$x$", true},
        {"*0", PASSWD_FORM_PLAIN, "*0", true},
        {long_plain, PASSWD_FORM_PLAIN, long_plain.substr(0, 63), true},
        {long_plain, PASSWD_FORM_PLAIN, long_plain, false},
        {fresh, PASSWD_FORM_HASH, "pw", true},
        {fresh, PASSWD_FORM_HASH, "pW", false},
        {fresh, PASSWD_FORM_HASH, fresh, false},
        {"$6$salt$wZU8LXJfJJqoagopbB7RuK6JEotEMZ0CQDy0phpPAuLMYQFcmf6L6BdAbs/Q7w7o1qsZ9pFqFVY4yuUSWgaYt1",
         PASSWD_FORM_HASH, "x", true},
        // A hash that cannot be computed matches nothing.
        {"$2b$04$", PASSWD_FORM_HASH, "x", false},
        {"$2b$04$", PASSWD_FORM_HASH, "*0", false},
        {"$2b$04$", PASSWD_FORM_HASH, "$2b$04$", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PASSWD_form_of(c.stored.c_str()), c.form) << c.stored;
        // Typing "*0" against "$2b$04$" covers a trap: crypt can report failure with that very
        // string, and a bare comparison of its result with the typed text would let it through.
        EXPECT_EQ((bool)PASSWD_matches(c.stored.c_str(), c.typed.c_str()), c.ok) << c.stored << " / " << c.typed;
    }
}

TEST(Password, PlainIsHashedWhenSaved)
{
    // PASSWD_init takes the stored password from the global configuration, so the setting has to
    // be in place before it is called.
    g_conf = CONF_alloc();
    CONF_set(g_conf, "Settings;Password", "sesame");
    ASSERT_TRUE(PASSWD_init());
    EXPECT_EQ(PASSWD_form_of(PASSWD_stored()), PASSWD_FORM_PLAIN);
    // The value in use stays plain after loading; this call is what puts a hash of it into the
    // configuration.
    PASSWD_save_config();
    const char *saved = CONF_lookup(g_conf, "Settings;Password");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(PASSWD_form_of(saved), PASSWD_FORM_HASH);
    EXPECT_TRUE(PASSWD_matches(saved, "sesame"));
    // Emptied: no password, saved empty.
    ASSERT_TRUE(PASSWD_set(""));
    PASSWD_save_config();
    // Looked up afresh, as the setting has been written again since the earlier lookup. Both an
    // absent key and an empty value mean that no password is set.
    const char *none = CONF_lookup(g_conf, "Settings;Password");
    EXPECT_TRUE(none == NULL || *none == 0) << none;
    BOOL called = FALSE, granted = FALSE;
    // The callback is a lambda without captures that receives a single untyped pointer, so the
    // addresses of both results travel in one record.
    struct R {
        BOOL *c, *g;
    } r = {&called, &granted};
    PASSWD_checkpass(
        [](BOOL ok, void *p) {
            *((R *)p)->c = TRUE;
            *((R *)p)->g = ok;
        },
        &r);
    // With no password set the callback runs before PASSWD_checkpass returns, with TRUE. That is
    // why the record may live on the stack here.
    EXPECT_TRUE(called);
    EXPECT_TRUE(granted);
    PASSWD_cleanup();
    CONF_free(g_conf);
    g_conf = NULL;
}

// The table built into the program may hold fewer rows than the full list, but must keep its
// order. One index walks the list forward: when "caps" follows "ae33" it moves from 1 to 8. A row
// that comes too early, is unknown or appears twice runs the index to the end and fails.
TEST(DisplayTable, RowsInTheOrderOfTheFullList)
{
    static const char *const full[] = {
        "ae33", "aethalometer", "AGGREGATE", "AINALL", "ain_simple", "AVGSTATUS", "bestups", "brooks0254", "caps",
        "ccn", "velk3w", "PERSISTENT_COMMONSTATE", "cpc_3010", "cpc_3022", "cpc_3703", "cpc_3775", "cpc_3781",
        "cpc_3783", "cpc_bmi1710", "cpc_pulse", "cr1000", "CUTPOINTS", "ecoc", "PERSISTENT_ERRORDISP", "filter",
        "flask", "genericpid", "gps", "grimm", "PERSISTENT_HELP", "HUMIDOGRAPH", "hygrometer", "lasair",
        "PERSISTENT_LOGENTRY", "lovepid", "maap", "PERSISTENT_MESSAGE", "metar", "neph", "neph_passive",
        "nephM903", "neph_aurora3000", "neph_aurora4000", "ozonemon", "pax", "pils", "psap", "psap3", "pwd22",
        "rawdatarec", "PERSISTENT_SCRESULTS", "sems", "inst_skel", "tsitmf", "umac", "verticalprofile", "watlow",
        "z48", "zeno",
    };
    // Guards the literal 59 used as the bound below, should a name be added to the list or
    // removed.
    ASSERT_EQ(sizeof full / sizeof full[0], 59u);
    size_t at = 0;
    bool skel = false;
    for (int i = 0; i < g_n_display_decls; i++) {
        std::string t = g_display_decls[i].match_type;
        // The bound is tested before the element is read, so a name that is not found stops at 59
        // without reading past the list.
        while (at < 59 && t != full[at])
            at++;
        ASSERT_LT(at, 59u) << t << " is out of order or unknown";
        at++;
        ASSERT_NE(g_display_decls[i].dcl, nullptr);
        skel = skel || t == "inst_skel";
    }
    EXPECT_TRUE(skel);
}

void never(void *, DWORD, const void *)
{
    ADD_FAILURE() << "no password step after a failed allocation";
}

// The password step's record cannot be had: the line names the display's
// own source (here this file), where the step was asked for.
TEST(DisplayGate, AFailedAllocationNamesTheCallersSource)
{
    // Static, so that the lambda can name it without a capture. It is one byte long while the call
    // claims PTRDIFF_MAX, so the allocation must be refused before anything is copied from it.
    static const char data = 0;
    std::string err = capture_stderr([] { DISPLAY_inst_gate(7, never, &data, (size_t)PTRDIFF_MAX); });
    // The match ends at the colon, leaving the line number open so that edits to this source do
    // not break the test.
    EXPECT_NE(err.find("assertion failed (test_console_logic.cpp:"), std::string::npos) << err;
    EXPECT_NE(err.find("): (pd = malloc(sizeof(DWORD))) != NULL: "), std::string::npos) << err;
}

TEST(Tick, FollowsWallTimeNotPasses)
{
    g_tick = 1;
    // The due time belongs to the caller and carries the state from one call to the next. The loop
    // makes 101 calls over one second and the tick rises by 5, from 1 to 6.
    FTIME next = 1000.0;
    // A key held down: a pass every 10 ms for 1 s.
    for (int i = 0; i <= 100; i++)
        CONSOLE_advance_tick(1000.0 + i * 0.01, &next);
    EXPECT_EQ(g_tick, 1u + 5u);
    // A long pause: one step, not several.
    CONSOLE_advance_tick(1010.0, &next);
    EXPECT_EQ(g_tick, 7u);
    // The tick is global, so it is put back for tests that run later.
    g_tick = 1;
}

TEST(DebugLines, MessagesKeysAndRings)
{
    NETMSG_entry e = {(NETMSG_type)5, "MSG_SOME_THING", "", NULL};
    NETDSD_entry d = {NULL, 0, "NET_SOME_Thing", 0};
    VAKMSG_proc_msg pm;
    // Zeroing leaves the dsd and pds pointers null, and the first line therefore ends after the
    // flags. The null destination name prints as nothing.
    memset(&pm, 0, sizeof pm);
    pm.msg = &e;
    pm.flags = 1;
    pm.src_name = "SRC";
    pm.dest_name = NULL;
    char out[128];
    DEBUG_format_message(12.34, &pm, out, sizeof out);
    EXPECT_STREQ(out, "12.3,MSG_SOME_THING,,SRC,0x00000001");
    pm.dsd = &d;
    // The pointer is printed as a number and not followed, so a made-up address will do.
    pm.pds = (void *)0x1234;
    DEBUG_format_message(12.34, &pm, out, sizeof out);
    EXPECT_STREQ(out, "12.3,MSG_SOME_THING,,SRC,0x00000001,(NET_SOME_Thing)0x00001234");
    pm.src_name = "A_VERY_LONG_SOURCE_NAME_THAT_GOES_ON";
    DEBUG_format_message(12.34, &pm, out, sizeof out);
    // The whole line would be 95 characters and the buffer holds 128, so the cut at 69 comes from
    // the formatter's own limit and not from the size passed in.
    EXPECT_EQ(strlen(out), 69u);

    // The fields are the key code, the time and a flag that hides the key. The character between
    // the quotes comes from the low part of the code, so ALT with 'a' shows 'a' beside 65633, and
    // a control code such as 27 shows a blank.
    DEBUG_key k = {'x', 5.5, FALSE};
    DEBUG_format_key(&k, out, sizeof out);
    EXPECT_STREQ(out, "5.5000 - 'x' - 0x00000078 120");
    k = {0x10000 + 'a', 5.5, FALSE};
    DEBUG_format_key(&k, out, sizeof out);
    EXPECT_STREQ(out, "5.5000 - 'a' - 0x00010061 65633");
    k = {27, 5.5, FALSE};
    DEBUG_format_key(&k, out, sizeof out);
    EXPECT_STREQ(out, "5.5000 - ' ' - 0x0000001B 27");
    k = {'s', 5.5, TRUE};
    DEBUG_format_key(&k, out, sizeof out);
    // The code of 's' is 0x73; with the flag set, those digits must not appear in the line.
    EXPECT_EQ(std::string(out).find("73"), std::string::npos) << out;
    // A time of zero marks an unused record and gives an empty line.
    k = {'x', 0, FALSE};
    DEBUG_format_key(&k, out, sizeof out);
    EXPECT_STREQ(out, "");

    char ring[DEBUG_RING][DEBUG_LINE] = {};
    int next = 0;
    for (const char *l : {"one", "two", "three", "four", "five\tx\x1b[2J\x7f\x9b\xff"})
        DEBUG_ring_push(ring, &next, l);
    // Five pushes into four slots wrap the index to 1. "five" has replaced "one", and "two" is now
    // the oldest line. Control bytes and bytes from 0x7F up became one blank each, so a logged
    // text cannot send escape sequences to the terminal.
    EXPECT_EQ(next, 1);
    EXPECT_STREQ(ring[0], "five x [2J   ");
    EXPECT_STREQ(ring[1], "two");
    DEBUG_ring_push(ring, &next, std::string(100, 'y').c_str());
    EXPECT_EQ(strlen(ring[1]), 69u);
}

TEST(ConfFile, ReplacedWholeThroughALinkWithItsMode)
{
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name into it.
    char tmpl[] = "/tmp/vakconf.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl, real = dir + "/real.conf", link = dir + "/link.conf";
    FILE *f = fopen(real.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("Old;Key,1\n", f);
    fclose(f);
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    // The link's target is relative, so it has to be resolved from the link's own directory and
    // not from the working directory.
    ASSERT_EQ(symlink("real.conf", link.c_str()), 0);
    g_conf = CONF_alloc();
    CONF_set(g_conf, "New;Key", "2");
    ASSERT_TRUE(CONSOLE_write_conf_atomic(link.c_str()));
    struct stat st;
    // lstat examines the link itself: renaming a new file over the link's name would have turned
    // it into a regular file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    // A newly created file would get its mode from the umask, so 0640 has to be carried over from
    // the file being replaced.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    f = fopen(real.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[256] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    std::string text(buf, n);
    EXPECT_NE(text.find("New;Key,2"), std::string::npos) << text;
    EXPECT_EQ(text.find("Old;Key"), std::string::npos) << text;
    // A directory that cannot take the file: FALSE, nothing changed.
    ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
    // Root is not held back by the directory's permission bits, so the refusal can be checked just
    // for other users.
    if (geteuid() != 0) {
        EXPECT_FALSE(CONSOLE_write_conf_atomic((dir + "/other.conf").c_str()));
    }
    // Write permission must return first, or the two files could not be unlinked; rmdir in turn
    // needs the directory empty.
    chmod(dir.c_str(), 0700);
    CONF_free(g_conf);
    g_conf = NULL;
    unlink(link.c_str());
    unlink(real.c_str());
    rmdir(dir.c_str());
}

} // namespace
