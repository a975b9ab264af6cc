// The data log tables of the velk client: the main table of records "a",
// "m" and "n", and the per-report and white-filter tables built at start.
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "client.h"
#include "sfmt.h"
#include "velk_core.h"

namespace {

// Filter and spot numbers: their missing-value text while none is known.
BOOL map_int(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf)
{
    int v = *(const int *)pd;
    // A negative number means none is known: nothing is printed, and FALSE leaves the row's
    // missing-value text to stand in, "99" for Fn and "9999" for Ff. Zero is a real value and
    // prints as "00" for Fn.
    if (v < 0)
        return FALSE;
    SFMT_printf(bf, var->format, v);
    return TRUE;
}

// Closing row of each table. The tables are handed out as bare pointers with no length, so it has
// to be pushed last.
constexpr LOG_map_defn kEnd = {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr};

// Owns the names and descriptions put together at run time. A deque leaves its elements in place
// when it grows at the end; a vector would move them, and pointers into short strings held inside
// the string objects would dangle.
std::deque<std::string> g_texts;
std::vector<LOG_map_defn> g_main, g_inst, g_white;
std::string g_inst_list, g_white_list;
// Room for "a", "m", "n", "i", "w" and the null closing entry, which fills it exactly when
// cfg.log_rt is set. Another record needs a larger array.
CLIENT_record g_records[6];

// Stores a copy of s and returns a pointer that holds until VELK_records() clears g_texts, so rows
// can use texts built from temporaries.
const char *keep(const std::string &s)
{
    g_texts.push_back(s);
    return g_texts.back().c_str();
}

// Blue, green, red, dark is the index order of the colour arrays, so Isam[3] is the dark value.
// Loops over the wavelengths stop at 3, since dark has none.
const char *kColour[4] = {"B", "G", "R", "D"};
const char *kWord[4] = {"blue", "green", "red", "dark"};

// Adds one row per wavelength to g_main, each on its own element of d: the stem "Ir" gives IrB,
// IrG and IrR on d[0], d[1] and d[2]. A row keeps the c_str() of the configured wavelength, not a
// copy, so the configuration must be in place before the build and not be reassigned after it.
void wl_rows(const char *stem, const char *fmt, double *d, const char *desc)
{
    for (int c = 0; c < 3; c++)
        g_main.push_back({keep(std::string(stem) + kColour[c]), fmt, nullptr, LVT_DOUBLE, &d[c], nullptr,
                          (void *)g_velk.cfg.wavelength[c].c_str(), LOG_wavelength_header,
                          keep(std::string(desc) + " " + kWord[c])});
}

void build_main()
{
    VELK *v = &g_velk;
    g_main.clear();
    g_main.push_back({"F1", "%04X", "FFFF", LVT_WORD, &v->f1_log, nullptr, nullptr, nullptr, "System flags"});
    g_main.push_back(
        {"F2", "%04X", "FFFF", LVT_WORD, &v->logged_flags, nullptr, nullptr, nullptr, "Instrument flags"});
    g_main.push_back({"Ff", "%04d", "9999", LVT_FUNCTION, &v->last_filter_id, map_int, nullptr, nullptr,
                      "Filter ID (increments each new filter)"});
    g_main.push_back({"Fn", "%02d", "99", LVT_FUNCTION, &v->last_spot, map_int, nullptr, nullptr,
                      "Active Filter number (0=none)"});
    for (int c = 0; c < 3; c++) {
        static const char *d[3] = {"Aerosol light absorption coefficient (Mm-1) blue channel",
                                   "Aerosol light absorption coefficient (Mm-1) green channel",
                                   "Aerosol light absorption coefficient (Mm-1) red channel"};
        g_main.push_back({keep(std::string("Ba") + kColour[c]), "*@04.2f", nullptr, LVT_DOUBLE,
                          &v->avg_bap_out[c], nullptr, (void *)v->cfg.wavelength[c].c_str(), LOG_wavelength_header,
                          d[c]});
    }
    wl_rows("Ir", "*@01.7f", v->avg_tr_out, "Transmittance at start of average");
    wl_rows("Ip", "*@07.2f", v->Isam, "Sample Intensity");
    g_main.push_back({"IpD", "*@07.2f", nullptr, LVT_DOUBLE, &v->Isam[3], nullptr, nullptr, nullptr,
                      "Sample Intensity dark"});
    wl_rows("If", "*@07.2f", v->Iref, "Reference Intensity");
    g_main.push_back({"IfD", "*@07.2f", nullptr, LVT_DOUBLE, &v->Iref[3], nullptr, nullptr, nullptr,
                      "Reference Intensity dark"});
    wl_rows("In", "*@01.7f", v->filter_In, "Intensity normalization (sample/reference)");
    // For this type the row points at the averaging object itself, not at a double. The pointer is
    // passed untyped, so the LVT_ tag and the field have to be changed together.
    g_main.push_back({"Q", "*@02.3f", nullptr, LVT_AVG_SHIFTING_RUNNING, &v->avg_Q, nullptr, nullptr, nullptr,
                      "Flow (slpm)"});
    g_main.push_back({"T1", "*@02.1f", nullptr, LVT_AVG_SHIFTING_RUNNING, &v->avg_T, nullptr, nullptr, nullptr,
                      "Air temperature (C)"});
    g_main.push_back({"T2", "*@02.1f", nullptr, LVT_AVG_SHIFTING_RUNNING, &v->avg_Tc, nullptr, nullptr, nullptr,
                      "Case temperature (C)"});
    g_main.push_back({"Qt", "*@02.5f", nullptr, LVT_DOUBLE, &v->volume, nullptr, nullptr, nullptr,
                      "Sample volume for active filter (m3)"});
    g_main.push_back({"L", "*@05.3f", nullptr, LVT_DOUBLE, &v->avg_L, nullptr, nullptr, nullptr,
                      "Sample length integrated (m), Qt/A"});
    g_main.push_back(kEnd);
}

// Adds a double row to a table and its name to the matching field list in one step, so that the
// two cannot drift apart. The semicolon goes in only between names.
void row(std::vector<LOG_map_defn> &t, std::string &list, const std::string &name, const char *fmt, double *d,
         const std::string &desc)
{
    t.push_back({keep(name), fmt, nullptr, LVT_DOUBLE, d, nullptr, nullptr, nullptr, keep(desc)});
    if (!list.empty())
        list += ";";
    list += name;
}

void build_inst()
{
    NET_VELK3W_Instant &in = g_velk.inst;
    g_inst.clear();
    // Seeded by hand with its row below, because row() makes only LVT_DOUBLE rows and Fn goes
    // through map_int.
    g_inst_list = "Fn";
    g_inst.push_back({"Fn", "%02d", "99", LVT_FUNCTION, &g_velk.last_spot, map_int, nullptr, nullptr,
                      "Active Filter number (0=none)"});
    // In these arrays slots 1 to VELK_SPOTS are the sample spots, and slots 0 and 9 are the
    // references: 9 for the odd spots, 0 for the even ones. If1B therefore reads raw[0][9] and
    // If2B reads raw[0][0].
    double *raw[4] = {in.in.IB, in.in.IG, in.in.IR, in.in.ID};
    double *rsd[4] = {in.IgB, in.IgG, in.IgR, in.IgD};
    const struct { int set; const char *n; const char *which; } refs[2] = {{9, "1", "odd"}, {0, "2", "even"}};
    for (const auto &r : refs) {
        for (int c = 0; c < 4; c++)
            row(g_inst, g_inst_list, std::string("If") + r.n + kColour[c], "*@07.2f", &raw[c][r.set],
                std::string("Reference intensity ") + kWord[c] + " for " + r.which + " spots");
        for (int c = 0; c < 4; c++)
            row(g_inst, g_inst_list, std::string("Ifg") + r.n + kColour[c], "*@01.7f", &rsd[c][r.set],
                std::string("Reference intensity rsd ") + kWord[c] + " for " + r.which + " spots");
    }
    // These arrays have no reference slots and start at spot 1, so they are read at s - 1 where
    // raw and rsd are read at s. For spot 3, Irw3B reads IrwB[2] but Ip3B reads IB[3].
    double *irw[3] = {in.IrwB, in.IrwG, in.IrwR}, *irz[3] = {in.IrzB, in.IrzG, in.IrzR};
    double *inn[3] = {in.in.InB, in.in.InG, in.in.InR}, *ing[3] = {in.IngB, in.IngG, in.IngR};
    for (int s = 1; s <= VELK_SPOTS; s++) {
        const std::string n = std::to_string(s), sp = " spot " + n;
        for (int c = 0; c < 3; c++)
            row(g_inst, g_inst_list, "Irw" + n + kColour[c], "*@01.7f", &irw[c][s - 1],
                std::string("Instantaneous transmittance relative to last white filter ") + kWord[c] + sp);
        for (int c = 0; c < 3; c++)
            row(g_inst, g_inst_list, "Irz" + n + kColour[c], "*@01.7f", &irz[c][s - 1],
                std::string("Instantaneous transmittance relative to last filter start ") + kWord[c] + sp);
        for (int c = 0; c < 3; c++)
            row(g_inst, g_inst_list, "In" + n + kColour[c], "*@01.7f", &inn[c][s - 1],
                std::string("Normalized intensity ") + kWord[c] + sp);
        for (int c = 0; c < 3; c++)
            row(g_inst, g_inst_list, "Ing" + n + kColour[c], "*@01.7f", &ing[c][s - 1],
                std::string("Normalized intensity rsd ") + kWord[c] + sp);
        for (int c = 0; c < 4; c++)
            row(g_inst, g_inst_list, "Ip" + n + kColour[c], "*@07.2f", &raw[c][s],
                std::string("Sample intensity ") + kWord[c] + sp);
        for (int c = 0; c < 4; c++)
            row(g_inst, g_inst_list, "Ipg" + n + kColour[c], "*@01.7f", &rsd[c][s],
                std::string("Sample intensity rsd ") + kWord[c] + sp);
    }
    g_inst.push_back(kEnd);
}

void build_white()
{
    NET_VELK3W_Intensities &w = g_velk.last_white;
    g_white.clear();
    g_white_list.clear();
    // Same slot layout as in build_inst(), taken from the last white filter instead of the current
    // report; the "w" in the names keeps the two sets apart.
    double *raw[4] = {w.IB, w.IG, w.IR, w.ID};
    double *inn[3] = {w.InB, w.InG, w.InR};
    const struct { int set; const char *n; const char *which; } refs[2] = {{9, "1", "odd"}, {0, "2", "even"}};
    for (const auto &r : refs)
        for (int c = 0; c < 4; c++)
            row(g_white, g_white_list, std::string("Ifw") + r.n + kColour[c], "*@07.2f", &raw[c][r.set],
                std::string("White filter reference intensity ") + kWord[c] + " for " + r.which + " spots");
    for (int s = 1; s <= VELK_SPOTS; s++) {
        const std::string n = std::to_string(s), sp = " spot " + n;
        for (int c = 0; c < 3; c++)
            row(g_white, g_white_list, "Inw" + n + kColour[c], "*@01.7f", &inn[c][s - 1],
                std::string("White filter normalized intensity ") + kWord[c] + sp);
        for (int c = 0; c < 4; c++)
            row(g_white, g_white_list, "Ipw" + n + kColour[c], "*@07.2f", &raw[c][s],
                std::string("White filter sample intensity ") + kWord[c] + sp);
    }
    g_white.push_back(kEnd);
}

} // namespace

