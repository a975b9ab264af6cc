// Acquisition client of the BMI 1710 CPC: a labelled status report per
// pass, every reported quantity averaged.
#include <cstring>
#include <initializer_list>

#include "cpccommon.h"
#include "cpcparse.h"
#include "msg_list.h"
#include "net_ds/cpc_bmi1710.h"

namespace {

typedef NET_CPC_BMI1710_Reading Reading;
constexpr int kMeasured = BMI_ERR; // labels before the error number are measurements

// Reading field of each measured label, in label order.
double Reading::*const kField[kMeasured] = {&Reading::N,    &Reading::T4,   &Reading::PCT4, &Reading::T1,
                                            &Reading::PCT1, &Reading::T2,   &Reading::PCT2, &Reading::T3,
                                            &Reading::PCT3, &Reading::Q2,   &Reading::PCT5, &Reading::Q1,
                                            &Reading::Tu};

// avg is indexed by label number, as kField is, so one index ties together a parsed value, its
// averager and its Reading field. in.in holds the latest values and in.ra the running averages.
struct State {
    AVG_shifting avg[kMeasured];
    NET_CPC_BMI1710_Instant in;
    WORD flags; // error numbers OR-ed since the last average
} S;

// Thirteen measurement rows, two flag rows and the end row fill the 16 entries exactly, so a new
// row needs a larger table.
LOG_map_defn g_table[16];

void send_status(BOOL up)
{
    NET_CPC_BMI1710_Status st{};
    st.have_comms = up;
    CPC_broadcast(MSG_CPC_BMI1710_STATUS, st, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
}

// Enters one line of a reply into S. A label the line lacks leaves the earlier value in place, so
// a reply spread over several lines builds up one instant.
BOOL process_report(const char *line)
{
    BMI_line l;
    if (!BMI_parse_line(line, &l))
        return FALSE;
    // Asked once, so that all values of a line are treated alike.
    const BOOL averaging = LOG_avg_averaging(&g_lac);
    for (int i = 0; i < kMeasured; i++) {
        if (!l.have[i])
            continue;
        if (averaging)
            AVG_shift_add(&S.avg[i], l.v[i]);
        S.in.in.*kField[i] = l.v[i];
        // Read after the add, so that the running average includes this sample while averaging is
        // on.
        S.in.ra.*kField[i] = AVG_shift_running_avg(&S.avg[i]);
        // The spread of N has no label of its own; it comes from N's averager and goes into both
        // blocks.
        if (i == BMI_N)
            S.in.in.Ng = S.in.ra.Ng = AVG_shift_running_stddev(&S.avg[i]);
    }
    if (l.have[BMI_ERR]) {
        S.in.in.flags = S.in.ra.flags = (WORD)l.v[BMI_ERR];
        S.flags |= (WORD)l.v[BMI_ERR];
    }
    if (l.have[BMI_FILL])
        S.in.fill_count = (int)l.v[BMI_FILL];
    return TRUE;
}

// One status reply: the first line within 5 s, then lines while they come.
BOOL read_reply()
{
    char line[256];
    if (!CPC_read_line(5.0, line, sizeof line))
        return FALSE;
    // Taken when the first line has arrived, so the wait for the reply is not part of the time
    // stamp, and shared by both blocks and the common message.
    const FTIME t = UTIL_ftime();
    do {
        // One line that does not parse fails the whole reply, and then no instant goes out.
        if (!process_report(line))
            return FALSE;
    } while (CPC_read_line(0.25, line, sizeof line));
    S.in.start_time = S.in.in.start_time = S.in.ra.start_time = t;
    CPC_broadcast(MSG_CPC_BMI1710_INSTANT, S.in);
    CPC_send_common_instant(t, S.in.in.N, S.in.ra.N);
    return TRUE;
}

BOOL instrument_work()
{
    return CPC_write("status\r") && read_reply();
}

// The reply to the first status request is flushed unread; only the second one is parsed. Comms
// count as up once that reply has been read in full.
BOOL start_comms()
{
    if (!CPC_write("autorpt=0\r") || !CPC_flush(0.5, FALSE) || !CPC_write("rptlabel=1\r") ||
        !CPC_flush(0.5, FALSE) || !CPC_write("status\r"))
        return FALSE;
    UTIL_fsleep(0.25);
    if (!CPC_flush(0.5, FALSE) || !CPC_write("status\r") || !read_reply())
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
    for (AVG_shifting &a : S.avg)
        AVG_shift_clear(&a);
    S.flags = 0;
}

// The log rows and both messages draw on S, so the averagers and flags may be cleared only after
// the last of them.
void write_avg(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "a", t);
    Reading r{};
    r.start_time = t;
    for (int i = 0; i < kMeasured; i++)
        r.*kField[i] = AVG_shift_avg(&S.avg[i]);
    r.Ng = AVG_shift_stddev(&S.avg[BMI_N]);
    // The instrument flags of the interval, as in the record's "F2".
    r.flags = S.flags;
    CPC_broadcast(MSG_CPC_BMI1710_AVERAGE, r);
    CPC_send_common_average(t, r.N);
    clear_avgs();
}

void write_monitor(LOG_file *, FTIME) {}

void pre_init(CONF_node *, CONF_node *, const char *)
{
    for (AVG_shifting &a : S.avg)
        AVG_shift_init(&a);
    memset(&S.in, 0, sizeof S.in);
    // Until a first report comes in, each measured value must read as missing rather than as the
    // zero left by memset. Ng is set apart because kField does not hold it.
    for (Reading *r : {&S.in.in, &S.in.ra}) {
        r->start_time = -1;
        for (double Reading::*f : kField)
            r->*f = MVC;
        r->Ng = MVC;
    }
    S.in.start_time = -1;
    S.flags = 0;
    // The avg column picks the averager by label number, so the rows can stand in any order
    // without upsetting the parser.
    struct {
        const char *name, *fmt;
        int avg;
        const char *desc;
    } rows[] = {
        {"N", "*@05.1f", BMI_N, "CN Concentration (cm-3)"},
        {"T1", "*@02.1f", BMI_T1, "Condenser temperature (C)"},
        {"T2", "*@02.1f", BMI_T2, "Saturator top temperature (C)"},
        {"T3", "*@02.1f", BMI_T3, "Saturator bottom temperature (C)"},
        {"T4", "*@02.1f", BMI_T4, "Optics block temperature (C)"},
        {"Tu", "*@02.1f", BMI_Tu, "Inlet temperature (C)"},
        {"Q1", "*@02.3f", BMI_Q1, "Sample flow (lpm)"},
        {"Q2", "*@02.3f", BMI_Q2, "Saturator flow (lpm)"},
        {"PCT1", "*@03.1f", BMI_PCT1, "Condenser power (percent)"},
        {"PCT2", "*@03.1f", BMI_PCT2, "Saturator top power (percent)"},
        {"PCT3", "*@03.1f", BMI_PCT3, "Saturator bottom power (percent)"},
        {"PCT4", "*@03.1f", BMI_PCT4, "Optics power (percent)"},
        {"PCT5", "*@03.1f", BMI_PCT5, "Saturator pumpt power (percent)"},
    };
    int i = 0;
    // The rows keep pointers into S, which therefore has to live as long as the table.
    for (auto &r : rows)
        g_table[i++] = CPC_row(r.name, r.fmt, LVT_AVG_SHIFTING, &S.avg[r.avg], r.desc);
    g_table[i++] = CPC_system_flags_row();
    g_table[i++] = CPC_row("F2", "%04X", LVT_WORD, &S.flags, "Instrument flags", "FFFF");
    g_table[i++] = CPC_end_row();
}

// Sends a comms-down status at start-up, before any exchange with the instrument has succeeded.
void post_init(CONF_node *, CONF_node *, const char *)
{
    drop_comms();
}

void message_proc(VAKMSG_proc_msg *, void *) {}

void cleanup()
{
    for (AVG_shifting &a : S.avg)
        AVG_shift_delete(&a);
}

// The names in the column list are those given to the rows of g_table, so a renamed row must be
// renamed here too. The null entry ends the list.
const CLIENT_record g_records[] = {{"a", "F1;F2;N;Tu;T1;T2;T3;T4;Q1;Q2;PCT1;PCT2;PCT3;PCT4;PCT5", nullptr},
                                   {nullptr, nullptr, nullptr}};

} // namespace

int main(int argc, char **argv)
{
    // Being static, the definition starts zeroed, so a member not set below is null or 0.
    static CLIENT_def d;
    d.inst_type = "cpc_bmi1710";
    d.revision = "!fil;vak2;revision,$Revision: 4509 $ Aug 21 2014 14:24:05";
    d.lmd = g_table;
    d.records = g_records;
    d.pre_init = pre_init;
    d.post_init = post_init;
    d.start_comms = start_comms;
    d.instrument_work = instrument_work;
    d.drop_comms = drop_comms;
    d.message_proc = message_proc;
    d.write_monitor = write_monitor;
    d.write_avg = write_avg;
    d.clear_avgs = clear_avgs;
    d.instrument_cleanup = cleanup;
    d.pause_kind = CLIENT_PAUSE_INST_SLEEP;
    d.pause = 0.25;
    d.retry_wait = 10.0;
    return CLIENT_main(argc, argv, &d);
}
