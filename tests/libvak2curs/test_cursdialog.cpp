// Dialogs on a real curses screen (a pseudo-terminal): keys, callbacks,
// closing, entries and their verifiers, value menus, and what is drawn.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cursdialog_int.h"
#include "cursterm.h"

namespace {

// Collects what the callbacks report, as an ordered list and as counters. It is global because
// callbacks are plain functions, and SetUp or a test's loop replaces it to start afresh.
struct Log {
    std::vector<std::string> events;
    int closed = 0, cleanup = 0;
};
Log g_log;

struct UserData {
    char tag[16];
};

// Accepts a dialog without data and then logs "-". It ignores the dialog pointer, so another
// callback may pass null for it.
void on_closed(CURSDIALOG_type *, void *data)
{
    g_log.closed++;
    g_log.events.push_back(std::string("closed:") + (data ? ((UserData *)data)->tag : "-"));
}

void on_cleanup(void *data)
{
    g_log.cleanup++;
    g_log.events.push_back(std::string("cleanup:") + (data ? ((UserData *)data)->tag : "-"));
}

// The widget data is the button's own name, which the button helper stored.
void on_press(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *)
{
    g_log.events.push_back(std::string("press:") + (const char *)w_data);
}

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log = Log();
        // The screen must exist before the dialog library is initialised on it.
        ASSERT_TRUE(pty.start_curses());
        CURSDIALOG_init();
    }
    // Closes whatever a test left open while the terminal still exists, since the pty member is
    // destroyed after TearDown.
    void TearDown() override { CURSDIALOG_cleanup(); }

    // The tag doubles as the title and as the user data, so an event such as "closed:menu"
    // identifies its dialog. Tags longer than 15 characters would be cut in the data.
    CURSDIALOG_type *open(const char *tag)
    {
        UserData ud = {};
        snprintf(ud.tag, sizeof ud.tag, "%s", tag);
        CURSDIALOG_type *d = CURSDIALOG_create(0, A_REVERSE, tag, 0, &ud, sizeof ud, on_closed, on_cleanup);
        // The copy is the dialog's: the caller's record may go at once.
        memset(&ud, 'x', sizeof ud);
        return d;
    }
    static CURSDIALOG_widget *button(CURSDIALOG_type *d, int y, int hot, const char *name,
                                     CURSDIALOG_button_cb cb = on_press)
    {
        // The size includes the terminator, so on_press can read the stored bytes as a string.
        return CURSDIALOG_add_button(d, 1, y, 0, 2, hot, name, cb, name, strlen(name) + 1, nullptr);
    }
    static void type(const std::string &s)
    {
        // The cast keeps characters above 127 from becoming negative key codes where char is
        // signed.
        for (char c : s)
            CURSDIALOG_keypress((unsigned char)c);
    }
    // Needed before any look at the screen: key presses alone do not bring the terminal's content
    // up to date for the checks.
    static void draw()
    {
        CURSDIALOG_update();
        vaktest::CursPty::paint();
    }

    vaktest::CursPty pty;
};

// Traced: "b" presses second and moves the focus there, so 13 presses it again. Tab moves to
// third, which 10 presses. Two back-tabs go over second to first, which KEY_ENTER presses. "third"
// shares the hot key "b" but is never reached by it.
TEST_F(Dialogs, HotKeysEnterAndFocusPressButtons)
{
    CURSDIALOG_type *d = open("menu");
    button(d, 1, 'a', "first");
    button(d, 2, 'b', "second");
    button(d, 3, 'b', "third");
    CURSDIALOG_add_label(d, 1, 4, 0, 0, "label");
    EXPECT_TRUE(CURSDIALOG_keypress('b'));
    EXPECT_TRUE(CURSDIALOG_keypress(13));
    EXPECT_TRUE(CURSDIALOG_keypress(9));
    EXPECT_TRUE(CURSDIALOG_keypress(10));
    EXPECT_TRUE(CURSDIALOG_keypress(CURSKEYS_SHIFT_TAB));
    EXPECT_TRUE(CURSDIALOG_keypress(CURSKEYS_SHIFT_TAB));
    EXPECT_TRUE(CURSDIALOG_keypress(KEY_ENTER));
    EXPECT_TRUE(CURSDIALOG_keypress('z')) << "an open dialog takes every key";
    std::vector<std::string> want = {"press:second", "press:second", "press:third", "press:first"};
    EXPECT_EQ(g_log.events, want) << "the hot key presses the first button bearing it and focuses it";
    EXPECT_TRUE(CURSDIALOG_active());
}

