// Acquisition client of the AE33 aethalometer: polls the instrument for its
// latest data line, converts flows and concentrations to standard
// conditions and averages them under the average control.
#include <cstring>
#include <ctime>

#include "ae33_report.h"
#include "aethchan.h"
#include "avg.h"
#include "client.h"
#include "msg_list.h"
#include "net_ds/ae33.h"
#include "serialcom.h"
#include "util.h"

namespace {

AETH_channels g_ch;
// The table below points straight at these averagers. One added here must also be added to
// each_averager, or it would be left out when the others are initialised, cleared and deleted.
AVG_shifting g_X[7], g_X1[7], g_X2[7], g_K[7];
AVG_shifting g_Q1, g_Q2, g_T1, g_T2;
double g_If[7], g_I1p[7], g_I2p[7];
// This and the tape count hold the values of the latest accepted report. They start as missing and
// are neither averaged nor reset by clear_avgs.
double g_S = MVC;
int g_tape_advances = (int)MVC_INT32;
// Bits gather here by OR from each accepted report until clear_avgs, so a flag raised in a single
// poll still shows in the record for the whole interval.
WORD g_flags;

constexpr double kPollTimeout = 4.0;
constexpr size_t kLineSize = 1024;

// Calls f on 32 averagers, 4 for each of 7 channels plus 4 single ones, whatever number of
// channels is configured. Setup, clearing and cleanup share this walk, so they cover the same set.
template <class F> void each_averager(F f)
{
    for (int i = 0; i < 7; i++)
        for (AVG_shifting *a : {&g_X[i], &g_X1[i], &g_X2[i], &g_K[i]})
            f(a);
    for (AVG_shifting *a : {&g_Q1, &g_Q2, &g_T1, &g_T2})
        f(a);
}

// Returns FALSE with nothing written while the count still holds MVC_INT32, as it does before the
// first accepted report.
BOOL tape_text(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf)
{
    int v = *(const int *)pd;
    if (v == (int)MVC_INT32)
        return FALSE;
    SFMT_printf(bf, var->format, v);
    return TRUE;
}

const LOG_map_defn g_lmd_base[] = {
    {"Q1", "*@02.2f", nullptr, LVT_AVG_SHIFTING, &g_Q1, nullptr, nullptr, nullptr, "Spot 1 flow (slpm)"},
    {"Q2", "*@02.2f", nullptr, LVT_AVG_SHIFTING, &g_Q2, nullptr, nullptr, nullptr, "Spot 2 flow (slpm)"},
    {"T1", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &g_T1, nullptr, nullptr, nullptr, "Control temperature (C)"},
    {"T2", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &g_T2, nullptr, nullptr, nullptr, "Power supply temperature (C)"},
    {"S", "*@07.0f", nullptr, LVT_DOUBLE, &g_S, nullptr, nullptr, nullptr, "Instrument time offset (sec)"},
    {"Fn", "%d", "-1", LVT_FUNCTION, &g_tape_advances, tape_text, nullptr, nullptr, "Tape advances since start"},
    {"F2", "%04X", "FFFF", LVT_WORD, &g_flags, nullptr, nullptr, nullptr, "Instrument flags"},
    {"F1", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, nullptr, nullptr, nullptr, "System flags"},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The last value of a row is the size of one element of the array before it. It must change with
// the array's type: averagers and plain doubles are mixed here.
const AETH_family g_families[] = {
    {"X%01dc", "*@06.3f", "Corrected equivalent back carbon concentration %d (ug/m3)", LVT_AVG_SHIFTING, g_X,
     sizeof(AVG_shifting)},
    {"X1p%01dc", "*@06.3f", "Equivalent back carbon concentration %d on spot 1 (ug/m3)", LVT_AVG_SHIFTING, g_X1,
     sizeof(AVG_shifting)},
    {"X2p%01dc", "*@06.3f", "Equivalent back carbon concentration %d on spot 2 (ug/m3)", LVT_AVG_SHIFTING, g_X2,
     sizeof(AVG_shifting)},
    {"If%01d", "*@07.0f", "Reference intensity %d", LVT_DOUBLE, g_If, sizeof(double)},
    {"I1p%01d", "*@07.0f", "Sample intensity %d on spot 1", LVT_DOUBLE, g_I1p, sizeof(double)},
    {"I2p%01d", "*@07.0f", "Sample intensity %d on spot 2", LVT_DOUBLE, g_I2p, sizeof(double)},
    {"ZCorr%01d", "*@02.6f", "Loading correction factor", LVT_AVG_SHIFTING, g_K, sizeof(AVG_shifting)},
};

// The two null pointers of record "a" are set by pre_init, once the table for the configured
// channels exists.
CLIENT_record g_records[] = {
    {"a", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

void send_status(BOOL up)
{
    NET_AE33_Status st = {up};
    CLIENT_send(MSG_AE33_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

// The caller picks the kind of average: process_report passes the running one, write_avg the one
// for the record. Start time, intensities and flags are not touched here and stay the caller's
// task.
void fill_averages(NET_AE33_Reading *r, double (*of)(const AVG_shifting *))
{
    for (int i = 0; i < 7; i++) {
        r->wavelengths[i] = g_ch.wavelengths[i];
        r->X[i] = of(&g_X[i]);
        r->X1[i] = of(&g_X1[i]);
        r->X2[i] = of(&g_X2[i]);
        r->K[i] = of(&g_K[i]);
    }
    r->Q1 = of(&g_Q1);
    r->Q2 = of(&g_Q2);
    r->T1 = of(&g_T1);
    r->T2 = of(&g_T2);
}

// Parses into a local report first, so a rejected line leaves the globals, the averages and the
// flags as they were.
BOOL process_report(const char *line)
{
    AE33_report r;
    if (!AE33_parse(line, g_ch.n, time(nullptr), &r))
        return FALSE;
    g_S = r.S;
    g_tape_advances = r.tape_advances;
    // Done before the averaging test, so flags are gathered even from reports whose values are not
    // averaged.
    g_flags |= r.status;
    // The additions come before fill_averages below, so the running averages sent with this
    // reading already include it.
    if (LOG_avg_averaging(&g_lac)) {
        AVG_shift_add(&g_Q1, r.Q1);
        AVG_shift_add(&g_Q2, r.Q2);
        AVG_shift_add(&g_T1, r.T1);
        AVG_shift_add(&g_T2, r.T2);
        for (int i = 0; i < 7; i++) {
            AVG_shift_add(&g_X[i], r.X[i]);
            AVG_shift_add(&g_X1[i], r.X1[i]);
            AVG_shift_add(&g_X2[i], r.X2[i]);
            AVG_shift_add(&g_K[i], r.K[i]);
        }
    }
    NET_AE33_Instant in;
    memset(&in, 0, sizeof in);
    in.in.start_time = in.ra.start_time = UTIL_ftime();
    for (int i = 0; i < 7; i++) {
        in.in.wavelengths[i] = g_ch.wavelengths[i];
        in.in.X[i] = r.X[i];
        in.in.X1[i] = r.X1[i];
        in.in.X2[i] = r.X2[i];
        in.in.K[i] = r.K[i];
        // Intensities have no averagers. The latest value goes into both halves of the message and
        // into the globals that the log table and write_avg read.
        in.in.If[i] = in.ra.If[i] = g_If[i] = r.If[i];
        in.in.I1p[i] = in.ra.I1p[i] = g_I1p[i] = r.I1p[i];
        in.in.I2p[i] = in.ra.I2p[i] = g_I2p[i] = r.I2p[i];
    }
    in.in.Q1 = r.Q1;
    in.in.Q2 = r.Q2;
    in.in.T1 = r.T1;
    in.in.T2 = r.T2;
    in.in.flags = in.ra.flags = r.status;
    fill_averages(&in.ra, AVG_shift_running_avg);
    in.S = r.S;
    CLIENT_send(MSG_AE33_INSTANT, MSGFLAG_BROADCAST, &in, sizeof in);
    return TRUE;
}

// One poll: a single rejected line ends comms.
BOOL poll()
{
    char line[kLineSize];
    // The chain stops at the first failure, so no reply is awaited after a failed write and
    // nothing is parsed after a timeout. It serves both as the regular work and as the test in
    // start_comms.
    return CLIENT_write("$AE33:D1\r") && CLIENT_read_line(kPollTimeout, -1, line, sizeof line) &&
           process_report(line);
}

// Channels must be read before the table is built from them, and the record pointers come last
// because they point into the finished g_ch. Rebuilding the table later would require setting them
// again.
void pre_init(CONF_node *, CONF_node *local, const char *)
{
    each_averager([](AVG_shifting *a) { AVG_shift_init(a); });
    for (int i = 0; i < 7; i++)
        g_If[i] = g_I1p[i] = g_I2p[i] = MVC;
    AETH_read_channels(&g_ch, local, "Magee Aethalometer AE33");
    AETH_build_table(&g_ch, g_families, sizeof g_families / sizeof g_families[0], g_lmd_base,
                     "F1;F2;Fn;Q1;Q2;T1;T2;S");
    g_records[0].lrd = g_ch.lrd.c_str();
    g_records[0].lmd = g_ch.lmd.data();
}

// Averages, flags and last intensities survive a loss of comms, so a record written afterwards
// still holds what was gathered before it.
void drop_comms()
{
    send_status(FALSE);
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    // Broadcasts a "down" status at startup, before start_comms has reported anything.
    drop_comms();
}

BOOL start_comms()
{
    SERIALCOM_link *p = &g_lnk.sc_lnk;
    // The poll between the two flushes is a full one: its reading is broadcast, and averaged if
    // averaging is on, before the "up" status goes out.
    if (!CLIENT_flush(-1, SERIALCOM_burst_timeout(p)) || !poll() || !CLIENT_flush(0.5, SERIALCOM_burst_timeout(p)))
        return FALSE;
    send_status(TRUE);
    return TRUE;
}

void clear_avgs()
{
    each_averager([](AVG_shifting *a) { AVG_shift_clear(a); });
    g_flags = 0;
}

// The log record and the message both read the live averagers and flags, so clear_avgs must come
// last; clearing earlier would empty whichever follows.
void write_avg(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "a", t);
    NET_AE33_Reading r;
    memset(&r, 0, sizeof r);
    r.start_time = t;
    fill_averages(&r, AVG_shift_avg);
    // These are the intensities of the last accepted poll, not means over the interval.
    memcpy(r.I1p, g_I1p, sizeof r.I1p);
    memcpy(r.I2p, g_I2p, sizeof r.I2p);
    memcpy(r.If, g_If, sizeof r.If);
    r.flags = g_flags;
    CLIENT_send(MSG_AE33_AVERAGE, MSGFLAG_BROADCAST, &r, sizeof r);
    clear_avgs();
}

void write_monitor(LOG_file *, FTIME) {}

void message_proc(VAKMSG_proc_msg *, void *) {}

void instrument_cleanup()
{
    each_averager([](AVG_shifting *a) { AVG_shift_delete(a); });
}

CLIENT_def g_def;

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "ae33";
    g_def.revision = "!fil;vak2;revision,$Revision: 3306 $ Aug 21 2014 14:24:03";
    g_def.records = g_records;
    g_def.pre_init = pre_init;
    g_def.post_init = post_init;
    g_def.start_comms = start_comms;
    // poll is used directly, so its FALSE is the result of the regular work.
    g_def.instrument_work = poll;
    g_def.drop_comms = drop_comms;
    g_def.message_proc = message_proc;
    g_def.write_monitor = write_monitor;
    g_def.write_avg = write_avg;
    g_def.clear_avgs = clear_avgs;
    g_def.instrument_cleanup = instrument_cleanup;
    g_def.pause_kind = CLIENT_PAUSE_INST_SLEEP;
    g_def.pause = 0.5;
    return CLIENT_main(argc, argv, &g_def);
}
