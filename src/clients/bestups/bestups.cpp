// Acquisition client of the station's UPS over its serial text interface:
// the status page each cycle, its averages, and a flush of every program's
// data logs when the UPS goes on or off its inverter.
#include <cstdio>
#include <cstring>
#include <string>

#include "avg.h"
#include "client.h"
#include "diag.h"
#include "msg_list.h"
#include "net_ds/bestups.h"
#include "upspage.h"
#include "util.h"

namespace {

constexpr double k_flush_wait = 2.0;
// A page ends when no further line comes, so status_read normally spends this long waiting after
// the last line.
constexpr double k_line_timeout = 5.0;
constexpr size_t k_line_size = 256;

// The order must match the pointer list in avg_source, and N_AVG has to stay last because it sizes
// the arrays.
enum { A_V_IN, A_V_OUT, A_I_OUT, A_V_BATT, A_I_BATT, A_FREQ, A_WATTS, A_VA_OUT, A_LOAD, A_TEMP, N_AVG };

// The log map holds pointers into last, avg and ups_flags, so they live for the whole run and are
// changed in place.
struct UPS_state {
    NET_BESTUPS_Parameters last;
    AVG_shifting avg[N_AVG];
    // Collects over the averaging interval: a bit once set stays until clear_avgs.
    WORD ups_flags;
    BOOL inverter_was_on;
    std::string access_code; // empty: no log-in
};

UPS_state S;

// Gives the double that belongs to an A_ index, in the last page or in an average message alike.
// The run time is left out because it is not averaged.
double *avg_source(NET_BESTUPS_Parameters *p, int i)
{
    double *const src[N_AVG] = {&p->V_in,  &p->V_out, &p->I_out,  &p->V_batt, &p->I_batt,
                                &p->freq,  &p->watts, &p->VA_out, &p->load,   &p->temp};
    return src[i];
}

void send_status(BOOL up)
{
    NET_BESTUPS_Status st = {up};
    CLIENT_send(MSG_BESTUPS_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

BOOL status_read()
{
    UPS_page page;
    // Input left from before must go, or its lines would be taken as part of the new page.
    if (!CLIENT_flush(k_flush_wait, -1))
        return FALSE;
    // After the reset a number absent from this page reads as missing instead of keeping the value
    // of the page before.
    UPS_reset(&S.last, UTIL_ftime(), &page);
    if (!CLIENT_write("S\r"))
        return FALSE;
    // The page ends with the first line that does not come.
    char line[k_line_size];
    while (CLIENT_read_line(k_line_timeout, -1, line, sizeof line))
        UPS_parse_line(line, &S.last, &page);
    // Text without a single known tag counts as no answer.
    if (page.n_found == 0)
        return FALSE;
    if (LOG_avg_averaging(&g_lac)) {
        for (int i = 0; i < N_AVG; i++) {
            double v = *avg_source(&S.last, i);
            // The missing value is an ordinary double and would spoil the average.
            if (v != MVC)
                AVG_shift_add(&S.avg[i], v);
        }
        if (!S.last.ready)
            S.ups_flags |= 0x0001;
        if (S.last.inverter)
            S.ups_flags |= 0x0002;
        if (S.last.charger)
            S.ups_flags |= 0x0004;
    }
    // The comparison is with the last state announced, which begins as off, so a start while the
    // inverter is on also flushes the logs. A page without the inverter tag counts as off.
    if (S.last.inverter != S.inverter_was_on) {
        CLIENT_monitor(S.last.inverter ? "Inverter turned ON" : "Inverter turned OFF");
        // On battery the logs on disk must be current.
        CLIENT_send(MSG_LOG_FLUSH, MSGFLAG_BROADCAST, NULL, 0);
        S.inverter_was_on = S.last.inverter;
    }
    CLIENT_send(MSG_BESTUPS_INSTANT, MSGFLAG_BROADCAST, &S.last, sizeof S.last);
    return TRUE;
}

// ------------------------------------------------------------- the hooks

BOOL start_comms()
{
    if (!CLIENT_flush(k_flush_wait, -1))
        return FALSE;
    if (!S.access_code.empty() && !CLIENT_write(("PW" + S.access_code + "\r").c_str()))
        return FALSE;
    // The flush drops what the log-in may have answered, and one readable page is required before
    // the status goes up.
    if (!CLIENT_flush(k_flush_wait, -1) || !CLIENT_write("PR 79 1\r") || !status_read())
        return FALSE;
    send_status(TRUE);
    return TRUE;
}

BOOL instrument_work()
{
    return status_read();
}

void drop_comms()
{
    send_status(FALSE);
}

void message_proc(VAKMSG_proc_msg *, void *) {}

void clear_avgs()
{
    for (AVG_shifting &a : S.avg)
        AVG_shift_clear(&a);
    S.ups_flags = 0;
}

void write_avg(LOG_file *f, FTIME t)
{
    // The log record is written while the averages and flags still stand; clear_avgs at the end
    // wipes what the map points to.
    LOG_write(f, &g_lnk, "a", t);
    NET_BESTUPS_Parameters a;
    memset(&a, 0, sizeof a);
    a.start_time = t;
    for (int i = 0; i < N_AVG; i++)
        *avg_source(&a, i) = AVG_shift_avg(&S.avg[i]);
    a.runtime = S.last.runtime;
    // Ready means that no page of the interval said otherwise, while the other two mean that at
    // least one page had them on. Flags of 0x0002 give ready TRUE, inverter TRUE and charger
    // FALSE; an interval without pages gives ready too.
    a.ready = !(S.ups_flags & 0x0001);
    a.inverter = (S.ups_flags & 0x0002) != 0;
    a.charger = (S.ups_flags & 0x0004) != 0;
    CLIENT_send(MSG_BESTUPS_AVERAGE, MSGFLAG_BROADCAST, &a, sizeof a);
    clear_avgs();
}

void write_monitor(LOG_file *, FTIME) {}

void instrument_cleanup()
{
    g_have_comms = FALSE;
    for (AVG_shifting &a : S.avg)
        AVG_shift_delete(&a);
}

// ------------------------------------------------------- configuration

LOG_map_defn g_lmd[] = {
    {"V1", "*@03.1f", NULL, LVT_AVG_SHIFTING, &S.avg[A_V_IN], NULL, NULL, NULL, "Voltage in"},
    {"V2", "*@03.1f", NULL, LVT_AVG_SHIFTING, &S.avg[A_V_OUT], NULL, NULL, NULL, "Voltage out"},
    {"V3", "*@03.1f", NULL, LVT_AVG_SHIFTING, &S.avg[A_V_BATT], NULL, NULL, NULL, "Battery voltage"},
    {"A1", "*@03.1f", NULL, LVT_AVG_SHIFTING, &S.avg[A_I_OUT], NULL, NULL, NULL, "Output current"},
    {"A2", "*@03.1f", NULL, LVT_AVG_SHIFTING, &S.avg[A_I_BATT], NULL, NULL, NULL, "Battery current"},
    {"C", "*@02.2f", NULL, LVT_AVG_SHIFTING, &S.avg[A_FREQ], NULL, NULL, NULL, "Frequency (Hz)"},
    {"VA1", "*@04.0f", NULL, LVT_AVG_SHIFTING, &S.avg[A_WATTS], NULL, NULL, NULL, "Power (watts)"},
    {"VA2", "*@04.0f", NULL, LVT_AVG_SHIFTING, &S.avg[A_VA_OUT], NULL, NULL, NULL, "VA Out"},
    {"PCT", "*@03.0f", NULL, LVT_AVG_SHIFTING, &S.avg[A_LOAD], NULL, NULL, NULL, "Load percentage"},
    {"S", "*@06.0f", NULL, LVT_DOUBLE, &S.last.runtime, NULL, NULL, NULL, "Runtime (seconds)"},
    {"T", "*@02.0f", NULL, LVT_AVG_SHIFTING, &S.avg[A_TEMP], NULL, NULL, NULL, "Ambient temperature (C)"},
    {"F2", "%04X", "9999", LVT_WORD, &S.ups_flags, NULL, NULL, NULL,
     "UPS Flags (0x0001 = notready 0x0002 = inverter on 0x0004 = charger on)"},
    {"F1", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, NULL, NULL, NULL, "System flags"},
    {NULL, NULL, NULL, LVT_END, NULL, NULL, NULL, NULL, NULL},
};

// The codes must be those in the first column of g_lmd.
const CLIENT_record g_records[] = {
    {"a", "F1;F2;V1;V2;V3;A1;A2;C;VA1;VA2;PCT;S;T", NULL, FALSE},
    {NULL, NULL, NULL, FALSE},
};

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    for (AVG_shifting &a : S.avg)
        AVG_shift_init(&a);
    UPS_page page;
    // Until the first page arrives, the run time in the log map then reads as missing and not as
    // 0. The page marks are thrown away.
    UPS_reset(&S.last, UTIL_ftime(), &page);
    S.ups_flags = 0;
    S.inverter_was_on = FALSE;
    const char *code = CONF_lookup(local, "AccessCode");
    S.access_code = code ? code : "";
    if (S.access_code.empty())
        VAK_NOTE("No AccessCode set: the UPS gets no log-in command");
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    send_status(FALSE);
}

CLIENT_def def; // the exit handler reads it after main

} // namespace

int main(int argc, char **argv)
{
    def.inst_type = "bestups";
    def.revision = "!fil;vak2;revision,$Revision: 3210 $ Aug 21 2014 14:24:03";
    def.lmd = g_lmd;
    def.records = g_records;
    def.pre_init = pre_init;
    def.post_init = post_init;
    def.start_comms = start_comms;
    def.instrument_work = instrument_work;
    def.drop_comms = drop_comms;
    def.message_proc = message_proc;
    def.write_monitor = write_monitor;
    def.write_avg = write_avg;
    def.clear_avgs = clear_avgs;
    def.instrument_cleanup = instrument_cleanup;
    def.pause_kind = CLIENT_PAUSE_INST_SLEEP;
    def.pause = 10.0;
    def.retry_wait = 30.0;
    return CLIENT_main(argc, argv, &def);
}