// Whatever ends the dialog, the closed callback comes first, then the cleanup callback, each once.
// Both use the dialog's data, so it must stay valid until the second has returned.
TEST_F(Dialogs, ClosedThenCleanupOnceForEveryWayOfClosing)
{
    enum Way { BUTTON, VERIFIER, CLOSE, ESC, CTRL_W, CLEANUP, ESC_WHILE_EDITING, CLOSE_TWICE_IN_CALLBACK };
    static auto close_cb = [](CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, CURSDIALOG_button_action *a) {
        a->close_dialog = TRUE;
    };
    // Asks for closing three times in one callback, twice by call and once by flag, and must still
    // produce a single pair of events.
    static auto close_twice = [](CURSDIALOG_type *dlg, void *, CURSDIALOG_widget *, void *,
                                 CURSDIALOG_button_action *a) {
        CURSDIALOG_close(dlg);
        CURSDIALOG_close(dlg);
        a->close_dialog = TRUE;
    };
    static auto verify_close = [](CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, char *,
                                  CURSDIALOG_entry_action *a) { a->close_dialog = TRUE; };
    struct {
        const char *name;
        Way way;
    } cases[] = {
        {"button", BUTTON}, {"verifier", VERIFIER}, {"CURSDIALOG_close", CLOSE}, {"ESC", ESC},
        {"CTRL-W", CTRL_W}, {"cleanup", CLEANUP}, {"ESC while editing", ESC_WHILE_EDITING},
        {"closed twice inside a callback", CLOSE_TWICE_IN_CALLBACK},
    };
    for (auto &c : cases) {
        g_log = Log();
        CURSDIALOG_type *d = open("dlg");
        CURSDIALOG_add_button(d, 1, 1, 0, 2, 'c', "close", close_cb, "btn", 4, nullptr);
        CURSDIALOG_add_button(d, 1, 2, 0, 2, 't', "twice", close_twice, nullptr, 0, nullptr);
        CURSDIALOG_widget *e =
            CURSDIALOG_add_entry(d, 1, 3, 20, 2, 0, "E: ", "", 8, verify_close, "prm", 4, nullptr);
        switch (c.way) {
        case BUTTON: CURSDIALOG_keypress('c'); break;
        case VERIFIER:
            // Enter calls the verifier while an entry is being edited, so editing has to be
            // started first.
            CURSDIALOG_force_entry_input(d, e);
            CURSDIALOG_keypress(13);
            break;
        case CLOSE: CURSDIALOG_close(d); break;
        case ESC: CURSDIALOG_keypress(27); break;
        // 23 is the control code of CTRL-W.
        case CTRL_W: CURSDIALOG_keypress(23); break;
        case CLEANUP: CURSDIALOG_cleanup(); break;
        // One ESC must both abandon the edit and close the dialog, not just leave the entry.
        case ESC_WHILE_EDITING:
            CURSDIALOG_force_entry_input(d, e);
            type("ab");
            CURSDIALOG_keypress(27);
            break;
        case CLOSE_TWICE_IN_CALLBACK: CURSDIALOG_keypress('t'); break;
        }
        EXPECT_FALSE(CURSDIALOG_active()) << c.name;
        std::vector<std::string> want = {"closed:dlg", "cleanup:dlg"};
        EXPECT_EQ(g_log.events, want) << c.name;
        // Nothing left to close: the next cleanup calls nothing again.
        CURSDIALOG_cleanup();
        EXPECT_EQ(g_log.closed, 1) << c.name;
    }
}

