// Key reading on a real terminal: bytes typed on a pseudo-terminal, the
// codes each callback sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cursdialog_int.h"
#include "cursterm.h"

namespace {

std::vector<int> g_raw, g_keys;

void on_raw(int k)
{
    g_raw.push_back(k);
}

void on_key(int k)
{
    g_keys.push_back(k);
}

TEST(CursKeysTranslate, AltShiftTabAndTheRest)
{
    struct {
        int key, pending, want;
    } cases[] = {
        {27, -1, 27},
        {27, 'a', 0x10000 + 'a'},
        {27, 'A', 0x10000 + 'A'},
        {KEY_BTAB, -1, 0x20001},
        {KEY_F(5), -1, KEY_F(5)},
        {0xE1, -1, 0xE1},
        {'x', -1, 'x'},
    };
    for (auto &c : cases)
        EXPECT_EQ(CURSKEYS_translate(c.key, c.pending), c.want) << c.key << " " << c.pending;
}

TEST(CursKeys, BytesOnTheTerminalToRawAndTranslatedCodes)
{
    struct {
        const char *name;
        std::string bytes;
        std::vector<int> raw, keys;
    } cases[] = {
        {"lone ESC", "\x1b", {27}, {27}},
        {"ESC and a small letter", "\x1b" "a", {27, 'a'}, {0x10000 + 'a'}},
        {"ESC and a capital", "\x1b" "D", {27, 'D'}, {0x10000 + 'D'}},
        {"shift-TAB", "\x1b[Z", {KEY_BTAB}, {0x20001}},
        {"F1", "\x1bOP", {KEY_F(1)}, {KEY_F(1)}},
        {"F5", "\x1b[15~", {KEY_F(5)}, {KEY_F(5)}},
        {"arrow up", "\x1bOA", {KEY_UP}, {KEY_UP}},
        {"meta byte", "\xe1", {0xE1}, {0xE1}},
        {"several at once", "ab\t\r", {'a', 'b', 9, 13}, {'a', 'b', 9, 13}},
        {"ESC after a key", "q\x1b", {'q', 27}, {'q', 27}},
    };
    vaktest::CursPty pty;
    ASSERT_TRUE(pty.start_curses());
    CURSDIALOG_init(); // the library's own key settings
    for (auto &c : cases) {
        g_raw.clear();
        g_keys.clear();
        ASSERT_TRUE(pty.keys(c.bytes)) << c.name;
        // Everything typed arrives in one call; a lone ESC waits out only
        // the short escape delay.
        EXPECT_TRUE(CURSKEYS_handle_keys(on_raw, on_key)) << c.name;
        EXPECT_EQ(g_raw, c.raw) << c.name;
        EXPECT_EQ(g_keys, c.keys) << c.name;
    }
    g_raw.clear();
    g_keys.clear();
    EXPECT_FALSE(CURSKEYS_handle_keys(on_raw, on_key)) << "nothing pending";
    EXPECT_TRUE(g_raw.empty());
    EXPECT_TRUE(g_keys.empty());
    // Without a raw callback the keys still come.
    ASSERT_TRUE(pty.keys("z"));
    EXPECT_TRUE(CURSKEYS_handle_keys(nullptr, on_key));
    EXPECT_EQ(g_keys, std::vector<int>{'z'});
    CURSDIALOG_cleanup();
}

} // namespace
