// Flask package output under libFuzzer: the report lines through the fill
// state, the serial number line, and the bytes through the prompt window.
#include <cstddef>
#include <cstdint>
#include <string>

#include "flask_core.h"
#include "fuzz_input.h"
#include "fuzz_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FLASK_state s;
    FLASK_reset(&s);
    FTIME now = 1.6e9;
    FUZZ_lines(data, size, [&](const char *line) {
        FLASK_report r = FLASK_process_report(&s, line, now += 1);
        if (r == FLASK_REPORT_BAD) {
            FLASK_drop(&s);
            return;
        }
        FUZZ_record(&s.info, "NET_FLASK_Info");
        FUZZ_value(s.final_flow, "final flow");
        FUZZ_value(s.final_pressure, "final pressure");
        if (r == FLASK_REPORT_FILLED && (s.info.active_flask < 0 || s.info.active_flask > 11))
            abort();
        char sn[32];
        FLASK_serial_number(line, sn, sizeof sn);
        FUZZ_text(sn, sizeof sn, "serial number");
    });
    // The bytes in pieces of the lengths the input's own bytes give.
    std::string window;
    for (size_t at = 0; at < size;) {
        size_t n = 1 + data[at] % 64;
        n = n < size - at ? n : size - at;
        FLASK_window_append(&window, (const char *)data + at, n);
        at += n;
        if (window.size() > FLASK_PROMPT_WINDOW)
            abort();
        FLASK_prompt_found(window, "AS>\nAS/AUTO>");
        FLASK_prompt_found(window, "ample (1-12):");
    }
    return 0;
}