// Closes the dialog from within its own closed callback. The inner call must have no effect, or
// the two would call each other without end.
void close_again(CURSDIALOG_type *dlg, void *data)
{
    on_closed(dlg, data);
    CURSDIALOG_close(dlg);
}

TEST_F(Dialogs, AClosedCallbackClosingItsDialogAgainChangesNothing)
{
    UserData ud = {"again"};
    CURSDIALOG_type *d = CURSDIALOG_create(0, 0, "", 0, &ud, sizeof ud, close_again, on_cleanup);
    CURSDIALOG_close(d);
    std::vector<std::string> want = {"closed:again", "cleanup:again"};
    EXPECT_EQ(g_log.events, want);
}

// Each level's button opens the next level and closes its own dialog.
struct Level {
    int depth;
};
std::vector<CURSDIALOG_type *> g_opened;

// Declared ahead because open_level and next_level refer to each other.
void open_level(int depth);

// The next dialog is already on top when the flag is set, so closing has to apply to the dialog
// whose button was pressed and not to the topmost one.
void next_level(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *, CURSDIALOG_button_action *a)
{
    int depth = ((Level *)dlg_data)->depth;
    g_log.events.push_back("press:" + std::to_string(depth));
    open_level(depth + 1);
    a->close_dialog = TRUE;
}

void level_closed(CURSDIALOG_type *, void *dlg_data)
{
    g_log.closed++;
    g_log.events.push_back("closed:" + std::to_string(((Level *)dlg_data)->depth));
}

void open_level(int depth)
{
    Level l = {depth};
    CURSDIALOG_type *d = CURSDIALOG_create(0, 0, "level", 0, &l, sizeof l, level_closed, nullptr);
    CURSDIALOG_add_button(d, 1, 1, 0, 2, 'n', "next", next_level, nullptr, 0, nullptr);
    g_opened.push_back(d);
}

// Each "n" reaches the newest dialog, so three presses close levels 1 to 3 and leave the fourth.
// The final cleanup closes that one, which brings the count to 4.
TEST_F(Dialogs, CallbacksCloseTheirDialogAndOpenTheNextThreeDeep)
{
    g_opened.clear();
    open_level(1);
    CURSDIALOG_keypress('n');
    CURSDIALOG_keypress('n');
    CURSDIALOG_keypress('n');
    std::vector<std::string> want = {"press:1", "closed:1", "press:2", "closed:2", "press:3", "closed:3"};
    EXPECT_EQ(g_log.events, want);
    ASSERT_TRUE(CURSDIALOG_active()) << "the fourth level is open";
    draw();
    EXPECT_TRUE(vaktest::CursPty::find("next"));
    CURSDIALOG_cleanup();
    EXPECT_EQ(g_log.closed, 4);
}

void open_from_closed(CURSDIALOG_type *, void *data)
{
    on_closed(nullptr, data);
    // Depth 9 marks the follow-up dialog, so its closing shows up as "closed:9".
    Level l = {9};
    CURSDIALOG_create(0, 0, "after", 0, &l, sizeof l, level_closed, nullptr);
}

// A dialog created while another is being closed must survive the rest of that closing. The order
// also shows that the first dialog's cleanup is not put off until the second one ends.
TEST_F(Dialogs, AClosedCallbackMayOpenTheNextDialog)
{
    UserData ud = {"first"};
    CURSDIALOG_type *d = CURSDIALOG_create(0, 0, "", 0, &ud, sizeof ud, open_from_closed, on_cleanup);
    CURSDIALOG_add_button(d, 1, 1, 0, 2, 0, "x", nullptr, nullptr, 0, nullptr);
    CURSDIALOG_keypress(27);
    EXPECT_TRUE(CURSDIALOG_active()) << "the one opened by the closed callback";
    CURSDIALOG_keypress(27);
    EXPECT_FALSE(CURSDIALOG_active());
    std::vector<std::string> want = {"closed:first", "cleanup:first", "closed:9"};
    EXPECT_EQ(g_log.events, want);
}

