// The Lasair counter's reports: the input is one report of several lines,
// as the client gathers it into its 1024 bytes, taken as it stands and
// again with the checksum the instrument would append, so that the fields
// behind the checksum are reached.
#include <cstdio>
#include <string>

#include "fuzz_lines.h"
#include "lasair_report.h"

namespace {

void parse(const std::string &text)
{
    LASAIR_checksum_ok(text.c_str());
    LASAIR_report r;
    if (!LASAIR_parse(text.c_str(), &r))
        return;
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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size < 1000 ? size : 1000);
    text = text.c_str(); // the reader's text ends at a NUL
    parse(text);
    int sum = 0;
    for (char c : text)
        sum += (signed char)c;
    sum += ' ';
    char tail[24];
    snprintf(tail, sizeof tail, sum < 0 ? " -%X\r\n" : " %X\r\n", (unsigned)(sum < 0 ? -sum : sum));
    parse(text + tail);
    return 0;
}
