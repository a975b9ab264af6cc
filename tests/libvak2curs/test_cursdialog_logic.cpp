// Dialog layout and focus without a terminal: dialogs are drawn only by
// CURSDIALOG_update, so their size and focus can be looked at before.
#include <gtest/gtest.h>

#include <string>

#include <curses.h>

#include "cursdialog_int.h"

namespace {

// Each test runs between a fresh CURSDIALOG_init and its cleanup, builds a dialog in memory and
// reads back its size or focused widget. No curses screen is started and CURSDIALOG_update is
// never called, so results come from the layout and focus state alone.
class DialogLogic : public ::testing::Test {
protected:
    void SetUp() override { CURSDIALOG_init(); }
    void TearDown() override { CURSDIALOG_cleanup(); }
};

TEST_F(DialogLogic, WidthFitsTitleAndWidgetsAndGrowsPastAGivenOne)
{
    const std::string help(51, 'h');
    struct {
        const char *name;
        const char *title;
        int width;
        int x, y;
        const char *label; // a button, or nothing
        int entry_max;     // > 0: an entry instead, width 0
        int want_w, want_h;
    } cases[] = {
        {"title only", "Hello", 0, 0, 0, nullptr, 0, 9, 2},
        {"button wider than the title", "Hi", 0, 1, 1, "Long label here", 0, 17, 3},
        {"given width kept when wide enough", "Hi", 60, 1, 1, "Long label here", 0, 60, 3},
        {"given width too narrow grows", "Help", 32, 1, 9, help.c_str(), 0, 53, 11},
        {"entry: label and its maximum", "", 0, 1, 1, "Port: ", 63, 72, 3},
        {"no title, no widgets", nullptr, 0, 0, 0, nullptr, 0, 4, 2},
    };
    for (auto &c : cases) {
        CURSDIALOG_type *d = CURSDIALOG_create(0, 0, c.title, c.width, nullptr, 0, nullptr, nullptr);
        ASSERT_NE(d, nullptr);
        if (c.label && c.entry_max > 0)
            CURSDIALOG_add_entry(d, c.x, c.y, 0, 0, 0, c.label, "", c.entry_max, nullptr, nullptr, 0, nullptr);
        else if (c.label)
            CURSDIALOG_add_label(d, c.x, c.y, 0, 0, c.label);
        int w = 0, h = 0;
        CURSDIALOG_size(d, &w, &h);
        EXPECT_EQ(w, c.want_w) << c.name;
        EXPECT_EQ(h, c.want_h) << c.name;
        CURSDIALOG_close(d);
    }
}

TEST_F(DialogLogic, ARelabelledButtonOfWidthZeroFollowsItsLabel)
{
    CURSDIALOG_type *d = CURSDIALOG_create(0, 0, "", 0, nullptr, 0, nullptr, nullptr);
    CURSDIALOG_widget *b = CURSDIALOG_add_button(d, 1, 1, 0, 2, 0, "short", nullptr, nullptr, 0, nullptr);
    int w, h;
    CURSDIALOG_size(d, &w, &h);
    EXPECT_EQ(w, 7);
    // The size is worked out from the current label, not the one at creation: 1 + 5 + 1 = 7
    // before, 1 + 19 + 1 = 21 after.
    CURSDIALOG_setlabel(b, "a much longer label");
    CURSDIALOG_size(d, &w, &h);
    EXPECT_EQ(w, 21);
}

TEST_F(DialogLogic, TheFirstWidgetThatCanTakeFocusHasItAtOpening)
{
    CURSDIALOG_type *d = CURSDIALOG_create(0, 0, "t", 0, nullptr, 0, nullptr, nullptr);
    CURSDIALOG_add_label(d, 1, 1, 0, 0, "a label");
    EXPECT_EQ(CURSDIALOG_focused_widget(d), nullptr) << "a label never has the focus";
    CURSDIALOG_widget *e = CURSDIALOG_add_entry(d, 1, 2, 20, 2, 0, "E: ", "", 8, nullptr, nullptr, 0, nullptr);
    CURSDIALOG_widget *b = CURSDIALOG_add_button(d, 1, 3, 0, 3, 0, "Cancel", nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(CURSDIALOG_focused_widget(d), e);
    EXPECT_FALSE(CURSDIALOG_editing(d)) << "focus alone does not start an edit";
    CURSDIALOG_force_widget_focus(d, b);
    EXPECT_EQ(CURSDIALOG_focused_widget(d), b);
    // Focus moves skip the label and wrap.
    CURSDIALOG_keypress(9);
    EXPECT_EQ(CURSDIALOG_focused_widget(d), e);
    CURSDIALOG_keypress(CURSKEYS_SHIFT_TAB);
    EXPECT_EQ(CURSDIALOG_focused_widget(d), b);
    CURSDIALOG_keypress(KEY_DOWN);
    EXPECT_EQ(CURSDIALOG_focused_widget(d), e);
}

TEST_F(DialogLogic, SidewaysKeysJumpColumnsElseGoOnInOrder)
{
    // Two columns of a menu: 1..3 at x 1, 4..5 at x 12.
    CURSDIALOG_type *d = CURSDIALOG_create(0, 0, "", 0, nullptr, 0, nullptr, nullptr);
    CURSDIALOG_widget *w[6];
    const int xs[] = {1, 1, 1, 12, 12}, ys[] = {1, 2, 3, 1, 2};
    for (int i = 0; i < 5; i++)
        w[i] = CURSDIALOG_add_button(d, xs[i], ys[i], 10, 8, 0, "entry", nullptr, nullptr, 0, nullptr);
    // Right from 2 (row 3) finds no button in that row of the second column and lands on 4, the
    // nearest. With no column on that side the key steps in creation order and wraps: right from 4
    // gives 0, left from 0 gives 4. Down ignores columns, so 2 goes on to 3.
    struct {
        int from, key, to;
    } cases[] = {
        {0, KEY_RIGHT, 3}, {1, KEY_RIGHT, 4}, {2, KEY_RIGHT, 4}, {4, KEY_LEFT, 1},
        {3, KEY_LEFT, 0},  {4, KEY_RIGHT, 0}, {0, KEY_LEFT, 4},  {2, KEY_DOWN, 3},
    };
    for (auto &c : cases) {
        // Setting the focus afresh keeps each case independent of where the previous key left it.
        CURSDIALOG_force_widget_focus(d, w[c.from]);
        CURSDIALOG_keypress(c.key);
        EXPECT_EQ(CURSDIALOG_focused_widget(d), w[c.to]) << c.from << " key " << c.key;
    }
}

} // namespace
