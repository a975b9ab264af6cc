// The uMAC filter on a curses screen in-process: echoed requests and their
// replies as decoded lines, whatever their code, and the frames it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "crc16.h"
#include "cursterm.h"
#include "datafilter.h"
#include "umac_sim.h"

using namespace vaktest;

namespace {

// The filter's time: moved by the tests only.
FTIME g_now = 1000.0;
FTIME test_clock(void) { return g_now; }

class UmacFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        CRC16_inittable();
        ASSERT_TRUE(term_.start_curses());
        DF_UMAC_set_state(0, 0);
        g_now = 1000.0;
        DF_UMAC_set_clock(test_clock);
        g_df_umac.init_cb();
    }
    void TearDown() override
    {
        g_df_umac.destroy_cb();
        DF_UMAC_set_clock(nullptr);
        term_.end_curses();
    }
    void echo(const std::string &b) { g_df_umac.accept_data_cb(TRUE, (const BYTE *)b.data(), b.size()); }
    void reply(const std::string &b) { g_df_umac.accept_data_cb(FALSE, (const BYTE *)b.data(), b.size()); }
    std::string shown()
    {
        erase();
        g_df_umac.redraw_cb();
        refresh();
        // Rows without their trailing blanks.
        std::string out;
        for (int y = 0; y < LINES; y++) {
            std::string r = CursPty::row(y);
            r.erase(r.find_last_not_of(' ') + 1);
            out += r + "\n";
        }
        return out;
    }
    CursPty term_{24, 80};
};

TEST_F(UmacFilter, RequestsOfEveryCodeAndTheirReplies)
{
    std::string f1 = umac_frame(0, 3, 0x01, 0x09, umac_float(1.5f) + umac_float(-2.0f));
    // Requests and replies in one fetch each, in the client's order.
    echo(umac_frame(0, 0, 0x00, 0xB1, "") + umac_frame(0, 1, 0x00, 0xA1, "\x01") +
         umac_frame(0, 2, 0x00, 0x32, std::string("\x00\x00\xFF\x0F", 4)) +
         umac_frame(0, 3, 0x00, 0x09, std::string("\x00\x01", 2)) + umac_frame(0, 4, 0x00, 0x07, ""));
    reply(umac_frame(0, 0, 0x01, 0x31, "") + umac_frame(0, 1, 0x01, 0x21, "") + umac_frame(0, 2, 0x01, 0x32, "") + f1 +
          umac_frame(0, 4, 0x01, 0x07, "\x05"));
    // Code 7 is in no row: DUMMY, and its reply is shown undecoded.
    std::string s = shown();
    EXPECT_EQ(s.substr(0, s.find("\n\n") + 1), "<= RESET\n<= CNFGLD 1\n<= DOT 0 0 255 15\n<= AIN 0 1\n<= DUMMY\n"
                                              "=> RESET\n=> CNFGLD\n=> DOT\n=> AIN 1.500000 -2.000000\n=> DUMMY\n");
}

TEST_F(UmacFilter, RefusedFramesAndErrorReplies)
{
    // A length field of 3 with a matching CRC is no frame.
    std::string three = umac_frame(0, 0, 0x00, 0xB1, "");
    three[2] = 3;
    three.resize(three.size() - 3);
    unsigned crc = umac_crc(three);
    three += (char)(crc & 0xFF);
    three += (char)(crc >> 8);
    echo(three);
    // Another address, a bad CRC.
    echo(umac_frame(1, 0, 0x00, 0xB1, ""));
    std::string bad = umac_frame(0, 0, 0x00, 0xB1, "");
    bad.back() ^= 1;
    echo(bad);
    EXPECT_EQ(shown().find("<="), std::string::npos) << shown();

    echo(umac_frame(0, 5, 0x00, 0x09, std::string("\x00\x01", 2)));
    reply(umac_frame(0, 5, 0x01, 0x89, std::string("\x10\x00", 2)));
    std::string s = shown();
    EXPECT_NE(s.find("<= AIN 0 1\n** uMAC Error: 16\n=> AIN\n"), std::string::npos) << s;
}

// A replay that does not wait sends its lines before any reply came, so
// they share a sequence number; every reply is still decoded, each with
// its own request's layout, in order.
TEST_F(UmacFilter, ReplayWithoutWaitingDecodesEveryReply)
{
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    fputs("AIN 0 1\nREV\nAOTR 1 1\nDIN 0 1\nRESET\nAIN 2 2\n", f);
    rewind(f);
    std::string sent;
    for (int i = 0; i < 12; i++) {
        g_df_umac.diskproc_cb(f);
        BYTE b[DF_BUFFER_SIZE];
        sent.append((const char *)b, g_df_umac.generate_data_cb(b, sizeof b));
    }
    fclose(f);
    int frames = 0;
    UmacFrame fr;
    size_t used = 0;
    while (umac_parse_frame(sent, &fr, &used)) {
        EXPECT_EQ(fr.seq, 0);
        sent.erase(0, used);
        frames++;
    }
    ASSERT_EQ(frames, 6);
    reply(umac_frame(0, 0, 0x01, 0x09, umac_float(1.5f) + umac_float(2.5f)) + umac_frame(0, 0, 0x01, 0x34, "v1.2") +
          umac_frame(0, 0, 0x01, 0x23, umac_float(0.5f)) + umac_frame(0, 0, 0x01, 0x31, "\x01"));
    reply(umac_frame(0, 0, 0x01, 0x31, "") + umac_frame(0, 0, 0x01, 0x09, umac_float(4.0f)));
    std::string s = shown();
    EXPECT_NE(s.find("=> AIN 1.500000 2.500000\n=> REV v1.2\n=> AOTR 0.500000\n=> DIN 1\n=> RESET\n"
                     "=> AIN 4.000000\n"),
              std::string::npos)
        << s;
}

