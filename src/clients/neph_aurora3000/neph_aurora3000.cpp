// Acquisition client of the Aurora 3000 integrating nephelometer, on the
// client skeleton: the Aurora 4000's protocol without angles. Total and
// back scattering are polled directly (back only with the backscatter
// option); the zero background is the wall signal of the instrument's
// parameter blocks less the Rayleigh scattering of air.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "aurora3000zero.h"
#include "avg.h"
#include "client.h"
#include "nephaurora.h"
#include "nephtable.h"
#include "net_ds/nephaurora3000.h"
#include "util.h"

namespace {

// The shared client code and the log tables keep addresses of fields in here, so the object has to
// stay where it is while the client runs.
struct A3K_state {
    NEPHAURORA_client c;
    BOOL have_backscatter;
    NET_NEPHAURORA3000_Instant last_instant;
    NET_NEPHAURORA3000_Zero last_zero;
    NEPHAURORA_avgs avg;
    // Indexed by parameter number, then colour. They hold the instrument's own numbers;
    // corrections are made on copies.
    double params_total[A3K_PARAMS][3], params_back[A3K_PARAMS][3];
    // Temperature and pressure gathered only while the instrument measures zero air, for use when
    // that zero ends.
    AVG_simple zero_T, zero_P;
    double rayleigh_stp[3];
};

A3K_state S;

// Instrument numbering is red first; arrays are blue, green, red.
const int kRGB[3] = {2, 1, 0};
// Instrument numbers for each colour, indexed blue, green, red: total scattering for red is
// kTotal[2], number 7.
const int kTotal[3] = {13, 10, 7};
const int kRef[3] = {12, 9, 6};
const int kBack[3] = {37, 35, 33};
const int kBs[3] = {3, 2, 1};
const int kBbs[3] = {32, 31, 30};

BOOL missing(double v)
{
    return v == MVC || !std::isfinite(v);
}

FTIME now()
{
    return UTIL_ftime();
}

// Asks for one numbered value: id 0 and number 7 send VI007. FALSE means no usable response came,
// and *out is then untouched.
BOOL param(int n, double *out)
{
    char rep[256];
    if (!NEPHAURORA_response_retry(S.c.io, rep, sizeof rep, "VI%01d%02d\r", S.c.id, n))
        return FALSE;
    *out = NEPHAURORA_number(rep);
    return TRUE;
}

void send_zero()
{
    CLIENT_send(MSG_NEPHAURORA3000_ZERO, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &S.last_zero, sizeof S.last_zero);
}

// Blocks 60, 61, 62 (63, 64, 65 back) are red, green, blue.
BOOL read_zero()
{
    // Turns the instrument's order into the array order: at j = 0, with id 0, CP060 fills column
    // 2, red, and CP063 does the same for backscattering. The reply in rep is the block's first
    // line, so it is handed on to be stored as parameter 0.
    for (int j = 0; j < 3; j++) {
        const int colour = kRGB[j];
        char rep[256];
        if (!NEPHAURORA_response_retry(S.c.io, rep, sizeof rep, "CP%01d%02d\r", S.c.id, 60 + j))
            return FALSE;
        A3K_read_single_parameter(S.c.io, rep, S.params_total, colour);
        if (!S.have_backscatter)
            continue;
        if (!NEPHAURORA_response_retry(S.c.io, rep, sizeof rep, "CP%01d%02d\r", S.c.id, 63 + j))
            return FALSE;
        A3K_read_single_parameter(S.c.io, rep, S.params_back, colour);
    }
    return TRUE;
}

// The walls of the blocks as backgrounds, Rayleigh removed.
void wall_backgrounds(double bs[3], double bbs[3], double T, double P)
{
    // Copied out because A3K_adjust_zero works in place; the ZWall columns go on showing the
    // uncorrected wall signal. Back values set to MVC pass through the correction unchanged.
    for (int i = 0; i < 3; i++) {
        bs[i] = S.params_total[A3K_WALL][i];
        bbs[i] = S.have_backscatter ? S.params_back[A3K_WALL][i] : MVC;
    }
    A3K_adjust_zero(bs, bbs, T, P, S.rayleigh_stp);
}

// ------------------------------------------------------------------ hooks

void fill_missing()
{
    // Treats the whole record as a run of doubles, so that a field added later starts out missing
    // too. Times and the ambient flag need other values and must be set after the loop.
    double *f = reinterpret_cast<double *>(&S.last_instant);
    for (size_t i = 0; i < sizeof S.last_instant / sizeof(double); i++)
        f[i] = MVC;
    S.last_instant.start_time = S.last_instant.running.start_time = -1;
    S.last_instant.ambient = FALSE;
    f = reinterpret_cast<double *>(&S.last_zero);
    for (size_t i = 0; i < sizeof S.last_zero / sizeof(double); i++)
        f[i] = MVC;
    // Blocks never read give no wall and no background.
    for (int k = 0; k < A3K_PARAMS; k++)
        for (int i = 0; i < 3; i++)
            S.params_total[k][i] = S.params_back[k][i] = MVC;
}

void pre_init(CONF_node *, CONF_node *local, const char *prefix)
{
    g_have_comms = FALSE;
    NEPHAURORA_avgs_init(&S.avg);
    // Everything must read as missing before the tables are built or a first zero arrives, because
    // the log rows point at these fields.
    fill_missing();
    AVG_simple_clear(&S.zero_T);
    AVG_simple_clear(&S.zero_P);
    S.c.io = &NEPHAURORA_port_io;
    S.c.id = 0;
    S.c.msg_zeroschedule = MSG_NEPHAURORA3000_ZEROSCHEDULE;
    S.c.msg_status = MSG_NEPHAURORA3000_STATUS;
    S.c.msg_modes = MSG_NEPHAURORA3000_MODES;
    S.c.msg_issue_zero = MSG_NEPHAURORA3000_ISSUE_ZERO;
    NET_NEPHAURORA3000_Instant &in = S.last_instant;
    // Addresses of the last instant values, set before NEPHAURORA_init receives the client
    // structure.
    S.c.inputs = {&in.RH_sample, &in.T_sample, &in.T_cell, &in.P_sample};
    static const char *const wl[3] = {"450;Ecotech Neph", "525;Ecotech Neph", "635;Ecotech Neph"};
    NEPHAURORA_init(&S.c, local, prefix, wl);
    const char *bsv = CONF_lookup(local, "Backscatter");
    // An empty value counts as absent, which A3K_backscatter takes as switched on.
    S.have_backscatter = A3K_backscatter(bsv != NULL && bsv[0] != '\0' ? bsv : NULL);
    // Has to follow NEPHAURORA_init, which is given the configuration and the default wavelengths
    // that nm values come from.
    A3K_rayleigh_stp(S.c.cfg.wavelength_nm, S.rayleigh_stp);
}

BOOL start_comms()
{
    if (!NEPHAURORA_comms_start(S.c.io, S.c.id, time(NULL)))
        return FALSE;
    NET_NEPHAURORA3000_Zero &z = S.last_zero;
    if (S.have_backscatter) {
        // No zero has been watched since the connection began, so the current sample temperature
        // and pressure stand in for averages over one.
        double T, P;
        if (!param(17, &T) || !param(19, &P))
            return FALSE;
        T = NEPHAURORA_temperature(T);
        read_zero();
        wall_backgrounds(z.bspBK, z.bbspBK, T, P);
    } else {
        for (int i = 0; i < 3; i++)
            z.bspBK[i] = z.bbspBK[i] = MVC;
    }
    // Drops readings from a zero that a lost connection cut short, so they cannot mix with those
    // of the next one.
    AVG_simple_clear(&S.zero_T);
    AVG_simple_clear(&S.zero_P);
    NEPHAURORA_send_status(&S.c, TRUE);
    if (S.have_backscatter)
        send_zero();
    return TRUE;
}

// A new background replaces the old; its shift changes only when it is valid.
void new_background(double *bk, double *shift, double v)
{
    // From 5.0 to 5.3 the shift is 0.3. With no earlier background there is nothing to compare
    // with, so the shift is missing. It must be worked out before *bk is overwritten.
    if (!missing(v))
        *shift = missing(*bk) ? MVC : v - *bk;
    *bk = v;
}

// Turns a finished zero into new backgrounds: the parameter blocks are fetched, the walls
// corrected for the air during the zero, and each background compared with its predecessor. FALSE
// makes instrument_work give up the whole poll.
BOOL end_of_zero(FTIME t, const NEPHAURORA_poll &p)
{
    NEPHAURORA_start_blanking(&S.c, t);
    if (!read_zero())
        return FALSE;
    // Averages over the zero describe the air that the wall signal was measured with. The poll
    // that noticed the end is used only where no valid reading was collected.
    double T = AVG_simple_avg(&S.zero_T), P = AVG_simple_avg(&S.zero_P);
    if (missing(T))
        T = p.T;
    if (missing(P))
        P = p.P;
    double bs[3], bbs[3];
    wall_backgrounds(bs, bbs, T, P);
    NET_NEPHAURORA3000_Zero &z = S.last_zero;
    for (int i = 0; i < 3; i++) {
        new_background(&z.bspBK[i], &z.bspBKshift[i], bs[i]);
        new_background(&z.bbspBK[i], &z.bbspBKshift[i], bbs[i]);
    }
    // Sending and logging come last, because the "c" columns read the parameter blocks in place
    // and the message carries the backgrounds just stored.
    send_zero();
    LOG_write(&g_logfile, &g_lnk, "c", t);
    return TRUE;
}

// One polling cycle: read all values, calibrate them, deal with a zero, then average and publish.
// A request that fails returns FALSE before anything from this poll is averaged or published.
BOOL instrument_work()
{
    NEPHAURORA_poll p;
    for (int j = 0; j < 3; j++) {
        const int i = kRGB[j];
        // Without the backscatter option nothing below writes these two, so they must already be
        // missing.
        p.bbs[i] = p.back[i] = MVC;
        if (!param(kBs[i], &p.bs[i]) || (S.have_backscatter && !param(kBbs[i], &p.bbs[i])) ||
            !param(kTotal[i], &p.total[i]) || !param(kRef[i], &p.ref[i]) ||
            (S.have_backscatter && !param(kBack[i], &p.back[i])))
            return FALSE;
    }
    char status[256], major[256];
    WORD flags;
    // The status and major state replies are both needed to form the flags that decide how this
    // poll is treated.
    if (!NEPHAURORA_response_retry(S.c.io, status, sizeof status, "VI%01d%02d\r", S.c.id, 90) ||
        !NEPHAURORA_response_retry(S.c.io, major, sizeof major, "VI%01d%02d\r", S.c.id, 0) ||
        !NEPHAURORA_state_flags(status, major, &flags))
        return FALSE;
    if (!param(4, &p.dark) || !param(17, &p.T) || !param(18, &p.Tc) || !param(16, &p.RH) || !param(19, &p.P))
        return FALSE;
    const NEPHAURORA_config &k = S.c.cfg;
    // Calibration has to come first, because NEPHAURORA_backout_stp below uses the sample
    // temperature and pressure to convert the scattering values.
    p.T = PHYSUNITS_applypoly(&k.cal_T_sample, NEPHAURORA_temperature(p.T));
    p.Tc = PHYSUNITS_applypoly(&k.cal_T_cell, NEPHAURORA_temperature(p.Tc));
    p.RH = PHYSUNITS_applypoly(&k.cal_RH, p.RH);
    NEPHAURORA_backout_stp(p.bs, p.bbs, p.T, p.P);
    // Only valid readings are collected, each kind on its own, so a missing pressure does not cost
    // the temperature.
    if (flags & NEPHAURORA_ZERO) {
        if (!missing(p.T))
            AVG_simple_add(&S.zero_T, p.T);
        if (!missing(p.P))
            AVG_simple_add(&S.zero_P, p.P);
    }

    const FTIME t = now();
    // Must run before the sums are cleared below, since end_of_zero takes its averages from them.
    if (NEPHAURORA_zero_ended(&S.c, flags) && !end_of_zero(t, p))
        return FALSE;
    if (!(flags & NEPHAURORA_ZERO)) {
        AVG_simple_clear(&S.zero_T);
        AVG_simple_clear(&S.zero_P);
    }
    BOOL isnew, changed;
    // Receives the flags and the poll by address and may alter them, so it follows the tests on
    // the flags as read and precedes averaging and publishing.
    NEPHAURORA_after_zero(&S.c, &flags, &p, t, &isnew, &changed);
    // Whether a span check is running is passed along, so that the averaging code can treat check
    // gas differently from aerosol.
    if (LOG_avg_averaging(&g_lac))
        NEPHAURORA_avgs_add(&S.avg, &p, NEPHSPAN_running(&S.c.sc));
    NEPHAURORA_publish(&S.c, &S.avg, &S.last_instant, &p, t, MSG_NEPHAURORA3000_INSTANT);
    // Logged after publishing, so the "s" record is written when the values of this poll are
    // already in place.
    if (isnew)
        LOG_write(&g_logfile, &g_lnk, "s", t);
    if (changed)
        NEPHAURORA_broadcast_modes(&S.c);
    return TRUE;
}

// The flags are cleared together with the averages, so that both cover the same period.
void clear_avgs()
{
    NEPHAURORA_avgs_clear(&S.avg);
    NEPHAURORA_clear_flags(&S.c);
}

void write_avg(LOG_file *f, FTIME t)
{
    // Logged and sent before clearing, since both steps read the averages that clear_avgs empties.
    LOG_write(f, &g_lnk, "a", t);
    NET_NEPHAURORA3000_Avg a;
    NEPHAURORA_send_avg(&S.c, &S.avg, &a, t, MSG_NEPHAURORA3000_AVERAGE);
    clear_avgs();
}

void instrument_cleanup()
{
    NEPHAURORA_avgs_delete(&S.avg);
}

// ----------------------------------------------------------------- tables

struct Param {
    // Each entry yields six log columns: the stem, a "b" for backscattering, then the colour. n is
    // the first index into the parameter arrays and must stay below A3K_PARAMS; in_c admits the
    // columns to the "c" record.
    const char *stem;
    int n;
    const char *fmt, *desc;
    BOOL in_c;
};

// Parameter 2 has no entry and so is never logged. The order here is also the column order of the
// "c" record.
const Param kParams[] = {
    {"ZSpan", 0, "*@06.2f", "Last span (Mm-1)", TRUE},
    {"ZSpanStability", 1, "*@03.4f", "Last span stability (percent)", TRUE},
    {"ZZeroStability", 3, "*@03.4f", "Last zero stability (percent)", FALSE},
    {"ZCalSlope", 4, "*@02.03.02e", "Last calibration slope, measurement ratio over extinction coefficient (m-3)",
     TRUE},
    {"ZCalIntercept", 5, "*@02.03.02e", "Last calibration slope, measurement ratio", TRUE},
    {"ZWall", 6, "*@04.3f", "Wall signal (percent)", TRUE},
    {"ZBeSpanX", 7, "*@04.2f",
     "Aerosol light extinction coefficient from calibration gas Rayleigh scattering (Mm-1)", TRUE},
    {"ZBeZeroX", 9, "*@04.2f",
     "Aerosol light extinction coefficient from calibration zero air Rayleigh scattering (Mm-1)", TRUE},
    {"ZBeAdjustX", 11, "*@04.2f",
     "Aerosol light extinction coefficient from adjustment zero air Rayleigh scattering (Mm-1)", TRUE},
    {"ZCSpanY", 8, "*@02.03.02e", "Measurement ratio during calibration gas measurement", TRUE},
    {"ZCZeroY", 10, "*@02.03.02e", "Measurement ratio during calibration zero air measurement", TRUE},
    {"ZCAdjustY", 12, "*@02.03.02e", "Measurement ratio during adjustment zero air measurement", TRUE},
};

NEPHTABLE g_main;

// Adds 72 parameter rows, 12 entries times two directions times three colours, behind the common
// ones. Back rows exist even with the option off and then show missing values.
void build_main()
{
    NEPHTABLE *t = &g_main;
    NEPHAURORA_rows_head(t, &S.c, &S.avg);
    NEPHAURORA_rows_zero(t, &S.c, &S.last_instant.c.ref[1], S.last_zero.bspBK, S.last_zero.bbspBK);
    for (const Param &pr : kParams) {
        for (int back = 0; back < 2; back++) {
            for (int i = 0; i < 3; i++) {
                std::string name = std::string(pr.stem) + (back ? "b" : "") + NEPHTABLE_colours[i];
                std::string desc = std::string(pr.desc) + (back ? " backwards-hemispheric " : " ") +
                                   NEPHTABLE_colour_names[i];
                double *v = back ? &S.params_back[pr.n][i] : &S.params_total[pr.n][i];
                // name and desc end with each pass of the loop, so the table is given kept copies
                // to point to.
                NEPHTABLE_row(t, NEPHTABLE_keep(t, name), pr.fmt, nullptr, LVT_DOUBLE, v, NEPHTABLE_keep(t, desc),
                              S.c.cfg.wavelength[i]);
            }
        }
    }
    NEPHTABLE_end(t);
}

// Builds the "c" column list from the same stems and suffixes as build_main, so names and rows
// cannot drift apart. The 11 entries with in_c give 66 columns after the six backgrounds.
std::string columns_c()
{
    std::string s = "BswB;BswG;BswR;BbswB;BbswG;BbswR";
    for (int back = 0; back < 2; back++)
        for (const Param &pr : kParams)
            for (int i = 0; pr.in_c && i < 3; i++)
                s += std::string(";") + pr.stem + (back ? "b" : "") + NEPHTABLE_colours[i];
    return s;
}

// Global because the "c" record keeps a pointer into its text; changing the string later could
// leave that pointer dangling.
std::string g_cols_c;

// Entries 3 and 4 are completed by index in pre_init_tables, so inserting a record before them
// means changing those numbers.
CLIENT_record g_records[] = {
    {"a", "F1;F2;BsB;BsG;BsR;BbsB;BbsG;BbsR;T1;T2;U;P", nullptr},
    {"m", "CrG", nullptr},
    {"s", "F2", nullptr},
    {"c", nullptr, nullptr},
    {"k", "*", nullptr},
    {nullptr, nullptr, nullptr},
};

const char *const g_groups[] = {"neph,spancheck", "nephaurora3000,issuezero", nullptr};

CLIENT_def g_def;

// pre_init goes first, because the rows use the wavelength texts that the configuration supplies.
// The table pointer is taken once all rows are in.
void pre_init_tables(CONF_node *root, CONF_node *local, const char *prefix)
{
    pre_init(root, local, prefix);
    build_main();
    g_def.lmd = g_main.rows.data();
    g_cols_c = columns_c();
    g_records[3].lrd = g_cols_c.c_str();
    g_records[4].lmd = NEPHAURORA_span_table(&S.c);
}

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "neph_aurora3000";
    g_def.revision = "!fil;vak2;revision,$Revision: 4558 $ Aug 21 2014 14:24:07";
    g_def.records = g_records;
    g_def.filter_groups = g_groups;
    g_def.pre_init = pre_init_tables;
    // Called before the assignments below, so that the hooks of this client replace whatever the
    // shared code may have set for them.
    NEPHAURORA_fill_def(&g_def);
    g_def.start_comms = start_comms;
    g_def.instrument_work = instrument_work;
    g_def.write_avg = write_avg;
    g_def.clear_avgs = clear_avgs;
    g_def.instrument_cleanup = instrument_cleanup;
    return CLIENT_main(argc, argv, &g_def);
}
