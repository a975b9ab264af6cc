// Port strings of the configuration ("/dev/ttyS0:9600n81", "=host:port")
// under libFuzzer, as a client breaks them down for its daemon hand-shake:
// the name is the text before the separator (or the whole network form),
// every byte after it zero, since the hand-shake sends them all; a port
// taken has the baud rate that is written, within the protocol's 32 bits.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "serialcom.h"

namespace {

void fail(const char *what, const char *text)
{
    fprintf(stderr, "fuzz check: port string \"%s\": %s\n", text, what);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string s((const char *)data, size);
    const char *text = s.c_str();
    SERIALD_connect_params cps;
    SERIALD_port_params pps;
    memset(&cps, 0x55, sizeof cps);
    memset(&pps, 0x55, sizeof pps);
    if (!SERIALCOM_breakdown_port_string(text, &cps, &pps))
        return 0;
    size_t n = strnlen(cps.port_name, sizeof cps.port_name);
    if (n == sizeof cps.port_name)
        fail("the name does not end within its field", text);
    for (size_t i = n; i < sizeof cps.port_name; i++)
        if (cps.port_name[i] != 0)
            fail("bytes after the name are not zero", text);
    size_t len = strlen(text);
    if (text[0] == '=') {
        if (strncmp(cps.port_name, text, sizeof cps.port_name - 1) != 0 || n != (len < 255 ? len : 255))
            fail("the network name is not the text", text);
        return 0;
    }
    size_t sep = strcspn(text, ": \t\n\r");
    if (n != (sep < 255 ? sep : 255) || strncmp(cps.port_name, text, n) != 0)
        fail("the name is not the text before the separator", text);
    // The number written after the separator, blanks and a plus sign first.
    const char *p = text + sep + 1;
    while (isspace((unsigned char)*p))
        p++;
    if (*p == '+')
        p++;
    uint64_t written = 0;
    for (; isdigit((unsigned char)*p) && written <= 0xFFFFFFFFu; p++)
        written = written * 10 + (uint64_t)(*p - '0');
    if (written == 0 || written > 0xFFFFFFFFu || pps.baud != written)
        fail("the baud rate taken is not the one written", text);
    if (pps.parity > 2 || pps.bits > 9 || pps.stop_bits > 9 || pps.flow_cont != 0)
        fail("a setting out of range", text);
    return 0;
}
