// The MAAP's polls, after the start-up dialogue when the first byte is odd,
// every answer a line of the input: the report, filter and status messages
// they send are checked, and an average is written after each poll.
#include <cstdio>

#include "fuzz_lines.h"
#include "maap_core.h"

namespace {

const uint8_t *g_at, *g_end;
double g_clock;

// The next line of the input, cut to the caller's buffer.
BOOL next_line(char *buf, size_t size)
{
    if (g_at >= g_end)
        return FALSE;
    const uint8_t *nl = (const uint8_t *)memchr(g_at, '\n', g_end - g_at);
    const uint8_t *e = nl ? nl : g_end;
    std::string line((const char *)g_at, e - g_at);
    g_at = e + 1;
    snprintf(buf, size, "%s", line.c_str());
    return TRUE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static PSAP_ops ops;
    static MAAP_port port;
    if (!ops.now) {
        FUZZ_fill_ops(&ops, &g_clock);
        port.write = [](const char *) { return (BOOL)TRUE; };
        port.read_line = [](double, char *buf, size_t size) { return next_line(buf, size); };
        port.flush = [](double) { return (BOOL)TRUE; };
        port.sleep = [](double s) {
            g_clock += s;
            return (BOOL)TRUE;
        };
        port.process_messages = [] {};
    }
    if (size < 1)
        return 0;
    g_at = data + 1;
    g_end = data + size;
    g_clock = 1.7e9;
    MAAP m;
    MAAP_init(&m, MAAP_config(), ops, port, "MAAP");
    const BOOL started = (data[0] & 1) && MAAP_start_comms(&m);
    // The status texts hold at most 63 characters of each.
    if (m.firmware.size() > 63 || m.serial.size() > 63)
        abort();
    if (!(data[0] & 1) || started)
        while (g_at < g_end) {
            g_clock += 2;
            if (MAAP_poll(&m))
                FUZZ_record(&m.last, "NET_MAAP_Report");
            MAAP_write_avg(&m, g_clock);
        }
    MAAP_cleanup(&m);
    return 0;
}