TEST_F(Dialogs, OnlyTheTopDialogGetsKeysAndIsDrawnOnTop)
{
    EXPECT_FALSE(CURSDIALOG_keypress('x')) << "no dialog, nothing taken";
    CURSDIALOG_type *below = open("below");
    // Twice as wide as the label of the upper dialog, so a lower dialog drawn on top would show
    // its full run of letters.
    CURSDIALOG_add_label(below, 1, 1, 0, 0, "BBBBBBBBBBBBBBBBBBBB");
    button(below, 2, 'x', "xbelow");
    CURSDIALOG_type *top = open("top");
    CURSDIALOG_add_label(top, 1, 1, 0, 0, "TTTTTTTTTT");
    button(top, 2, 'y', "ytop");
    EXPECT_TRUE(CURSDIALOG_keypress('x'));
    EXPECT_TRUE(g_log.events.empty()) << "the dialog below is not reached";
    CURSDIALOG_keypress('y');
    EXPECT_EQ(g_log.events, std::vector<std::string>{"press:ytop"});
    draw();
    int y, x;
    ASSERT_TRUE(vaktest::CursPty::find("TTTTTTTTTT", &y, &x));
    // Both are centred: the newer one covers the middle of the older one.
    EXPECT_EQ(vaktest::CursPty::row(y).find("BBBBBBBBBBBBBBBBBBBB"), std::string::npos);
    EXPECT_TRUE(vaktest::CursPty::find("| top |") || vaktest::CursPty::find("- top -")) << vaktest::CursPty::screen_text();
    // ESC closes the upper dialog, and the redraw must bring back the part of the lower one that
    // it covered.
    CURSDIALOG_keypress(27);
    draw();
    EXPECT_TRUE(vaktest::CursPty::find("BBBBBBBBBBBBBBBBBBBB"));
    EXPECT_FALSE(vaktest::CursPty::find("TTTTTTTTTT"));
}

std::string g_verified;
void remember(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, char *text, CURSDIALOG_entry_action *)
{
    g_verified = text;
}

TEST_F(Dialogs, AMaskedEntryShowsNoTextAndTheQueryHoldsOnlyWhileEditing)
{
    CURSDIALOG_type *d = open("Enter password");
    CURSDIALOG_widget *plain =
        CURSDIALOG_add_entry(d, 1, 1, 30, 2, 0, "Plain: ", "", 20, nullptr, nullptr, 0, nullptr);
    CURSDIALOG_widget *masked =
        CURSDIALOG_add_entry(d, 1, 2, 30, 2 | 16, 0, "Masked: ", "", 20, remember, nullptr, 0, nullptr);
    CURSDIALOG_force_entry_input(d, plain);
    EXPECT_FALSE(CURSDIALOG_masked_input_active()) << "an unmasked entry being edited";
    // The closing "\r" ends the edit of the first entry before the masked one is opened.
    type("Vis1ble\r");
    CURSDIALOG_force_entry_input(d, masked);
    EXPECT_TRUE(CURSDIALOG_masked_input_active());
    // Typed on the terminal, as the operator does.
    ASSERT_TRUE(pty.keys("Qz9Xw"));
    // Takes the keys by way of the terminal and the key decoder, whereas the type helper feeds the
    // dialog directly.
    CURSKEYS_handle_keys(nullptr, [](int k) { CURSDIALOG_keypress(k); });
    draw();
    std::string screen = vaktest::CursPty::screen_text();
    EXPECT_NE(screen.find("Vis1ble"), std::string::npos) << "the unmasked text shows";
    // Searching for pairs of neighbouring characters also catches a partial leak, which a search
    // for the whole text would miss.
    for (const char *part : {"Qz", "z9", "9X", "Xw"})
        EXPECT_EQ(screen.find(part), std::string::npos) << part << "\n" << screen;
    EXPECT_STREQ(CURSDIALOG_getvalue(masked, nullptr, 0), "Qz9Xw") << "the live text, mid-edit";
    CURSDIALOG_keypress(13);
    EXPECT_FALSE(CURSDIALOG_masked_input_active());
    EXPECT_EQ(g_verified, "Qz9Xw");
    // Room for three characters and the terminator, so "Qz9Xw" comes back as "Qz9".
    char buf[4];
    EXPECT_STREQ(CURSDIALOG_getvalue(masked, buf, sizeof buf), "Qz9") << "a copy is cut to the buffer";
    draw();
    EXPECT_EQ(vaktest::CursPty::screen_text().find("Qz"), std::string::npos);
}