// A reply to a request without a layout takes that request's place in the
// queue, so the replies after it still find their own requests.
TEST_F(UmacFilter, ReplyToARequestWithoutALayoutIsShownUndecoded)
{
    for (const char *line : {"", "AIN 0 1", "REV", "DIN 0 1"}) {
        for (const char *c = line; *c; c++)
            g_df_umac.keypress_cb(*c);
        g_df_umac.keypress_cb('\r');
        BYTE b[DF_BUFFER_SIZE];
        g_df_umac.generate_data_cb(b, sizeof b);
    }
    reply(umac_frame(0, 0, 0x01, 0x00, "\x07") + umac_frame(0, 0, 0x01, 0x09, umac_float(1.5f)) +
          umac_frame(0, 0, 0x01, 0x34, "v1.2") + umac_frame(0, 0, 0x01, 0x31, "\x01"));
    std::string s = shown();
    EXPECT_NE(s.find("=> DUMMY\n=> AIN 1.500000\n=> REV v1.2\n=> DIN 1\n"), std::string::npos) << s;
}

// More requests than a short queue holds before the first reply: each
// reply still decodes with its own request's layout.
TEST_F(UmacFilter, ManyRequestsWaitingForTheirReplies)
{
    const int n = 100;
    auto kind = [](int i) { return i % 3; }; // AIN, REV, DIN
    for (int i = 0; i < n; i++) {
        const int code[] = {0x09, 0xB4, 0x31};
        const std::string data[] = {std::string("\x00\x01", 2), "", std::string("\x00\x01", 2)};
        echo(umac_frame(0, i % 32, 0x00, code[kind(i)], data[kind(i)]));
    }
    for (int i = 0; i < n; i++) {
        std::string want;
        if (kind(i) == 0) {
            reply(umac_frame(0, i % 32, 0x01, 0x09, umac_float((float)i)));
            want = "=> AIN " + std::to_string(i) + ".000000";
        } else if (kind(i) == 1) {
            reply(umac_frame(0, i % 32, 0x01, 0x34, "r" + std::to_string(i)));
            want = "=> REV r" + std::to_string(i);
        } else {
            reply(umac_frame(0, i % 32, 0x01, 0x31, std::string(1, (char)i)));
            want = "=> DIN " + std::to_string(i);
        }
        const std::string s = shown();
        const size_t at = s.rfind("=> ");
        ASSERT_NE(at, std::string::npos) << i;
        ASSERT_EQ(s.substr(at, s.find('\n', at) - at), want) << "reply " << i;
    }
}

// A request's reply is due within 2 s of the later of the request and the
// last reply. One that went unanswered takes no later reply, so the next
// request with its sequence number (the client repeats it after a timeout)
// gets its own; a slow module answering queued requests one after another
// is still matched.
TEST_F(UmacFilter, ARequestPastItsReplyTimeTakesNoReply)
{
    const std::string ain = umac_frame(0, 5, 0x00, 0x09, std::string("\x00\x01", 2));
    const std::string reset = umac_frame(0, 5, 0x00, 0xB1, "");
    const std::string ain_reply = umac_frame(0, 5, 0x01, 0x09, umac_float(1.5f) + umac_float(2.5f));
    const std::string reset_reply = umac_frame(0, 5, 0x01, 0x31, "");
    struct Step {
        double at; // seconds after the start
        bool echoed;
        std::string bytes;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        const char *shown;
    };
    const Case cases[] = {
        {"an AIN unanswered, the RESET after the client's timeout",
         {{0.0, true, ain}, {3.75, true, reset}, {3.8, false, reset_reply}},
         "<= AIN 0 1\n<= RESET\n=> RESET\n"},
        {"a reply just within its time",
         {{0.0, true, ain}, {1.9, false, ain_reply}},
         "<= AIN 0 1\n=> AIN 1.500000 2.500000\n"},
        {"a reply too late for its request",
         {{0.0, true, ain}, {2.1, false, ain_reply}},
         "<= AIN 0 1\n"},
        {"queued requests, each reply 1.5 s after the one before",
         {{0.0, true, ain + reset + ain},
          {1.5, false, ain_reply},
          {3.0, false, reset_reply},
          {4.5, false, ain_reply}},
         "<= AIN 0 1\n<= RESET\n<= AIN 0 1\n=> AIN 1.500000 2.500000\n=> RESET\n=> AIN 1.500000 2.500000\n"},
    };
    for (const Case &c : cases) {
        g_df_umac.init_cb();
        const double t0 = g_now;
        for (const Step &st : c.steps) {
            g_now = t0 + st.at;
            if (st.echoed)
                echo(st.bytes);
            else
                reply(st.bytes);
        }
        const std::string s = shown();
        EXPECT_EQ(s.substr(0, s.find("\n\n") + 1), c.shown) << c.what;
        g_now += 100.0;
    }
}

// A flood of requests that get no reply, all within their reply time,
// holds a bounded queue.
TEST_F(UmacFilter, AFloodOfUnansweredRequestsIsBounded)
{
    std::string flood;
    for (int i = 0; i < 2000; i++)
        flood += umac_frame(0, i % 32, 0x00, 0x09, std::string("\x00\x01", 2));
    for (int i = 0; i < 10; i++)
        echo(flood);
    EXPECT_LE(DF_UMAC_pending(), 4096u);
    // Time passing empties it.
    g_now += 2.5;
    echo(umac_frame(0, 1, 0x00, 0xB1, ""));
    EXPECT_EQ(DF_UMAC_pending(), 1u);
}

} // namespace