// Has rows only once VELK_records() has run, and a later run of that function rewrites the table
// behind this pointer.
const LOG_map_defn *VELK_log_table()
{
    return g_main.data();
}

const CLIENT_record *VELK_records(const VELK_config &cfg)
{
    // Clearing the texts invalidates the kept names in all three tables, so each of them is
    // rebuilt before anything is returned.
    g_texts.clear();
    build_main();
    build_inst();
    build_white();
    int n = 0;
    // The names in these lists must match rows of g_main, since these three records bring no table
    // of their own.
    g_records[n++] = {"a", "F1;F2;Ff;Fn;BaB;BaG;BaR;IrB;IrG;IrR;L", nullptr};
    g_records[n++] = {"m", "IpB;IpG;IpR;IpD;IfB;IfG;IfR;IfD;Q;Qt;T1;T2", nullptr};
    g_records[n++] = {"n", "Ff;Fn;InB;InG;InR;IpB;IpG;IpR;IfB;IfG;IfR", nullptr};
    // The lists and tables are passed by pointer, so they must be complete by now; appending to
    // them later could move their storage.
    if (cfg.log_rt)
        g_records[n++] = {"i", g_inst_list.c_str(), g_inst.data()};
    g_records[n++] = {"w", g_white_list.c_str(), g_white.data()};
    g_records[n] = {nullptr, nullptr, nullptr};
    return g_records;
}
