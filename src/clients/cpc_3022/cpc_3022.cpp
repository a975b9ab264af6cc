// Acquisition client of the polled TSI 3022 CPC: a count block per pass
// and, once a second, the displayed concentration, temperatures, flow and
// state words. A failed pass is tried once more at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpccommon.h"
#include "msg_list.h"
#include "net_ds/cpc_3022.h"

namespace {

struct State {
    CPC_conc c;
    NET_CPC_3022_Instant in;
    WORD last_flags;
    FTIME polled_readtime;
} S;

LOG_map_defn g_table[8];

void send_status(BOOL have_comms, WORD flags)
{
    NET_CPC_3022_Status st{};
    st.have_comms = have_comms;
    st.flags = flags;
    CPC_broadcast(MSG_CPC_3022_STATUS, st, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
}

// The count block: count time, counts and 15 further pairs.
BOOL read_block(int *count_s, int *counts, double first_burst)
{
    char line[256];
    if (!CPC_read_line(2.0, line, sizeof line, first_burst))
        return FALSE;
    *count_s = atoi(line);
    if (*count_s < 0 || !CPC_read_line(2.0, line, sizeof line) || sscanf(line, "%d,%*d", counts) != 1 ||
        *counts < 0)
        return FALSE;
    for (int i = 0; i < 15; i++) {
        int a, b;
        if (!CPC_read_line(1.0, line, sizeof line) || sscanf(line, "%d,%d", &a, &b) != 2)
            return FALSE;
    }
    return TRUE;
}

BOOL ask(const char *cmd, char *line, size_t sz)
{
    return CPC_ask(cmd, 2.0, line, sz) && strcmp(line, "ERROR") != 0;
}

BOOL ask_value(const char *cmd, double *v, double factor = 1.0)
{
    char line[256];
    if (!ask(cmd, line, sizeof line))
        return FALSE;
    double x = UTIL_atofv(line);
    *v = CPC_missing(x) ? MVC : x * factor;
    return TRUE;
}

BOOL ask_bit(const char *cmd, const char *want, WORD bit, WORD *w)
{
    char line[256];
    if (!ask(cmd, line, sizeof line))
        return FALSE;
    if (strcmp(line, want) != 0)
        *w |= bit;
    return TRUE;
}

BOOL poll_state()
{
    WORD w = 0;
    if (!ask_value("RD\r\n", &S.in.display_concentration) || !ask_value("R1\r\n", &S.in.T_condenser) ||
        !ask_value("R2\r\n", &S.in.T_saturator) || !ask_value("R3\r\n", &S.in.T_optics) ||
        !ask_value("R4\r\n", &S.in.Q, 0.06) || !ask_bit("R5\r\n", "READY", 0x0001, &w) ||
        !ask_bit("R0\r", "FULL", 0x0002, &w))
        return FALSE;
    if (w != S.last_flags) {
        S.last_flags = w;
        send_status(TRUE, w);
    }
    return TRUE;
}

BOOL instrument_work()
{
    int count_s, counts;
    if (!CPC_write("D\r\n") || !read_block(&count_s, &counts, -1))
        return FALSE;
    FTIME now = UTIL_ftime();
    if (now > S.polled_readtime) {
        S.polled_readtime = now + 1.0;
        if (!poll_state())
            return FALSE;
    }
    CPC_conc_or_flags(&S.c, S.last_flags);
    if (count_s > 0)
        CPC_report(&S.c, MSG_CPC_3022_INSTANT, &S.in, CPC_concentration(counts, count_s, S.c.flow));
    return TRUE;
}

BOOL start_comms()
{
    if (!CPC_write("\r\n"))
        return FALSE;
    UTIL_fsleep(1.0);
    int count_s, counts;
    char line[256];
    if (!CPC_flush(2.0) || !CPC_write("D\r\n") || !CPC_read_line(2.0, line, sizeof line, 1.0) ||
        sscanf(line, "%d", &count_s) != 1 || !CPC_read_line(2.0, line, sizeof line) ||
        sscanf(line, "%d,%*d", &counts) != 1)
        return FALSE;
    for (int i = 0; i < 15; i++)
        if (!CPC_read_line(1.0, line, sizeof line))
            return FALSE;
    send_status(TRUE, 0);
    S.polled_readtime = UTIL_ftime();
    return TRUE;
}

void drop_comms()
{
    S.last_flags = 0;
    S.polled_readtime = -1;
    send_status(FALSE, 0);
}

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    CPC_conc_init(&S.c, local);
    NET_CPC_3022_Instant &in = S.in;
    memset(&in, 0, sizeof in);
    in.start_time = in.running.start_time = -1;
    in.concentration = in.display_concentration = in.T_condenser = in.T_saturator = in.T_optics = in.Q = MVC;
    in.running.concentration = in.running.stddev_concentration = MVC;
    S.last_flags = 0;
    S.polled_readtime = -1;
    int i = 0;
    g_table[i++] = CPC_row("N", "*@05.1f", LVT_AVG_SHIFTING, &S.c.avg, "CN Concentration (cm^-3)");
    g_table[i++] = CPC_row("T1", "*@02.1f", LVT_DOUBLE, &in.T_condenser, "Instantaneous condenser temperature (C)");
    g_table[i++] = CPC_row("T2", "*@02.1f", LVT_DOUBLE, &in.T_saturator, "Instantaneous saturator temperature (C)");
    g_table[i++] = CPC_row("T3", "*@02.1f", LVT_DOUBLE, &in.T_optics, "Instantaneous optics temperature (C)");
    g_table[i++] = CPC_row("Q", "*@02.1f", LVT_DOUBLE, &in.Q, "Instantaneous reported flow rate (lpm)");
    g_table[i++] = CPC_inst_flags_row(&S.c);
    g_table[i++] = CPC_system_flags_row();
    g_table[i++] = CPC_end_row();
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    drop_comms();
}

void message_proc(VAKMSG_proc_msg *, void *) {}

void write_avg(LOG_file *f, FTIME t)
{
    CPC_write_avg<NET_CPC_3022_Avg>(&S.c, f, t, MSG_CPC_3022_AVERAGE);
}

void write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
}

void clear_avgs()
{
    CPC_conc_clear(&S.c);
}

void cleanup()
{
    CPC_conc_delete(&S.c);
}

const CLIENT_record g_records[] = {{"a", "F1;F2;N", nullptr}, {"m", "T1;T2;T3;Q", nullptr}, {nullptr, nullptr, nullptr}};

} // namespace

int main(int argc, char **argv)
{
    CLIENT_def d{};
    d.inst_type = "cpc_3022";
    d.revision = "!fil;vak2;revision,$Revision: 4559 $ Aug 21 2014 14:24:04";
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
    d.pause_kind = CLIENT_PAUSE_SLEEP;
    d.pause = 0.5;
    d.retry_wait = 10.0;
    d.retry_failed_pass = TRUE;
    static CLIENT_def def = d;
    return CLIENT_main(argc, argv, &def);
}
