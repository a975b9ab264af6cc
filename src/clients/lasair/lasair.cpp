// Lasair optical particle counter: one framed, checksummed report per
// sample with its model, sample time, volume, counts and housekeeping.
#include <cstdio>
#include <cstring>
#include <string>

#include "cpccommon.h"
#include "lasair_report.h"
#include "msg_list.h"
#include "net_ds/lasair.h"
#include "physunits.h"

namespace {

// The table rows point into S (avg_dN, info.D, in, avg), so a log line takes whatever those fields
// hold when it is written. conf_sizes keeps what the configuration says, while info.D holds the
// sizes in use and is what gets broadcast.
struct State {
    double conf_sizes[LASAIR_CHANNELS];
    NET_LASAIR_Info info;
    NET_LASAIR_Avg avg;   // the last average
    NET_LASAIR_Instant in;
    AVG_shifting avg_dN[LASAIR_CHANNELS], avg_Q;
    PHYSUNITS_poly cal_Q;
} S;

// Two rows per channel plus the flags, ZManifold, V, Q, N and the end row: 2 x 8 + 6 = 22. A new
// row needs this size raised too.
LOG_map_defn g_table[2 * LASAIR_CHANNELS + 6];
std::string g_a_list;
CLIENT_record g_records[] = {{"a", nullptr, nullptr}, {"m", "V;ZManifold", nullptr}, {nullptr, nullptr, nullptr}};

// The first known value starts the sum.
void add_known(double *sum, double v)
{
    // A missing value leaves the sum alone: adding MVC, 2.0, MVC and 3.0 to a sum of MVC gives
    // 5.0, and a sum that meets no known value stays MVC instead of becoming 0.
    if (!CPC_missing(v))
        *sum = CPC_missing(*sum) ? v : *sum + v;
}

void send_status(BOOL up)
{
    NET_LASAIR_Status st{};
    st.have_comms = up;
    CPC_broadcast(MSG_LASAIR_STATUS, st, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
}

// A bad report returns FALSE before S is touched or a message is sent, because the parse fills
// only the local r.
BOOL process_report(const char *text)
{
    LASAIR_report r;
    if (!LASAIR_parse(text, &r))
        return FALSE;
    if (LASAIR_update_sizes(S.conf_sizes, r.model_sizes, S.info.D))
        CPC_broadcast(MSG_LASAIR_INFO, S.info, MSGFLAG_BROADCAST | MSGFLAG_SAVE);

    const BOOL averaging = LOG_avg_averaging(&g_lac);
    NET_LASAIR_Instant &in = S.in;
    // The volume is corrected with the flow calibration before the counts are divided by it, so
    // the concentrations below follow Cal;Q. Both calls take the uncalibrated r.Q.
    const double V = PHYSUNITS_applypoly_integrated(&S.cal_Q, r.V, r.t, r.Q);
    in.Q = PHYSUNITS_applypoly(&S.cal_Q, r.Q);
    if (averaging)
        AVG_shift_add(&S.avg_Q, in.Q);
    in.running.Q = AVG_shift_running_avg(&S.avg_Q);
    in.N = in.running.N = MVC;
    for (int c = 0; c < LASAIR_CHANNELS; c++) {
        const double conc = LASAIR_concentration(r.counts[c], V);
        in.dN[c] = conc;
        add_known(&in.N, conc);
        // The averages grow only while averaging is on, but the running values are read and sent
        // either way.
        if (averaging)
            AVG_shift_add(&S.avg_dN[c], conc);
        in.running.dN[c] = AVG_shift_running_avg(&S.avg_dN[c]);
        add_known(&in.running.N, in.running.dN[c]);
    }
    in.V_laser = r.V_laser;
    in.manifold = r.manifold;
    in.searching = r.searching;
    memcpy(in.analog, r.analog, sizeof in.analog);
    in.start_time = in.running.start_time = UTIL_ftime();
    CPC_broadcast(MSG_LASAIR_INSTANT, in);
    CPC_send_common_instant(in.start_time, in.N, in.running.N);
    return TRUE;
}

BOOL instrument_work()
{
    return CLIENT_line_work_sized(12.0, "\x02\x03", 1024, process_report);
}

BOOL read_report(char *buf, size_t sz)
{
    return CPC_read_line(12.0, buf, sz, -1, "\x02\x03");
}

BOOL start_comms()
{
    if (!CPC_flush(0.5))
        return FALSE;
    for (const char *c : {"ES\r\n", "TI 006\r\n", "SN\r\n", "SS\r\n"}) {
        if (!CPC_write(c))
            return FALSE;
        UTIL_fsleep(1.0);
    }
    char buf[1024];
    // This flush drops what came in during the commands. Two reports are then read into the same
    // buffer and only the second is judged, since the first may have been caught part-way.
    if (!CPC_flush(0.5) || !read_report(buf, sizeof buf) || !read_report(buf, sizeof buf))
        return FALSE;
    g_bad_reports = 0;
    // Comms count as up only after a good report, so its instant values go out before the status
    // does.
    if (!process_report(buf))
        return FALSE;
    send_status(TRUE);
    return TRUE;
}

void drop_comms()
{
    send_status(FALSE);
}

void clear_avgs()
{
    for (AVG_shifting &a : S.avg_dN)
        AVG_shift_clear(&a);
    AVG_shift_clear(&S.avg_Q);
}

// S.avg is filled before LOG_write because the Q and N rows point at it, while the Nb rows read
// the accumulators themselves. Clearing must therefore come last, or the line would lose its bin
// averages.
void write_avg(LOG_file *f, FTIME t)
{
    NET_LASAIR_Avg &a = S.avg;
    a.start_time = t;
    a.Q = AVG_shift_avg(&S.avg_Q);
    a.N = MVC;
    for (int c = 0; c < LASAIR_CHANNELS; c++) {
        a.dN[c] = AVG_shift_avg(&S.avg_dN[c]);
        add_known(&a.N, a.dN[c]);
    }
    CPC_broadcast(MSG_LASAIR_AVERAGE, a);
    CPC_send_common_average(t, a.N);
    LOG_write(f, &g_lnk, "a", t);
    clear_avgs();
}

void write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
}

void build_table()
{
    int i = 0;
    g_a_list = "F;Q;N";
    for (int c = 1; c <= LASAIR_CHANNELS; c++) {
        const char *nb = CPC_numbered("Nb%d", c), *nbs = CPC_numbered("Nb%ds", c);
        g_table[i++] = CPC_row(nb, "*@07.1f", LVT_AVG_SHIFTING, &S.avg_dN[c - 1],
                               CPC_numbered("Number concentration for bin %d (cm-3)", c));
        g_table[i++] = CPC_row(nbs, "*@02.2f", LVT_DOUBLE, &S.info.D[c - 1],
                               CPC_numbered("Lower bound of diameter for bin %d (um)", c));
        // The list grows to F;Q;N;Nb1;Nb1s;Nb2;Nb2s and so on up to Nb8s.
        g_a_list += std::string(";") + nb + ";" + nbs;
    }
    g_table[i++] = CPC_system_flags_row("F");
    g_table[i++] = CPC_int_row("ZManifold", "%02d", "99", &S.in.manifold, "Manifold position");
    g_table[i++] = CPC_row("V", "*@02.3f", LVT_DOUBLE, &S.in.V_laser, "Laser voltage");
    g_table[i++] = CPC_row("Q", "*@03.3f", LVT_DOUBLE, &S.avg.Q, "Flow (lpm)");
    g_table[i++] = CPC_row("N", "*@07.1f", LVT_DOUBLE, &S.avg.N, "Total number concentration (cm-3)");
    g_table[i] = CPC_end_row();
    // The pointer is taken after the last append, as appending may move the string's buffer.
    // g_a_list must not change from here on.
    g_records[0].lrd = g_a_list.c_str();
}

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    const char *sizes[LASAIR_CHANNELS] = {};
    char name[2] = {0, 0};
    for (int c = 0; c < LASAIR_CHANNELS; c++) {
        // One character is enough for Sizes;1 to Sizes;8; more than nine channels would need
        // longer names.
        name[0] = (char)('1' + c);
        sizes[c] = local ? CONF_lookup(local, (std::string("Sizes;") + name).c_str()) : NULL;
    }
    LASAIR_configured_sizes(local ? CONF_lookup(local, "Model") : NULL, sizes, S.conf_sizes);
    const char *cal = local ? CONF_lookup(local, "Cal;Q") : NULL;
    PHYSUNITS_buildpoly(&S.cal_Q, cal ? cal : "0.0,1.0");

