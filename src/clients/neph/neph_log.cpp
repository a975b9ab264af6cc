// The span-check table of the TSI nephelometer client's "k" record.
#include "neph.h"

#include <string>

#include "nephrecords.h"
#include "nephtable.h"

namespace {

NEPHTABLE g_span;

void build_span()
{
    char *w[3] = {g_nephrec.wavelength[0], g_nephrec.wavelength[1], g_nephrec.wavelength[2]};
    NEPHTABLE_span_opts o = {TRUE, "(Hz) ", &g_neph.sc.cal};
    NEPHTABLE_span(&g_span, &g_neph.sc.results, w, &o);
}

} // namespace

const LOG_map_defn *NEPH_span_table()
{
    if (g_span.rows.empty())
        build_span();
    return g_span.rows.data();
}
