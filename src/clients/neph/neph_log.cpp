// Data log tables of the TSI nephelometer client: the main table of the
// "a", "m", "s" and "c" records and the span-check table of "k".
#include "neph.h"

#include <string>

#include "nephtable.h"

namespace {

char *wavelength(int colour)
{
    return colour == 0 ? g_neph.wavelength_blue : colour == 1 ? g_neph.wavelength_green : g_neph.wavelength_red;
}

NEPHTABLE g_main, g_span;

void build_main()
{
    NEPH_state &s = g_neph;
    NEPHTABLE *t = &g_main;
    NEPHTABLE_row(t, "F1", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, "System flags");
    NEPHTABLE_row(t, "F2", "%04X", "FFFF", LVT_WORD, &s.last_flags, "Nephelometer flags");
    NEPHTABLE_row(t, "F3", "%4s", "9999", LVT_PTR, &s.mode_text, "Nephelometer mode");
    NEPHTABLE_row(t, "Tu", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &s.avg_T_inlet,
                  "Temperature at nephelometer inlet (C)");
    NEPHTABLE_row(t, "T", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &s.avg_T_neph, "Temperature inside nephelometer (C)");
    NEPHTABLE_row(t, "Uu", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &s.avg_RH_inlet,
                  "Relative humidity (percent) at nephelometer inlet (calculated)");
    NEPHTABLE_row(t, "U", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &s.avg_RH_neph,
                  "Relative humidity (percent) inside nephelometer");
    NEPHTABLE_row(t, "P", "*@04.1f", nullptr, LVT_AVG_SHIFTING, &s.avg_P_neph, "Presure inside nephelometer (hPa)");
    NEPHTABLE_row(t, "Vl", "*@03.1f", nullptr, LVT_DOUBLE, &s.last_instant.lamp_V, "Lamp voltage");
    NEPHTABLE_row(t, "Al", "*@03.1f", nullptr, LVT_DOUBLE, &s.last_instant.lamp_I, "Lamp current");
    NEPHTABLE_row(t, "Vx", "*@04.0f", nullptr, LVT_DOUBLE, &s.last_instant.aux_in, "AUX BNC in");
    NEPHTABLE_row(t, "CrG", "*@02.03.02e", nullptr, LVT_DOUBLE, &s.last_instant.ref_green, "Green reference (Hz)",
                  wavelength(1));
    struct Group {
        const char *name, *desc;
        BOOL inst;
    } groups[] = {
        {"Bs", "Aerosol total light scattering coefficient (Mm-1) ", FALSE},
        {"Bbs", "Aerosol backwards-hemispheric light scattering coefficient (Mm-1) ", FALSE},
        {"Bsw", "Aerosol total light scattering coefficient background (Mm-1) ", TRUE},
        {"Bbsw", "Aerosol backwards-hemispheric light scattering coefficient background (Mm-1) ", TRUE},
    };
    for (size_t g = 0; g < 4; g++) {
        for (int c = 0; c < 3; c++) {
            void *pd;
            switch (g) {
            case 0: pd = &s.avg_bsp[c]; break;
            case 1: pd = &s.avg_bbsp[c]; break;
            case 2: pd = &s.last_zero.bspBK[c]; break;
            default: pd = &s.last_zero.bbspBK[c]; break;
            }
            NEPHTABLE_row(t, NEPHTABLE_keep(t, std::string(groups[g].name) + NEPHTABLE_colours[c]), "*@04.2f",
                          "9999.99", LVT_FUNCTION, pd,
                          NEPHTABLE_keep(t, std::string(groups[g].desc) + NEPHTABLE_colour_names[c]), wavelength(c),
                          groups[g].inst ? NEPHTABLE_scale_scattering_inst : NEPHTABLE_scale_scattering);
        }
    }
    NEPHTABLE_end(t);
}

void build_span()
{
    char *w[3] = {wavelength(0), wavelength(1), wavelength(2)};
    NEPHTABLE_span_opts o = {TRUE, "(Hz) ", &g_neph.sc.cal};
    NEPHTABLE_span(&g_span, &g_neph.sc.results, w, &o);
}

} // namespace

const LOG_map_defn *NEPH_main_table()
{
    if (g_main.rows.empty())
        build_main();
    return g_main.rows.data();
}

const LOG_map_defn *NEPH_span_table()
{
    if (g_span.rows.empty())
        build_span();
    return g_span.rows.data();
}
