// Acquisition client of the Aurora 4000 polar integrating nephelometer, on
// the client skeleton. Every value is polled with a question-and-answer
// exchange; the total scattering comes from the angle at 0 degrees, the
// back scattering from the one at 90. The zero results are read from the
// instrument's parameter dump.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "aurora4000parse.h"
#include "avg.h"
#include "client.h"
#include "nephaurora.h"
#include "nephtable.h"
#include "net_ds/nephaurora4000.h"
#include "util.h"

namespace {

// The output table and the inputs of c hold pointers into this state, so the one instance must
// stay in place for as long as they are used.
struct A4K_state {
    NEPHAURORA_client c;
    NET_NEPHAURORA4000_Instant last_instant;
    NET_NEPHAURORA4000_Zero last_zero;
    NEPHAURORA_avgs avg;
    AVG_shifting avg_angle[A4K_ANGLES], avg_scat[A4K_ANGLES][3];
};

A4K_state S;

// Colour order of the instrument's parameter numbers: red, green, blue.
const int kRGB[3] = {2, 1, 0};
// The three tables are indexed by colour, not by polling order: red is index 2 and uses 7 for the
// total, 6 for the reference and 33 for the back count.
const int kTotal[3] = {13, 10, 7}; // blue, green, red
const int kRef[3] = {12, 9, 6};
const int kBack[3] = {37, 35, 33};

BOOL missing(double v)
{
    return v == MVC || !std::isfinite(v);
}

FTIME now()
{
    return UTIL_ftime();
}

// The angle averagers; the rest are the shared ones.
template <class F> void each_angle_averager(F f)
{
    // f sees 18 angle and 54 scattering averagers, so initialising, clearing and deleting cover
    // the same set.
    for (int k = 0; k < A4K_ANGLES; k++) {
        f(&S.avg_angle[k]);
        for (int i = 0; i < 3; i++)
            f(&S.avg_scat[k][i]);
    }
}

// ------------------------------------------------------------ exchanges

BOOL retry(char *rep, size_t n, const char *cmd, int arg)
{
    // The id fills the first conversion of cmd and arg the second: id 0 and parameter 7 make
    // "VI007".
    return NEPHAURORA_response_retry(S.c.io, rep, n, cmd, S.c.id, arg);
}

BOOL param(int n, double *out)
{
    char rep[256];
    // FALSE means that the exchange failed. A reply that holds no number still returns TRUE and
    // leaves MVC in out.
    if (!retry(rep, sizeof rep, "VI%01d%02d\r", n))
        return FALSE;
    *out = NEPHAURORA_number(rep);
    return TRUE;
}

void send_zero()
{
    CLIENT_send(MSG_NEPHAURORA4000_ZERO, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &S.last_zero, sizeof S.last_zero);
}

// The first line comes through the retrying exchange, the others by plain reads until one brings
// nothing. S.last_zero is touched only after every line was accepted, so a dump that fails keeps
// the earlier zero results.
BOOL read_zero(BOOL log_output)
{
    char line[256];
    if (!NEPHAURORA_response_retry(S.c.io, line, sizeof line, "EE\r"))
        return FALSE;
    A4K_dump d;
    A4K_dump_begin(&d);
    for (;;) {
        // The dump goes to the monitor log at the start of comms only; the read after a zero
        // passes FALSE.
        if (log_output)
            VAKMSG_writemonitor(&g_lnk.msg_lnk, 0, (FTIME)(time_t)now(), "%s: EEOUTPUT %s", g_logname, line);
        if (!A4K_dump_line(&d, line))
            return FALSE;
        // An empty line or a failed read ends the dump normally and is no error.
        long n = S.c.io->read(S.c.io->param, "\n\r", FALSE, 0.5, -1, line, sizeof line);
        if (n <= 0)
            break;
    }
    A4K_dump_end(&d, &S.last_zero);
    return TRUE;
}

// ------------------------------------------------------------------ hooks

void fill_missing()
{
    NET_NEPHAURORA4000_Instant &in = S.last_instant;
    double *f = reinterpret_cast<double *>(&in);
    for (size_t i = 0; i < sizeof in / sizeof(double); i++)
        f[i] = MVC;
    // These members are no measured values, so they are set after the loop, which has just written
    // MVC over the whole struct.
    in.start_time = in.running.start_time = -1;
    in.ambient = FALSE;
    f = reinterpret_cast<double *>(&S.last_zero);
    for (size_t i = 0; i < sizeof S.last_zero / sizeof(double); i++)
        f[i] = MVC;
}

void pre_init(CONF_node *, CONF_node *local, const char *prefix)
{
    g_have_comms = FALSE;
    NEPHAURORA_avgs_init(&S.avg);
    each_angle_averager([](AVG_shifting *a) { AVG_shift_init(a); });
    fill_missing();
    S.c.io = &NEPHAURORA_port_io;
    S.c.id = 0;
    S.c.msg_zeroschedule = MSG_NEPHAURORA4000_ZEROSCHEDULE;
    S.c.msg_status = MSG_NEPHAURORA4000_STATUS;
    S.c.msg_modes = MSG_NEPHAURORA4000_MODES;
    S.c.msg_issue_zero = MSG_NEPHAURORA4000_ISSUE_ZERO;
    NET_NEPHAURORA4000_Instant &in = S.last_instant;
    // The order is by position: humidity, sample temperature, cell temperature, pressure.
    // define_ai_var reads these pointers through the client, so they are set before
    // NEPHAURORA_init builds the inputs.
    S.c.inputs = {&in.RH_sample, &in.T_sample, &in.T_cell, &in.P_sample};
    static const char *const wl[3] = {"450;Ecotech Neph", "525;Ecotech Neph", "635;Ecotech Neph"};
    NEPHAURORA_init(&S.c, local, prefix, wl);
}

BOOL start_comms()
{
    // The dump has to be read in full before the status goes out, so comms are announced only once
    // the backgrounds are known.
    if (!NEPHAURORA_comms_start(S.c.io, S.c.id, time(NULL)) || !read_zero(TRUE))
        return FALSE;
    NEPHAURORA_send_status(&S.c, TRUE);
    send_zero();
    return TRUE;
}

// One polling cycle: counts, angle list, scattering at each angle, state and sample conditions,
// then the correction, zero handling, averaging and publishing. A failed exchange, a bad angle
// list or unreadable state returns FALSE before this cycle's instant is published.
BOOL instrument_work()
{
    NET_NEPHAURORA4000_Instant &in = S.last_instant;
    NEPHAURORA_poll p;
    double bn[A4K_ANGLES][3], angles[A4K_ANGLES];
    for (int i = 0; i < 3; i++)
        p.bs[i] = p.bbs[i] = MVC;
    // The instrument is asked in red, green, blue order while the results are stored by blue,
    // green, red index.
    for (int i : kRGB)
        if (!param(kTotal[i], &p.total[i]) || !param(kRef[i], &p.ref[i]) || !param(kBack[i], &p.back[i]))
            return FALSE;

    char rep[256];
    int n;
    if (!retry(rep, sizeof rep, "VI%01d%02d\r", 98) || !A4K_parse_angle_list(rep, &n, angles))
        return FALSE;
    for (int k = 0; k < A4K_ANGLES; k++)
        for (int i = 0; i < 3; i++)
            bn[k][i] = MVC;
    for (int k = 0; k < n; k++) {
        for (int j = 0; j < 3; j++) {
            const int i = kRGB[j];
            // The first digit carries the colour, 1 red to 3 blue, on top of the id, and the angle
            // is cut to an integer. With id 0, green at 90 degrees is "VI290"; an angle of -0.5 is
            // asked for as 00.
            if (!NEPHAURORA_response_retry(S.c.io, rep, sizeof rep, "VI%01d%02d\r", S.c.id + j + 1, (int)angles[k]))
                return FALSE;
            double v = NEPHAURORA_number(rep);
            // A reading of -9999 is turned into the missing value here, before it can reach the
            // averages or the correction.
            if (v == -9999)
                v = MVC;
            // bn keeps the value as the instrument reports it, at STP as the table says; only the
            // copies in p are brought to sample conditions below.
            bn[k][i] = v;
            if (fabs(angles[k]) < 1)
                p.bs[i] = v;
            else if (fabs(angles[k] - 90) < 1)
                p.bbs[i] = v;
        }
    }

    char status[256], major[256];
    WORD flags;
    if (!retry(status, sizeof status, "VI%01d%02d\r", 90) || !retry(major, sizeof major, "VI%01d%02d\r", 0) ||
        !NEPHAURORA_state_flags(status, major, &flags))
        return FALSE;
    if (!param(4, &p.dark) || !param(17, &p.T) || !param(18, &p.Tc) || !param(16, &p.RH) || !param(19, &p.P))
        return FALSE;
    const NEPHAURORA_config &k = S.c.cfg;
    // The reading is brought to Celsius first, because the calibration polynomial is applied to
    // Celsius values. The pressure has no polynomial.
    p.T = PHYSUNITS_applypoly(&k.cal_T_sample, NEPHAURORA_temperature(p.T));
    p.Tc = PHYSUNITS_applypoly(&k.cal_T_cell, NEPHAURORA_temperature(p.Tc));
    p.RH = PHYSUNITS_applypoly(&k.cal_RH, p.RH);

    // Needs the calibrated sample temperature, so it follows the polynomials, and it precedes
    // everything that uses p.bs and p.bbs.
    NEPHAURORA_backout_stp(p.bs, p.bbs, p.T, p.P);

    const FTIME t = now();
    // The end of a zero shows as a change against S.c.modes, which still holds the previous poll's
    // modes. This must therefore run before NEPHAURORA_after_zero replaces them. Blanking starts
    // here too, so that this poll's flags already carry it.
    if (NEPHAURORA_zero_ended(&S.c, flags)) {
        NEPHAURORA_start_blanking(&S.c, t);
        // A failed read leaves S.c.modes as it was, so a later poll can find the end of the zero
        // again.
        if (!read_zero(FALSE))
            return FALSE;
        send_zero();
        LOG_write(&g_logfile, &g_lnk, "c", t);
    }
    BOOL isnew, changed;
    NEPHAURORA_after_zero(&S.c, &flags, &p, t, &isnew, &changed);

    if (LOG_avg_averaging(&g_lac)) {
        // While a span check runs, the scattering is that of the check gases, so neither the angle
        // averagers here nor the shared scattering averagers take it.
        const BOOL spancheck = NEPHSPAN_running(&S.c.sc);
        NEPHAURORA_avgs_add(&S.avg, &p, spancheck);
        for (int a = 0; a < A4K_ANGLES && !spancheck; a++) {
            if (!missing(angles[a]))
                AVG_shift_add(&S.avg_angle[a], angles[a]);
            for (int i = 0; i < 3; i++)
                if (!missing(bn[a][i]))
                    AVG_shift_add(&S.avg_scat[a][i], bn[a][i]);
        }
    }

    for (int a = 0; a < A4K_ANGLES; a++) {
        // Slots past the instrument's angle count are missing by now, so they go out as missing
        // and not with values of an earlier poll.
        in.a[a].angle = angles[a];
        memcpy(in.a[a].scat, bn[a], sizeof in.a[a].scat);
        in.running.a[a].angle = AVG_shift_running_avg(&S.avg_angle[a]);
        for (int i = 0; i < 3; i++)
            in.running.a[a].scat[i] = AVG_shift_running_avg(&S.avg_scat[a][i]);
    }
    NEPHAURORA_publish(&S.c, &S.avg, &in, &p, t, MSG_NEPHAURORA4000_INSTANT);
    // On the first poll after the program starts, changed is TRUE but isnew is not: the modes are
    // broadcast and no "s" record is written.
    if (isnew)
        LOG_write(&g_logfile, &g_lnk, "s", t);
    if (changed)
        NEPHAURORA_broadcast_modes(&S.c);
    return TRUE;
}

void clear_avgs()
{
    NEPHAURORA_avgs_clear(&S.avg);
    each_angle_averager([](AVG_shifting *a) { AVG_shift_clear(a); });
    NEPHAURORA_clear_flags(&S.c);
}

void write_avg(LOG_file *f, FTIME t)
{
    // The record and the average message both read the averagers, so clearing comes last.
    LOG_write(f, &g_lnk, "a", t);
    NET_NEPHAURORA4000_Avg a;
    for (int k = 0; k < A4K_ANGLES; k++) {
        a.a[k].angle = AVG_shift_avg(&S.avg_angle[k]);
        for (int i = 0; i < 3; i++)
            a.a[k].scat[i] = AVG_shift_avg(&S.avg_scat[k][i]);
    }
    NEPHAURORA_send_avg(&S.c, &S.avg, &a, t, MSG_NEPHAURORA4000_AVERAGE);
    clear_avgs();
}

void instrument_cleanup()
{
    NEPHAURORA_avgs_delete(&S.avg);
    each_angle_averager([](AVG_shifting *a) { AVG_shift_delete(a); });
}

// ----------------------------------------------------------------- tables

NEPHTABLE g_main;

// Each row stores the address of an averager or of a zero result, so the table is built once and
// later records pick up the current values. Names and titles are temporaries that end with the
// statement, hence the detour through NEPHTABLE_keep.
void build_main()
{
    NEPHTABLE *t = &g_main;
    char *w[3] = {S.c.cfg.wavelength[0], S.c.cfg.wavelength[1], S.c.cfg.wavelength[2]};
    const char *cn[3] = {"blue", "green", "red"};
    auto keep = [&](const std::string &s) { return NEPHTABLE_keep(t, s); };
    NEPHAURORA_rows_head(t, &S.c, &S.avg);
    for (int k = 0; k < A4K_ANGLES; k++) {
        // Names count from 1: index 0 gives Bs1B, Bn1, Bsz1B and Bnz1. columns_a and columns_c
        // spell the same names, so a change here must be made there too.
        const std::string n = std::to_string(k + 1);
        for (int i = 0; i < 3; i++)
            NEPHTABLE_row(t, keep("Bs" + n + NEPHTABLE_colours[i]), "*@04.2f", nullptr, LVT_AVG_SHIFTING,
                          &S.avg_scat[k][i],
                          keep("Aerosol light scattering coefficient at angle " + n + " (Mm-1) " + cn[i] + " at STP"),
                          w[i]);
        NEPHTABLE_row(t, keep("Bn" + n), "*@02.0f", nullptr, LVT_AVG_SHIFTING, &S.avg_angle[k],
                      keep("Measurement angle " + n + " (degrees)"));
        for (int i = 0; i < 3; i++)
            NEPHTABLE_row(t, keep("Bsz" + n + NEPHTABLE_colours[i]), "*@04.2f", nullptr, LVT_DOUBLE,
                          &S.last_zero.angleZero[k].scat[i],
                          keep("Aerosol light scattering coefficient zero at angle " + n + " (Mm-1) " + cn[i] +
                               " at STP"),
                          w[i]);
        NEPHTABLE_row(t, keep("Bnz" + n), "*@02.0f", nullptr, LVT_DOUBLE, &S.last_zero.angleZero[k].angle,
                      keep("Measurement angle during zero " + n + " (degrees)"));
    }
    NEPHAURORA_rows_zero(t, &S.c, &S.last_instant.c.ref[1], S.last_zero.bspBK, S.last_zero.bbspBK);
    NEPHTABLE_end(t);
}

std::string columns_a()
{
    // Twelve fixed columns are followed by four for each angle, 84 in all. Each name has to match
    // a row of the main table.
    std::string s = "F1;F2;BsB;BsG;BsR;BbsB;BbsG;BbsR;T1;T2;U;P";
    for (int k = 1; k <= A4K_ANGLES; k++) {
        const std::string n = std::to_string(k);
        s += ";Bn" + n + ";Bs" + n + "B;Bs" + n + "G;Bs" + n + "R";
    }
    return s;
}

std::string columns_c()
{
    // Six backgrounds, then the zero angle and its three colours for each angle, 78 columns in
    // all.
    std::string s = "BswB;BswG;BswR;BbswB;BbswG;BbswR";
    for (int k = 1; k <= A4K_ANGLES; k++) {
        const std::string n = std::to_string(k);
        s += ";Bnz" + n + ";Bsz" + n + "B;Bsz" + n + "G;Bsz" + n + "R";
    }
    return s;
}

// The records keep c_str() pointers into these strings, so they must outlive the records and stay
// unchanged once the pointers are taken.
std::string g_cols_a, g_cols_c;

// The null column lists of "a" and "c" and the table of "k" are filled in by index 0, 3 and 4 in
// pre_init_tables; reordering the records means changing those indices.
CLIENT_record g_records[] = {
    {"a", nullptr, nullptr}, {"m", "CrG", nullptr}, {"s", "F2", nullptr},
    {"c", nullptr, nullptr}, {"k", "*", nullptr},   {nullptr, nullptr, nullptr},
};

const char *const g_groups[] = {"neph,spancheck", "nephaurora4000,issuezero", nullptr};

CLIENT_def g_def;

void pre_init_tables(CONF_node *root, CONF_node *local, const char *prefix)
{
    // This fills in the wavelength texts that build_main puts into its rows. The address of the
    // rows is taken only after the table is complete, since adding rows could move them.
    pre_init(root, local, prefix);
    build_main();
    g_def.lmd = g_main.rows.data();
    g_cols_a = columns_a();
    g_cols_c = columns_c();
    g_records[0].lrd = g_cols_a.c_str();
    g_records[3].lrd = g_cols_c.c_str();
    g_records[4].lmd = NEPHAURORA_span_table(&S.c);
}

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "neph_aurora4000";
    g_def.revision = "!fil;vak2;revision,$Revision: 4252 $ Aug 21 2014 14:24:07";
    g_def.records = g_records;
    g_def.filter_groups = g_groups;
    g_def.pre_init = pre_init_tables;
    // Supplies the hooks shared by the Aurora clients: post_init, comms loss, messages, the
    // monitor record and log cleanup, with the pause between polls. The hooks assigned around it
    // are this instrument's own and do not overlap with them.
    NEPHAURORA_fill_def(&g_def);
    g_def.start_comms = start_comms;
    g_def.instrument_work = instrument_work;
    g_def.write_avg = write_avg;
    g_def.clear_avgs = clear_avgs;
    g_def.instrument_cleanup = instrument_cleanup;
    return CLIENT_main(argc, argv, &g_def);
}