TEST_F(Dialogs, EntriesKeepTheirMaximumLength)
{
    CURSDIALOG_type *d = open("e");
    // The limit of 4 already applies to the initial text: "toolongstart" becomes "tool".
    CURSDIALOG_widget *e = CURSDIALOG_add_entry(d, 1, 1, 0, 0, 0, "", "toolongstart", 4, nullptr, nullptr, 0, nullptr);
    EXPECT_STREQ(CURSDIALOG_getvalue(e, nullptr, 0), "tool");
    CURSDIALOG_keypress(13); // edits the focused entry
    ASSERT_TRUE(CURSDIALOG_editing(d));
    // Two deletes leave "to", then "a" and "b" fill the four places and the rest is ignored. The
    // literal is split because a hex escape takes in every hex digit that follows, so the letters
    // a to f would otherwise become part of it.
    type("\x7f\x7f" "abcdef\r");
    EXPECT_STREQ(CURSDIALOG_getvalue(e, nullptr, 0), "toab");
}

enum VerifyMode { REWRITE, REVERT, CLOSE_ON };
// param points to the dialog's copy of the mode. The text is edited in place, and the rewrite adds
// one character: "oldabc" becomes "OLDABC!", which is exactly the entry's limit of 7.
void verifier(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *param, char *text, CURSDIALOG_entry_action *a)
{
    g_log.events.push_back(std::string("verify:") + text);
    switch (*(VerifyMode *)param) {
    case REWRITE:
        for (char *p = text; *p; p++)
            *p = (char)toupper((unsigned char)*p);
        strcat(text, "!");
        break;
    case REVERT: a->revert_value = TRUE; break;
    case CLOSE_ON: a->close_dialog = TRUE; break;
    }
}

char g_seen_at_close[32];
CURSDIALOG_widget *g_entry;
// Reads the entry inside the closed callback, the last moment in these tests at which the widget
// is used. After the dialog is gone its pointer must not be touched.
void keep_text_at_close(CURSDIALOG_type *, void *)
{
    CURSDIALOG_getvalue(g_entry, g_seen_at_close, sizeof g_seen_at_close);
}

