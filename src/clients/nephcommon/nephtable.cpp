// Data log table helpers of the nephelometer clients.
#include "nephtable.h"

#include <cstdio>
#include <cstring>

#include "avg.h"
#include "sfmt.h"

// Letter c here and name c below stand for the same colour, and the three-element arrays of the
// results are indexed in that order too.
const char NEPHTABLE_colours[] = "BGR";
const char *const NEPHTABLE_colour_names[3] = {"blue", "green", "red"};

namespace {

// Shared by both map functions. A missing value returns FALSE and leaves the buffer untouched;
// otherwise m-1 is multiplied by 1e6, so 2.5e-5 prints as 25 with the fallback format.
BOOL scattering_text(double v, LOG_record_var_defn *var, SFMT_buffer *bf)
{
    if (v == MVC)
        return FALSE;
    SFMT_altprintf(bf, var->format ? var->format : "%g", v * 1e6);
    return TRUE;
}

} // namespace

BOOL NEPHTABLE_scale_scattering(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf)
{
    return scattering_text(AVG_shift_avg((const AVG_shifting *)pd), var, bf);
}

BOOL NEPHTABLE_scale_scattering_inst(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf)
{
    return scattering_text(*(const double *)pd, var, bf);
}

// Rows hold bare pointers into these strings. Appending to a deque leaves its existing elements in
// place, so earlier pointers stay valid; a vector could move short strings and leave rows
// dangling. Removing or changing a kept text would break the rows that use it.
const char *NEPHTABLE_keep(NEPHTABLE *t, const std::string &s)
{
    t->texts.push_back(s);
    return t->texts.back().c_str();
}

// Stores the pointers as given, without copying name, format, description or data. Built-up texts
// therefore go through NEPHTABLE_keep first, and pd must stay valid as long as the row is used.
void NEPHTABLE_row(NEPHTABLE *t, const char *name, const char *fmt, const char *mvc, LOG_VAR_TYPE type, void *pd,
                   const char *desc, char *wavelength, LRD_map_func map)
{
    LOG_map_defn d;
    // Fields that are not set below stay zero, including the header pair when there is no
    // wavelength.
    memset(&d, 0, sizeof d);
    d.name = name;
    d.format = fmt;
    d.defmvc = mvc;
    d.type = type;
    d.pd = pd;
    d.map = map;
    d.desc = desc;
    if (wavelength != nullptr) {
        d.pdhdr = wavelength;
        d.gethdrs = LOG_wavelength_header;
    }
    // Appending can move the whole vector, so a pointer to the rows is reliable only once the
    // table is complete.
    t->rows.push_back(d);
}

// Appends the end marker, a zeroed row with type LVT_END. Rows added later would come after the
// marker.
void NEPHTABLE_end(NEPHTABLE *t)
{
    LOG_map_defn d;
    memset(&d, 0, sizeof d);
    d.type = LVT_END;
    t->rows.push_back(d);
}

// Goes through the scalars in the outer loop and the runs in the inner one, giving P1, P2, T1, T2
// and so on, where 1 is the air run and 2 the CO2 run. Member pointers let one list serve both
// runs. The list is not ended here, so a caller can add more rows.
void NEPHTABLE_span_scalars(NEPHTABLE *t, NET_COMMON_Neph_SpancheckResults *r, BOOL power, BOOL units)
{
    NET_COMMON_Neph_SpancheckRun *runs[2] = {&r->air, &r->co2};
    const char *gas[2] = {"AIR", "CO2"};
    struct Scalar {
        const char *name, *fmt, *desc, *unit;
        double NET_COMMON_Neph_SpancheckRun::*f;
    } scalars[] = {
        {"P", "*@05.2f", "Pressure on %s run", " (hPa)", &NET_COMMON_Neph_SpancheckRun::P},
        {"T", "*@02.2f", "Temperature on %s run", " (C)", &NET_COMMON_Neph_SpancheckRun::T},
        {"U", "*@03.1f", "RH on %s run", " (percent)", &NET_COMMON_Neph_SpancheckRun::RH},
        {"DEN", "*@02.5f", "Density on %s run", "", &NET_COMMON_Neph_SpancheckRun::den},
        {"VA", "*@03.1f", "Power on %s run", " (watts)", &NET_COMMON_Neph_SpancheckRun::power},
    };
    char buf[160];
    for (const Scalar &sc : scalars) {
        if (sc.f == &NET_COMMON_Neph_SpancheckRun::power && !power)
            continue;
        for (int run = 0; run < 2; run++) {
            // The description is itself the format and takes exactly one %s, the gas name. A new
            // entry in the list must keep to that.
            snprintf(buf, sizeof buf, sc.desc, gas[run]);
            std::string desc = std::string(buf) + (units ? sc.unit : "");
            // The row points into the results structure, so r must outlive the table and later
            // changes to it show up in the log.
            NEPHTABLE_row(t, NEPHTABLE_keep(t, sc.name + std::to_string(run + 1)), sc.fmt, nullptr, LVT_DOUBLE,
                          &(runs[run]->*sc.f), NEPHTABLE_keep(t, desc));
        }
    }
}

