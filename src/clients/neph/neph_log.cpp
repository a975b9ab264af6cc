// Data log tables of the TSI nephelometer client: the main table of the
// "a", "m", "s" and "c" records and the span-check table of "k".
#include "neph.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "avg.h"
#include "sfmt.h"

namespace {

const char kColours[] = "BGR";
const char *const kColourNames[] = {"blue", "green", "red"};

BOOL scattering_text(double v, LOG_record_var_defn *var, SFMT_buffer *bf)
{
    if (v == MVC)
        return FALSE;
    SFMT_altprintf(bf, var->format ? var->format : "%g", v * 1e6);
    return TRUE;
}

BOOL scale_scattering(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf)
{
    return scattering_text(AVG_shift_avg((const AVG_shifting *)pd), var, bf);
}

BOOL scale_scattering_inst(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf)
{
    return scattering_text(*(const double *)pd, var, bf);
}

char *wavelength(int colour)
{
    return colour == 0 ? g_neph.wavelength_blue : colour == 1 ? g_neph.wavelength_green : g_neph.wavelength_red;
}

// Names and descriptions of the generated rows live as long as the program.
std::deque<std::string> g_texts;

const char *keep(const std::string &s)
{
    g_texts.push_back(s);
    return g_texts.back().c_str();
}

std::vector<LOG_map_defn> g_main, g_span;

void row(std::vector<LOG_map_defn> &t, const char *name, const char *fmt, const char *mvc, LOG_VAR_TYPE type,
         void *pd, const char *desc, int colour = -1, LRD_map_func map = nullptr)
{
    LOG_map_defn d;
    memset(&d, 0, sizeof d);
    d.name = name;
    d.format = fmt;
    d.defmvc = mvc;
    d.type = type;
    d.pd = pd;
    d.map = map;
    d.desc = desc;
    if (colour >= 0) {
        d.pdhdr = wavelength(colour);
        d.gethdrs = LOG_wavelength_header;
    }
    t.push_back(d);
}

void end(std::vector<LOG_map_defn> &t)
{
    LOG_map_defn d;
    memset(&d, 0, sizeof d);
    d.type = LVT_END;
    t.push_back(d);
}

void build_main()
{
    NEPH_state &s = g_neph;
    auto &t = g_main;
    row(t, "F1", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, "System flags");
    row(t, "F2", "%04X", "FFFF", LVT_WORD, &s.last_flags, "Nephelometer flags");
    row(t, "F3", "%4s", "9999", LVT_PTR, &s.mode_text, "Nephelometer mode");
    row(t, "Tu", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &s.avg_T_inlet, "Temperature at nephelometer inlet (C)");
    row(t, "T", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &s.avg_T_neph, "Temperature inside nephelometer (C)");
    row(t, "Uu", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &s.avg_RH_inlet,
        "Relative humidity (percent) at nephelometer inlet (calculated)");
    row(t, "U", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &s.avg_RH_neph,
        "Relative humidity (percent) inside nephelometer");
    row(t, "P", "*@04.1f", nullptr, LVT_AVG_SHIFTING, &s.avg_P_neph, "Presure inside nephelometer (hPa)");
    row(t, "Vl", "*@03.1f", nullptr, LVT_DOUBLE, &s.last_instant.lamp_V, "Lamp voltage");
    row(t, "Al", "*@03.1f", nullptr, LVT_DOUBLE, &s.last_instant.lamp_I, "Lamp current");
    row(t, "Vx", "*@04.0f", nullptr, LVT_DOUBLE, &s.last_instant.aux_in, "AUX BNC in");
    row(t, "CrG", "*@02.03.02e", nullptr, LVT_DOUBLE, &s.last_instant.ref_green, "Green reference (Hz)", 1);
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
            row(t, keep(std::string(groups[g].name) + kColours[c]), "*@04.2f", "9999.99", LVT_FUNCTION, pd,
                keep(std::string(groups[g].desc) + kColourNames[c]), c,
                groups[g].inst ? scale_scattering_inst : scale_scattering);
        }
    }
    end(t);
}

