// The Love PID filter on a curses screen in-process: echoed requests and
// received replies as their text, the address filter, error replies, typed
// lines as frames and the address entry's rule.
#include <gtest/gtest.h>

#include <string>

#include "cursterm.h"
#include "datafilter.h"
#include "love_sim.h"

using namespace vaktest;

namespace {

class LovePidFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(term_.start_curses());
        DF_LOVEPID_set_address(0);
        g_df_lovepid.init_cb();
    }
    void TearDown() override
    {
        g_df_lovepid.destroy_cb();
        DF_LOVEPID_set_address(0);
        term_.end_curses();
    }
    void echo(const std::string &b) { g_df_lovepid.accept_data_cb(TRUE, (const BYTE *)b.data(), b.size()); }
    void reply(const std::string &b) { g_df_lovepid.accept_data_cb(FALSE, (const BYTE *)b.data(), b.size()); }
    // The lines shown, up to the first empty row.
    std::string shown()
    {
        erase();
        g_df_lovepid.redraw_cb();
        refresh();
        std::string out;
        for (int y = 0; y < LINES; y++) {
            std::string r = CursPty::row(y);
            r.erase(r.find_last_not_of(' ') + 1);
            if (r.empty())
                break;
            out += r + "\n";
        }
        return out;
    }
    std::string typed(const std::string &text)
    {
        for (char c : text)
            g_df_lovepid.keypress_cb((unsigned char)c);
        g_df_lovepid.keypress_cb('\r');
        BYTE buf[600];
        size_t n = g_df_lovepid.generate_data_cb(buf, sizeof buf);
        return std::string((const char *)buf, n);
    }
    CursPty term_{24, 80};
};

} // namespace

TEST_F(LovePidFilter, EveryControllerThenOneAddress)
{
    // Lower-case digits, several frames in one piece, an address above 0xFF.
    echo(love_request(0x31, "00") + love_request(0x101, "0100"));
    reply(love_reply(0x31, "40100215", true) + love_reply(0x101, "100250"));
    EXPECT_EQ(shown(), "<= 00\n<= 0100\n=> 40100215\n=> 100250\n");

    g_df_lovepid.init_cb();
    DF_LOVEPID_set_address(0x31);
    echo(love_request(0x32, "00") + love_request(0x131, "00") + love_request(0x31, "0200012511"));
    reply(love_reply(0x131, "00") + love_reply(0x31, "00"));
    EXPECT_EQ(shown(), "<= 0200012511\n=> 00\n");
}

TEST_F(LovePidFilter, ShortFramesErrorsAndRefusals)
{
    // One data character: "<NULL>", as none.
    echo(love_request(0x31, "0"));
    reply(love_reply(0x31, "0"));
    // An error reply: its line, then the reply without data.
    reply(std::string("\x02L31NBAD VALUE\x06", 15));
    reply(std::string("\x02L31N\x06", 6));
    std::string s = shown();
    EXPECT_EQ(s, "<= <NULL>\n=> <NULL>\n** LovePID Error: BAD VALUE\n=> <NULL>\n"
                 "** LovePID Error: INVALID ERROR PACKET\n=> <NULL>\n");

    // A checksum without the identifier, no terminator yet: nothing.
    g_df_lovepid.init_cb();
    std::string r = love_reply(0x31, "00");
    std::string no_ident = r;
    no_ident[6] = 'C'; // "3100" sums to 0xC4
    no_ident[7] = '4';
    reply(no_ident);
    reply(r.substr(0, r.size() - 1));
    EXPECT_EQ(shown(), "");
}

TEST_F(LovePidFilter, TypedLinesBecomeFrames)
{
    DF_LOVEPID_set_address(0x3FF);
    EXPECT_EQ(typed(""), love_request(0x3FF, "")) << "STX, identifier, digits, checksum, ETX";
    EXPECT_EQ(typed("0100"), love_request(0x3FF, "0100"));
    EXPECT_EQ(shown(), "<-\n<- 0100\n");
    BYTE out[600];
    size_t n = 0;
    EXPECT_TRUE(DF_LOVEPID_translateto(std::string(505, 'A').c_str(), out, &n, 512));
    EXPECT_EQ(n, 512u);
    EXPECT_FALSE(DF_LOVEPID_translateto(std::string(506, 'A').c_str(), out, &n, 512));
}

TEST(LovePidFilterAddress, EntryRule)
{
    const struct {
        const char *text;
        bool ok;
        unsigned addr;
    } cases[] = {{"3ff", true, 0x3FF}, {"031", true, 0x31}, {"0", true, 0}, {"400", false, 0},
                 {"12g", false, 0},    {"", false, 0},      {"-1", false, 0}};
    for (const auto &c : cases) {
        unsigned a = 99;
        EXPECT_EQ(DF_LOVEPID_address_ok(c.text, &a), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a, c.addr) << c.text;
        }
    }
}
