// The METAR client's stream and report parser under libFuzzer: the input is
// the serial stream, cut into reads by its own bytes, each report found
// parsed at an altitude the input picks; every value kept is finite or
// missing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "metar_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const double k_altitudes[] = {0, 1609, -420, 1e6, 1e300, -1e300};
    if (size < 2)
        return 0;
    const double altitude = k_altitudes[data[0] % (sizeof k_altitudes / sizeof k_altitudes[0])];
    const size_t chunk = 1 + data[1] % 64;
    METAR_stream s;
    std::string report;
    for (size_t at = 2; at < size; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        METAR_add(&s, (const char *)data + at, n);
        if (s.n >= METAR_BUFFER)
            abort();
        while (METAR_next_report(&s, "\r\n=", &report)) {
            NET_METAR_Report r{MVC, MVC, MVC, MVC, MVC, -1};
            if (!METAR_parse(report.c_str(), altitude, &r))
                continue;
            FUZZ_value(r.WS, "wind speed");
            FUZZ_value(r.WD, "wind direction");
            FUZZ_value(r.T, "temperature");
            FUZZ_value(r.TD, "dew point");
            FUZZ_value(r.P, "pressure");
        }
    }
    return 0;
}
