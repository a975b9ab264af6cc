// The external programs' line protocol under libFuzzer: every line of the
// input as a child's standard-output line and as its standard-error line.
// What would go on the bus is checked: every number finite or missing,
// every text ending inside its field.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "external.h"
#include "fuzz_outlet.h"

namespace {

// The line being read: a monitor text is that line, its leading '-' (the
// flag) taken off, and nothing else.
const char *g_line = NULL;

void on_monitor(void *, BYTE flags, FTIME, const char *text)
{
    BYTE dash = g_line[0] == '-';
    if (flags != dash || strcmp(text, g_line + dash) != 0) {
        fprintf(stderr, "fuzz check: line \"%s\" shown as \"%s\" with flags %u\n", g_line, text, flags);
        abort();
    }
}

const CONTROL_outlet k_outlet = {NULL, FUZZ_outlet_send, on_monitor, NULL, NULL, NULL, NULL};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_control_outlet = &k_outlet;
    const char *p = (const char *)data, *end = p + size;
    while (p < end) {
        const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
        // As the daemon reads it: up to the line end, a NUL ends the text.
        std::string line(p, nl ? (size_t)(nl - p) : (size_t)(end - p));
        g_line = line.c_str();
        EXTERNAL_parse_inc(g_line);
        EXTERNAL_monitor_line(g_line);
        p = nl ? nl + 1 : end;
    }
    return 0;
}