void NEPHTABLE_span(NEPHTABLE *t, NET_COMMON_Neph_SpancheckResults *r, char *const wavelengths[3],
                    const NEPHTABLE_span_opts *opts)
{
    NET_COMMON_Neph_SpancheckRun *runs[2] = {&r->air, &r->co2};
    const char *gas[2] = {"AIR", "CO2"};
    char buf[160];
    NEPHTABLE_span_scalars(t, r, opts->power, TRUE);
    // A member pointer to a whole three-colour array needs the array type named, and indexing then
    // picks the colour.
    typedef double Arr[3];
    struct Rates {
        const char *name, *desc;
        Arr NET_COMMON_Neph_SpancheckRun::*f;
    } rates[] = {
        {"Csr", "Calibrator count frequency on %s run %s%s", &NET_COMMON_Neph_SpancheckRun::calTS},
        {"Cbsr", "Backscatter count frequency from calibrator on %s run %s%s", &NET_COMMON_Neph_SpancheckRun::calBS},
        {"Csd", "Dark count frequency from on %s run %s%s", &NET_COMMON_Neph_SpancheckRun::darkTS},
        {"Cbsd", "Backscatter dark count frequency from on %s run %s%s", &NET_COMMON_Neph_SpancheckRun::darkBS},
        {"Csp", "Sample count frequency on %s run %s%s", &NET_COMMON_Neph_SpancheckRun::sampTS},
        {"Cbsp", "Backscatter sample count frequency on %s run %s%s", &NET_COMMON_Neph_SpancheckRun::sampBS},
    };
    // Here the run is the outermost loop, unlike in the scalar rows: all air rates come before the
    // CO2 rates. Names join rate, run and colour, as in Csr1B for the blue calibrator rate on air.
    for (int run = 0; run < 2; run++) {
        for (const Rates &rt : rates) {
            for (int c = 0; c < 3; c++) {
                // rate_unit brings its own trailing space. With "(Hz) " the first text reads
                // "Calibrator count frequency on AIR run (Hz) blue"; with an empty unit the colour
                // follows "run" directly.
                snprintf(buf, sizeof buf, rt.desc, gas[run], opts->rate_unit, NEPHTABLE_colour_names[c]);
                NEPHTABLE_row(t, NEPHTABLE_keep(t, rt.name + std::to_string(run + 1) + NEPHTABLE_colours[c]),
                              "*02.03.02e", nullptr, LVT_DOUBLE, &(runs[run]->*rt.f)[c], NEPHTABLE_keep(t, buf),
                              wavelengths[c]);
            }
        }
    }
    // Adds one row per colour for a three-element array. With scattering set, the row becomes a
    // function row whose map scales m-1 to Mm-1; otherwise the double is logged as it stands. buf
    // is reused for each colour, which works because NEPHTABLE_keep copies it.
    auto colours = [&](const char *name, const char *fmt, const char *mvc, const char *desc, double *arr,
                       BOOL scattering) {
        for (int c = 0; c < 3; c++) {
            snprintf(buf, sizeof buf, "%s %s", desc, NEPHTABLE_colour_names[c]);
            NEPHTABLE_row(t, NEPHTABLE_keep(t, std::string(name) + NEPHTABLE_colours[c]), fmt, mvc,
                          scattering ? LVT_FUNCTION : LVT_DOUBLE, &arr[c], NEPHTABLE_keep(t, buf), wavelengths[c],
                          scattering ? NEPHTABLE_scale_scattering_inst : nullptr);
        }
    };
    colours("Csn", "*02.03.02e", nullptr, "Sensitivity factor (Hz)", r->sensTS, FALSE);
    colours("Cbsn", "*02.03.02e", nullptr, "Backscatter sensitivity factor (Hz)", r->sensBS, FALSE);
    colours("Bs1", "*@04.2f", "9999.99", "Aerosol total light scattering coefficient (Mm-1) AIR", r->air.bsp, TRUE);
    colours("Bbs1", "*@04.2f", "9999.99", "Aerosol backwards-hemispheric light scattering coefficient (Mm-1) AIR",
            r->air.bbsp, TRUE);
    colours("Bs2", "*@04.2f", "9999.99", "Aerosol total light scattering coefficient (Mm-1) CO2", r->co2.bsp, TRUE);
    colours("Bbs2", "*@04.2f", "9999.99", "Aerosol backwards-hemispheric light scattering coefficient (Mm-1) CO2",
            r->co2.bbsp, TRUE);
    colours("Bs2g", "*@04.2f", "9999.99", "CO2 Rayleigh scattering at STP (Mm-1)", r->bsgCO2, TRUE);
    colours("Bbs2g", "*@04.2f", "9999.99", "CO2 Rayleigh backscattering at STP (Mm-1)", r->bbsgCO2, TRUE);
    colours("PCTs", "*02.03.02e", nullptr, "Scattering percent error", r->pcterrTS, FALSE);
    colours("PCTbs", "*02.03.02e", nullptr, "Backscattering percent error", r->pcterrBS, FALSE);
    // The rows point into the calibration structure, so it has to live as long as the table, like
    // the results.
    if (opts->cal != nullptr) {
        colours("ZK2", "*02.03.02e", nullptr, "K2 calibration constant", opts->cal->k2, FALSE);
        colours("ZK4", "*02.03.02e", nullptr, "K4 calibration constant", opts->cal->k4, FALSE);
    }
    NEPHTABLE_end(t);
}