void build_span()
{
    auto &t = g_span;
    NET_COMMON_Neph_SpancheckResults &r = g_neph.sc.results;
    NET_NEPH_SpancheckCalibration &k = g_neph.sc.cal;
    NET_COMMON_Neph_SpancheckRun *runs[2] = {&r.air, &r.co2};
    const char *gas[2] = {"AIR", "CO2"};
    struct Scalar {
        const char *name, *fmt, *desc;
        double NET_COMMON_Neph_SpancheckRun::*f;
    } scalars[] = {
        {"P", "*@05.2f", "Pressure on %s run (hPa)", &NET_COMMON_Neph_SpancheckRun::P},
        {"T", "*@02.2f", "Temperature on %s run (C)", &NET_COMMON_Neph_SpancheckRun::T},
        {"U", "*@03.1f", "RH on %s run (percent)", &NET_COMMON_Neph_SpancheckRun::RH},
        {"DEN", "*@02.5f", "Density on %s run", &NET_COMMON_Neph_SpancheckRun::den},
        {"VA", "*@03.1f", "Power on %s run (watts)", &NET_COMMON_Neph_SpancheckRun::power},
    };
    char buf[160];
    for (const Scalar &sc : scalars) {
        for (int run = 0; run < 2; run++) {
            snprintf(buf, sizeof buf, sc.desc, gas[run]);
            row(t, keep(sc.name + std::to_string(run + 1)), sc.fmt, nullptr, LVT_DOUBLE, &(runs[run]->*sc.f),
                keep(buf));
        }
    }
    typedef double Arr[3];
    struct Rates {
        const char *name, *desc;
        Arr NET_COMMON_Neph_SpancheckRun::*f;
    } rates[] = {
        {"Csr", "Calibrator count frequency on %s run (Hz) %s", &NET_COMMON_Neph_SpancheckRun::calTS},
        {"Cbsr", "Backscatter count frequency from calibrator on %s run (Hz) %s",
         &NET_COMMON_Neph_SpancheckRun::calBS},
        {"Csd", "Dark count frequency from on %s run (Hz) %s", &NET_COMMON_Neph_SpancheckRun::darkTS},
        {"Cbsd", "Backscatter dark count frequency from on %s run (Hz) %s", &NET_COMMON_Neph_SpancheckRun::darkBS},
        {"Csp", "Sample count frequency on %s run (Hz) %s", &NET_COMMON_Neph_SpancheckRun::sampTS},
        {"Cbsp", "Backscatter sample count frequency on %s run (Hz) %s", &NET_COMMON_Neph_SpancheckRun::sampBS},
    };
    for (int run = 0; run < 2; run++) {
        for (const Rates &rt : rates) {
            for (int c = 0; c < 3; c++) {
                snprintf(buf, sizeof buf, rt.desc, gas[run], kColourNames[c]);
                row(t, keep(rt.name + std::to_string(run + 1) + kColours[c]), "*02.03.02e", nullptr, LVT_DOUBLE,
                    &(runs[run]->*rt.f)[c], keep(buf), c);
            }
        }
    }
    // Rows per colour of one array: name prefix, format, missing text,
    // description, array, the scattering scale.
    auto colours = [&](const char *name, const char *fmt, const char *mvc, const char *desc, double *arr,
                       BOOL scattering) {
        for (int c = 0; c < 3; c++) {
            snprintf(buf, sizeof buf, "%s %s", desc, kColourNames[c]);
            row(t, keep(std::string(name) + kColours[c]), fmt, mvc, scattering ? LVT_FUNCTION : LVT_DOUBLE,
                &arr[c], keep(buf), c, scattering ? scale_scattering_inst : nullptr);
        }
    };
    colours("Csn", "*02.03.02e", nullptr, "Sensitivity factor (Hz)", r.sensTS, FALSE);
    colours("Cbsn", "*02.03.02e", nullptr, "Backscatter sensitivity factor (Hz)", r.sensBS, FALSE);
    colours("Bs1", "*@04.2f", "9999.99", "Aerosol total light scattering coefficient (Mm-1) AIR", r.air.bsp, TRUE);
    colours("Bbs1", "*@04.2f", "9999.99", "Aerosol backwards-hemispheric light scattering coefficient (Mm-1) AIR",
            r.air.bbsp, TRUE);
    colours("Bs2", "*@04.2f", "9999.99", "Aerosol total light scattering coefficient (Mm-1) CO2", r.co2.bsp, TRUE);
    colours("Bbs2", "*@04.2f", "9999.99", "Aerosol backwards-hemispheric light scattering coefficient (Mm-1) CO2",
            r.co2.bbsp, TRUE);
    colours("Bs2g", "*@04.2f", "9999.99", "CO2 Rayleigh scattering at STP (Mm-1)", r.bsgCO2, TRUE);
    colours("Bbs2g", "*@04.2f", "9999.99", "CO2 Rayleigh backscattering at STP (Mm-1)", r.bbsgCO2, TRUE);
    colours("PCTs", "*02.03.02e", nullptr, "Scattering percent error", r.pcterrTS, FALSE);
    colours("PCTbs", "*02.03.02e", nullptr, "Backscattering percent error", r.pcterrBS, FALSE);
    colours("ZK2", "*02.03.02e", nullptr, "K2 calibration constant", k.k2, FALSE);
    colours("ZK4", "*02.03.02e", nullptr, "K4 calibration constant", k.k4, FALSE);
    end(t);
}

} // namespace

const LOG_map_defn *NEPH_main_table()
{
    if (g_main.empty())
        build_main();
    return g_main.data();
}

const LOG_map_defn *NEPH_span_table()
{
    if (g_span.empty())
        build_span();
    return g_span.data();
}