    NET_LASAIR_Instant &in = S.in;
    memset(&in, 0, sizeof in);
    in.start_time = in.running.start_time = -1;
    in.N = in.Q = in.V_laser = in.running.N = in.running.Q = MVC;
    in.manifold = -1;
    S.avg.start_time = -1;
    S.avg.N = S.avg.Q = MVC;
    for (int c = 0; c < LASAIR_CHANNELS; c++) {
        // Starting D at MVC makes the first known size count as a change, so the sizes are
        // broadcast with the first good report that yields one.
        in.dN[c] = in.running.dN[c] = S.avg.dN[c] = S.info.D[c] = MVC;
        AVG_shift_init(&S.avg_dN[c]);
    }
    for (double &a : in.analog)
        a = MVC;
    AVG_shift_init(&S.avg_Q);
    build_table();
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    // This leaves a saved comms-down status on the bus until start_comms replaces it.
    drop_comms();
}

void message_proc(VAKMSG_proc_msg *, void *) {}

void cleanup()
{
    for (AVG_shifting &a : S.avg_dN)
        AVG_shift_delete(&a);
    AVG_shift_delete(&S.avg_Q);
    PHYSUNITS_freepoly(&S.cal_Q);
}

} // namespace

int main(int argc, char **argv)
{
    static CLIENT_def d;
    d.inst_type = "lasair";
    d.revision = "!fil;vak2;revision,$Revision: 3194 $ Aug 21 2014 14:24:06";
    d.lmd = g_table;
    d.records = g_records;
    d.pre_init = pre_init;
    d.post_init = post_init;
    d.start_comms = start_comms;
    d.instrument_work = instrument_work;
    d.drop_comms = drop_comms;
    d.message_proc = message_proc;
    d.write_avg = write_avg;
    d.write_monitor = write_monitor;
    d.clear_avgs = clear_avgs;
    d.instrument_cleanup = cleanup;
    d.pause_kind = CLIENT_PAUSE_SLEEP;
    d.pause = 0.1;
    d.second_message_pass = TRUE;
    return CLIENT_main(argc, argv, &d);
}
