// The Lasair counter's reports: the input is one report of several lines,
// as the client gathers it into its 1024 bytes.
#include <string>

#include "fuzz_lines.h"
#include "lasair_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text((const char *)data, size < 1023 ? size : 1023);
    LASAIR_checksum_ok(text.c_str());
    LASAIR_report r;
    if (!LASAIR_parse(text.c_str(), &r))
        return 0;
    FUZZ_values(r.model_sizes, LASAIR_CHANNELS, "model size");
    const double v[] = {r.t, r.V, r.V_laser, r.Q};
    FUZZ_values(v, sizeof v / sizeof v[0], "report");
    FUZZ_values(r.counts, LASAIR_CHANNELS, "count");
    FUZZ_values(r.analog, 4, "analog");
    for (double c : r.counts)
        FUZZ_value(LASAIR_concentration(c, r.V), "concentration");
    const double conf[LASAIR_CHANNELS] = {MVC, MVC, MVC, MVC, MVC, MVC, MVC, MVC};
    double cur[LASAIR_CHANNELS] = {MVC, MVC, MVC, MVC, MVC, MVC, MVC, MVC};
    LASAIR_update_sizes(conf, r.model_sizes, cur);
    return 0;
}