TEST_F(Dialogs, AVerifierRewritesRevertsOrCloses)
{
    struct {
        const char *name;
        VerifyMode mode;
        const char *typed;
        const char *want;
        bool open_after;
    } cases[] = {
        {"rewrite", REWRITE, "abc\r", "OLDABC!", true},
        {"revert", REVERT, "abc\r", "old", true},
        {"close", CLOSE_ON, "abc\r", "oldabc", false},
        {"ESC abandons without the verifier", REWRITE, "abc\x1b", "old", false},
    };
    for (auto &c : cases) {
        g_log = Log();
        g_seen_at_close[0] = '\0';
        CURSDIALOG_type *d = CURSDIALOG_create(0, 0, "v", 0, nullptr, 0, keep_text_at_close, nullptr);
        CURSDIALOG_widget *e = CURSDIALOG_add_entry(d, 1, 1, 0, 2, 0, "V: ", "old", 7, verifier, &c.mode,
                                                    sizeof c.mode, nullptr);
        // Set before typing, because the typed text may already close the dialog and run the
        // callback that reads it.
        g_entry = e;
        CURSDIALOG_force_entry_input(d, e);
        type(c.typed);
        EXPECT_EQ(CURSDIALOG_active(), c.open_after) << c.name;
        if (c.open_after) {
            EXPECT_STREQ(CURSDIALOG_getvalue(e, nullptr, 0), c.want) << c.name;
            CURSDIALOG_close(d);
        } else {
            EXPECT_STREQ(g_seen_at_close, c.want) << c.name;
        }
        bool verified = !g_log.events.empty();
        // The verifier must have run exactly when the typed text ends in Enter. The ESC case
        // leaves the list empty and the old value in place.
        EXPECT_EQ(verified, c.typed[strlen(c.typed) - 1] == '\r') << c.name;
    }
}

std::vector<std::string> g_passed;
// Stands behind the numeric verifier and records the text that is handed on to it.
void pass_through(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, char *text, CURSDIALOG_entry_action *)
{
    g_passed.push_back(text);
}

// An accepted number is rewritten in the given format, so "0x10" becomes "16.00" and " 7 " becomes
// "7.00". A refused one brings back "1.5" just as it was, without formatting. 999.995 is refused
// because the value itself is above 999.99.
TEST_F(Dialogs, TheNumericVerifierTakesFiniteNumbersInItsRangeOnly)
{
    struct {
        const char *typed;
        const char *want; // the entry afterwards
        bool passed;
    } cases[] = {
        {"12", "12.00", true},        {"999.99", "999.99", true}, {"-999.99", "-999.99", true},
        {"1200", "1.5", false},       {"999.995", "1.5", false},  {"-1000", "1.5", false},
        {"12abc", "1.5", false},      {"nan", "1.5", false},      {"inf", "1.5", false},
        {"", "1.5", false},           {" 7 ", "7.00", true},      {"1e2", "100.00", true},
        {"0x10", "16.00", true},      {"-", "1.5", false},
    };
    CURSDIALOG_DEFAULT_entry_numeric_param p = {-999.99, 999.99, "%.2f", pass_through};
    for (auto &c : cases) {
        g_passed.clear();
        CURSDIALOG_type *d = CURSDIALOG_create(0, 0, "n", 0, nullptr, 0, nullptr, nullptr);
        CURSDIALOG_widget *e = CURSDIALOG_add_entry(d, 1, 1, 0, 2, 0, "Setpoint: ", "1.5", 10,
                                                    CURSDIALOG_DEFAULT_entry_numeric, &p, sizeof p, nullptr);
        CURSDIALOG_force_entry_input(d, e);
        // Three deletes remove the initial "1.5", so the typed text stands alone.
        type("\x7f\x7f\x7f");
        type(c.typed);
        CURSDIALOG_keypress(13);
        EXPECT_STREQ(CURSDIALOG_getvalue(e, nullptr, 0), c.want) << "'" << c.typed << "'";
        // The follow-up verifier sees the formatted text, and it is not called at all for a
        // refused number.
        EXPECT_EQ(g_passed, c.passed ? std::vector<std::string>{c.want} : std::vector<std::string>{})
            << "'" << c.typed << "'";
        CURSDIALOG_close(d);
    }
}

// Keeps a byte copy of the target as it was when the callback ran, which is how a test can tell
// whether the value had been stored by then.
struct Changed {
    int calls = 0;
    std::vector<unsigned char> target_at_call;
    const void *target = nullptr;
    size_t size = 0;
};
Changed g_changed;
void on_changed(void *data)
{
    auto *c = (Changed *)data;
    c->calls++;
    c->target_at_call.assign((const unsigned char *)c->target, (const unsigned char *)c->target + c->size);
}

