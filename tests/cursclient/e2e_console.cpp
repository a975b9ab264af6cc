// vak2.cursclient as a real process in a tmux terminal, with the server and
// a bus probe: command line, root menu, disk operations, password, the
// debug window and every way of ending.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "console_station.h"
#include "harness.h"
#include "net_ds/log.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

class Console : public ::testing::Test {
protected:
    ConsoleStation st;
};

TEST_F(Console, NoInstrumentsMenuInOrder)
{
    ASSERT_TRUE(st.start_station()) << st.server.err();
    ASSERT_TRUE(st.start_console()) << st.term.text();
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_text("Save configuration")) << st.term.text();
    std::string t = st.term.text();
    size_t a = t.find("Client options"), b = t.find("Disk operations"), c = t.find("Save configuration"),
           d = t.find("Quit");
    ASSERT_NE(a, std::string::npos) << t;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(c, d);
    // The first entry has the focus.
    TermCell cell;
    ASSERT_TRUE(st.term.cell_of("Client options", &cell));
    EXPECT_TRUE(cell.bold);
}

} // namespace
