// Acquisition client of the AE31 aethalometer: the instrument prints one
// report per time base on its own; every accepted report is logged at once
// and broadcast. No averaging and no average control.
#include <cstdlib>
#include <cstring>

#include "ae31_report.h"
#include "aethchan.h"
#include "client.h"
#include "msg_list.h"
#include "net_ds/aethalometer.h"
#include "serialcom.h"
#include "util.h"

namespace {

AETH_channels g_ch;
// The log table reads these directly. They hold the latest accepted report, or missing values
// while comms are down.
double g_conc[7], g_attn[7], g_sz[7], g_sb[7], g_rz[7], g_rb[7];
double g_Q, g_fraction;
int g_timebase = 1;
char g_rep_buffer[8192];

const LOG_map_defn g_lmd_base[] = {
    {"Q", "*@01.2f", nullptr, LVT_DOUBLE, &g_Q, nullptr, nullptr, nullptr, "Flow (slpm)"},
    {"PCT", "*@01.2f", nullptr, LVT_DOUBLE, &g_fraction, nullptr, nullptr, nullptr, "Fraction"},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const AETH_family g_families[] = {
    {"X%01dc", "*@06.0f", "Equivalent Black Carbon Concentration %d (ng/m3)", LVT_DOUBLE, g_conc, sizeof(double)},
    {"ZIr%01d", "*@03.3f", "Attenuation %d (percent)", LVT_DOUBLE, g_attn, sizeof(double)},
    {"Ipz%01d", "*@02.4f", "Sample zero %d", LVT_DOUBLE, g_sz, sizeof(double)},
    {"Ip%01d", "*@02.4f", "Sample intensity %d", LVT_DOUBLE, g_sb, sizeof(double)},
    {"Ifz%01d", "*@02.4f", "Reference zero %d", LVT_DOUBLE, g_rz, sizeof(double)},
    {"If%d", "*@02.4f", "Reference intensity %d", LVT_DOUBLE, g_rb, sizeof(double)},
};

CLIENT_record g_records[] = {
    {"a", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

// Waits one time base plus a spare minute, so a report that is slightly late does not end comms: a
// time base of 5 gives 360 seconds.
double read_timeout()
{
    return (g_timebase + 1) * 60.0;
}

void set_missing()
{
    for (int i = 0; i < 7; i++)
        g_conc[i] = g_attn[i] = g_sz[i] = g_sb[i] = g_rz[i] = g_rb[i] = MVC;
    g_Q = g_fraction = MVC;
}

void send_status(BOOL up)
{
    NET_AETHALOMETER_Status st = {up};
    CLIENT_send(MSG_AETHALOMETER_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

// A line that fails to parse changes nothing. An accepted one is copied to the message and the
// globals in the same step, so the log and the broadcast agree.
BOOL process_report(const char *line)
{
    AE31_report r;
    if (!AE31_parse(line, g_ch.n, &r))
        return FALSE;
    NET_AETHALOMETER_Report m;
    memset(&m, 0, sizeof m);
    for (int i = 0; i < 7; i++) {
        // Channels beyond the configured ones are sent as missing, as AE31_parse does for their
        // values.
        m.wavelengths[i] = i < g_ch.n ? g_ch.wavelengths[i] : MVC;
        m.conc[i] = g_conc[i] = r.conc[i];
        m.attn[i] = g_attn[i] = r.attn[i];
        m.sz[i] = g_sz[i] = r.sz[i];
        m.sb[i] = g_sb[i] = r.sb[i];
        m.rz[i] = g_rz[i] = r.rz[i];
        m.rb[i] = g_rb[i] = r.rb[i];
    }
    m.Q = g_Q = r.Q;
    m.fraction = g_fraction = r.fraction;
    m.start_time = UTIL_ftime();
    // Must follow the assignments above, because the record is built from the globals and not from
    // m. Both outputs carry the same time.
    LOG_write(&g_logfile, &g_lnk, "a", m.start_time);
    CLIENT_send(MSG_AETHALOMETER_REPORT, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &m, sizeof m);
    return TRUE;
}

// A rejected report ends comms at once.
BOOL instrument_work()
{
    return CLIENT_read_line(read_timeout(), -1, g_rep_buffer, sizeof g_rep_buffer) && process_report(g_rep_buffer);
}

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    // Gives the logged variables a defined missing value before any report has arrived.
    set_missing();
    AETH_read_channels(&g_ch, local, "Magee Aethalometer AE31");
    const char *tb = CONF_lookup(local, "Timebase");
    // atoi yields 0 for text that is not a number, so such a setting, like 0 or a negative one,
    // ends up as 1 below.
    g_timebase = tb ? atoi(tb) : 1;
    if (g_timebase < 1)
        g_timebase = 1;
    AETH_build_table(&g_ch, g_families, sizeof g_families / sizeof g_families[0], g_lmd_base, "Q;PCT");
    g_records[0].lrd = g_ch.lrd.c_str();
    g_records[0].lmd = g_ch.lmd.data();
}

// Resetting the values keeps the last report from passing as current once the link is gone.
void drop_comms()
{
    send_status(FALSE);
    set_missing();
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    drop_comms();
}

BOOL start_comms()
{
    // The instrument is not asked for anything, so this can wait the whole read timeout for its
    // next report. That report is logged and broadcast like any other, before the "up" status is
    // sent.
    if (!CLIENT_flush(-1, SERIALCOM_burst_timeout(&g_lnk.sc_lnk)) ||
        !CLIENT_read_line(read_timeout(), 5.0, g_rep_buffer, sizeof g_rep_buffer) || !process_report(g_rep_buffer))
        return FALSE;
    send_status(TRUE);
    return TRUE;
}

void message_proc(VAKMSG_proc_msg *, void *) {}

void instrument_cleanup() {}

CLIENT_def g_def;

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "aethalometer";
    g_def.revision = "!fil;vak2;revision,$Revision: 4534 $ Aug 21 2014 14:24:03";
    g_def.records = g_records;
    g_def.pre_init = pre_init;
    g_def.post_init = post_init;
    g_def.start_comms = start_comms;
    g_def.instrument_work = instrument_work;
    g_def.drop_comms = drop_comms;
    g_def.message_proc = message_proc;
    g_def.instrument_cleanup = instrument_cleanup;
    // Records are written by process_report as reports arrive, so no write_avg or clear_avgs is
    // set.
    g_def.no_avg_control = TRUE;
    return CLIENT_main(argc, argv, &g_def);
}
