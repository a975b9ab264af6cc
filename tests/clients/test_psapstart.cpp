// The PSAP comms start against stand-ins of the skeleton's port calls: what
// it asks of the port, and that the line it reads decides.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client.h"
#include "psap3_core.h"
#include "psap_core.h"
#include "psapcommon.h"
#include "serialcom.h"

namespace {

struct PortCall {
    std::string what;
    double timeout, burst;
};

std::vector<PortCall> g_calls;
const char *g_line = "";

BOOL take_line(const char *line)
{
    return strcmp(line, "report") == 0;
}

} // namespace

// The port calls the start makes, recorded; they stand in for the
// library's, which need a serial daemon.
BOOL CLIENT_flush(double timeout, double burst)
{
    g_calls.push_back({"flush", timeout, burst});
    return TRUE;
}

BOOL CLIENT_read_line(double timeout, double burst, char *buf, size_t size)
{
    g_calls.push_back({"read", timeout, burst});
    snprintf(buf, size, "%s", g_line);
    return g_line[0] != '\0';
}

// A line arriving while comms start must be flushed whole: the flush waits
// for the port's burst timeout; then one line within the client's start-up
// time decides.
TEST(PsapStart, FlushesWithTheBurstTimeoutThenOneLineDecides)
{
    g_lnk.sc_lnk.pps.baud = 9600;
    g_lnk.sc_lnk.pps.bits = 8;
    g_lnk.sc_lnk.pps.parity = 0;
    g_lnk.sc_lnk.pps.stop_bits = 1;
    const double burst = SERIALCOM_burst_timeout(&g_lnk.sc_lnk);
    // The clients' own start-up read times: 3 s for one wavelength, 4 s
    // for three.
    const struct {
        const char *line;
        double client_time, read_timeout;
        bool started;
    } cases[] = {
        {"report", PSAP1_START_READ_TIME, 3.0, true},
        {"report", PSAP3_START_READ_TIME, 4.0, true},
        {"garbage", PSAP1_START_READ_TIME, 3.0, false},
        {"", PSAP1_START_READ_TIME, 3.0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " " + std::to_string(c.read_timeout));
        g_calls.clear();
        g_line = c.line;
        g_bad_reports = 5;
        EXPECT_EQ(PSAP_start_comms(c.client_time, take_line, nullptr) != 0, c.started);
        ASSERT_EQ(g_calls.size(), 2u);
        EXPECT_EQ(g_calls[0].what, "flush");
        EXPECT_EQ(g_calls[0].timeout, -1);
        EXPECT_EQ(g_calls[0].burst, burst);
        EXPECT_EQ(g_calls[1].what, "read");
        EXPECT_EQ(g_calls[1].timeout, c.read_timeout);
        EXPECT_EQ(g_calls[1].burst, 1.0);
        if (c.line[0] != '\0') {
            EXPECT_EQ(g_bad_reports, 0);
        }
    }
}