// Opens a menu over the values, steps down, then confirms or leaves with ESC. Values are compared
// as raw bytes, since the menu is told just their size and works alike for 1, 4 and 8 bytes.
template <typename T> void menu_case(const char *name, std::vector<T> values, T start, int downs, bool choose, T want)
{
    std::vector<std::string> labels;
    for (size_t i = 0; i < values.size(); i++)
        labels.push_back(std::string("value ") + std::to_string(i));
    // Filled after the labels are complete, because a growing vector moves its strings and could
    // invalidate pointers taken earlier.
    std::vector<const char *> names;
    for (auto &l : labels)
        names.push_back(l.c_str());
    T target = start;
    g_changed = Changed();
    g_changed.target = &target;
    g_changed.size = sizeof target;
    CURSDIALOG_type *d = MENUVALUE_create(values.data(), names.data(), &target, sizeof(T), (int)values.size(),
                                          on_changed, &g_changed, "Baud rate");
    ASSERT_NE(d, nullptr) << name;
    for (int i = 0; i < downs; i++)
        CURSDIALOG_keypress(KEY_DOWN);
    CURSDIALOG_keypress(choose ? 13 : 27);
    EXPECT_FALSE(CURSDIALOG_active()) << name;
    EXPECT_EQ(memcmp(&target, &want, sizeof target), 0) << name;
    EXPECT_EQ(g_changed.calls, choose ? 1 : 0) << name;
    if (choose) {
        std::vector<unsigned char> after((unsigned char *)&want, (unsigned char *)&want + sizeof want);
        EXPECT_EQ(g_changed.target_at_call, after) << name << ": the callback runs after the copy";
    }
}

TEST_F(Dialogs, AValueMenuCopiesTheChosenValueThenCalls)
{
    // The focus starts on the current value, so one step down is the next.
    menu_case<signed char>("1 byte", {5, 6, 7, 8}, 6, 1, true, 7);
    // Two steps down from 1200 pass 2400 and reach 9600.
    menu_case<int>("4 bytes", {1200, 2400, 9600, 115200}, 1200, 2, true, 9600);
    menu_case<double>("8 bytes", {1.0, 2.0, 0.5}, 2.0, 0, true, 2.0);
    // 7 is not in the list, so the focus starts on the first value, and one step down gives 1.
    menu_case<int>("current not listed", {0, 1, 2}, 7, 1, true, 1);
    // The focus has moved when ESC comes, yet the target keeps its 2 and the callback is not
    // called.
    menu_case<int>("ESC changes nothing", {0, 1, 2}, 2, 1, false, 2);
}

TEST_F(Dialogs, AValueMenuTakesTheColoursOfTheDialogItOpensFrom)
{
    // The menu created below is given no colours, so pair 2 and the bold focus can reach it from
    // this dialog alone.
    CURSDIALOG_type *parent = CURSDIALOG_create(COLOR_PAIR(2), A_BOLD, "Port options", 32, nullptr, 0, nullptr, nullptr);
    CURSDIALOG_add_button(parent, 1, 1, 0, 2, 0, " -> Parity", nullptr, nullptr, 0, nullptr);
    int values[] = {0, 1, 2}, target = 0;
    const char *names[] = {"None", "Odd", "Even"};
    ASSERT_NE(MENUVALUE_create(values, names, &target, sizeof target, 3, nullptr, nullptr, "Parity"), nullptr);
    draw();
    int y, x;
    ASSERT_TRUE(vaktest::CursPty::find("Odd", &y, &x)) << vaktest::CursPty::screen_text();
    // The mask drops the character and the other attributes, leaving the colour pair for the
    // comparison.
    EXPECT_EQ(vaktest::CursPty::cell(y, x) & A_COLOR, (chtype)COLOR_PAIR(2));
    ASSERT_TRUE(vaktest::CursPty::find("None", &y, &x));
    EXPECT_TRUE(vaktest::CursPty::cell(y, x) & A_BOLD) << "the current value has the focus";
}

} // namespace
