/*
 * Carries the text exchanges on the client's serial link, keeps a concentration average with its
 * interval flags, and supplies the hooks that join both to the client framework. A client can turn
 * counts into a concentration with CPC_concentration and feed it to CPC_conc_add; the log rows
 * point straight at the averager and the flag word, so they show what these hold when read.
 * CPC_counter_hooks stores its two arguments in file-wide pointers that the counter hooks use, so
 * it must run before any of them. At an average, the record and the messages go first and the
 * state is cleared last.
 */
#include "cpccommon.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "cpcparse.h"
#include "msg_list.h"
#include "net_ds/common.h"
#include "netpack.h"
#include "serialcom.h"
#include "util.h"

void CPC_send(NETMSG_type type, DWORD flags, const void *data, size_t size)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_type(type);
    // Without data, or for a type the catalogue does not know, the message is still queued, but
    // with no structure description.
    VAKMSG_queue_message(&g_lnk.msg_lnk, type, flags, NULL, data, size, data && e ? e->ds_tie : NULL);
}

BOOL CPC_write(const char *text)
{
    return SERIALCOM_write_string_blocking(&g_lnk.sc_lnk, text, -1);
}

BOOL CPC_read_line(double timeout, char *buf, size_t sz, double burst, const char *stops)
{
    long n = SERIALCOM_read_until_string(&g_lnk.sc_lnk, stops, timeout, burst, (BYTE *)buf, sz);
    if (n <= 0) {
        buf[0] = '\0';
        return FALSE;
    }
    // A reply that fills the buffer loses its last byte to the terminator: with sz 256 and n 256,
    // the zero goes to index 255.
    buf[(size_t)n < sz ? (size_t)n : sz - 1] = '\0';
    return TRUE;
}

BOOL CPC_flush(double timeout, BOOL port_burst)
{
    return SERIALCOM_flush(&g_lnk.sc_lnk, timeout, port_burst ? SERIALCOM_burst_timeout(&g_lnk.sc_lnk) : -1);
}

BOOL CPC_ask(const char *cmd, double timeout, char *buf, size_t sz, double burst)
{
    if (!CPC_write(cmd)) {
        buf[0] = '\0';
        return FALSE;
    }
    return CPC_read_line(timeout, buf, sz, burst);
}

namespace {

// The failure text must match the whole line exactly, case included; NULL turns the test off.
BOOL ask_checked(const char *cmd, double timeout, char *line, size_t sz, const char *fails)
{
    return CPC_ask(cmd, timeout, line, sz) && (fails == NULL || strcmp(line, fails) != 0);
}

} // namespace

BOOL CPC_ask_value(const char *cmd, double timeout, double *v, const char *fails)
{
    char line[256];
    // On failure *v keeps its old value.
    if (!ask_checked(cmd, timeout, line, sizeof line, fails))
        return FALSE;
    *v = CPC_reply_value(line);
    return TRUE;
}

// Bits are only ever added to *w, so a caller polling several states starts from 0 and collects
// them over the calls. A failed exchange leaves *w as it was.
BOOL CPC_ask_bit(const char *cmd, double timeout, const char *want, WORD bit, WORD *w, const char *fails)
{
    char line[256];
    if (!ask_checked(cmd, timeout, line, sizeof line, fails))
        return FALSE;
    if (strcmp(line, want) != 0)
        *w |= bit;
    return TRUE;
}

BOOL CPC_missing(double v)
{
    return v == MVC || !std::isfinite(v);
}

void CPC_conc_init(CPC_conc *c, CONF_node *local)
{
    // Also nulls the event pointer, which CPC_instant_stop tests, so this must come before any
    // start, stop or delete.
    memset(c, 0, sizeof *c);
    AVG_shift_init(&c->avg);
    const char *q = local ? CONF_lookup(local, "Q_cnc_cc_s") : NULL;
    c->flow_set = q != NULL;
    c->flow = q ? UTIL_atofv(q) : CPC_DEFAULT_FLOW;
}

void CPC_conc_delete(CPC_conc *c)
{
    // The event goes first, because its broadcast may still read the averager.
    CPC_instant_stop(c);
    AVG_shift_delete(&c->avg);
}

void CPC_conc_add(CPC_conc *c, double conc)
{
    if (LOG_avg_averaging(&g_lac))
        AVG_shift_add(&c->avg, conc);
}

void CPC_conc_or_flags(CPC_conc *c, WORD flags)
{
    if (LOG_avg_averaging(&g_lac))
        c->avg_flags |= flags;
}

void CPC_conc_clear(CPC_conc *c)
{
    AVG_shift_clear(&c->avg);
    c->avg_flags = 0;
}

// For example, 2358.333333 counts in 1 s at 23.58333333 cm3/s give 100 per cm3. The checks come
// before the division, so a zero time or flow gives MVC and not infinity.
double CPC_concentration(double counts, double seconds, double flow_cc_s)
{
    if (CPC_missing(counts) || CPC_missing(seconds) || CPC_missing(flow_cc_s) || seconds <= 0 || flow_cc_s <= 0)
        return MVC;
    double v = counts / (seconds * flow_cc_s);
    return FINITE_OR_MVC(v);
}

void CPC_send_common_instant(FTIME t, double in, double ra)
{
    NET_COMMON_CNC_Instant ci{};
    ci.start_time = t;
    ci.in = in;
    ci.ra = ra;
    CPC_broadcast(MSG_COMMON_CNC_INSTANT, ci);
}

void CPC_send_common_average(FTIME t, double avg)
{
    NET_COMMON_CNC_Avg ca{};
    ca.start_time = t;
    ca.avg = avg;
    CPC_broadcast(MSG_COMMON_CNC_AVERAGE, ca);
}

namespace {

void instant_event(EVENTAT_params *p, EVENTAT_action *a, void *pd)
{
    // The event data is the pointer to the state, not the state itself, hence the double
    // indirection.
    CPC_conc *c = *(CPC_conc **)pd;
    // Setting the next time from the current one asks for another call a second later.
    a->repeat_time = p->cur_time + 1.0;
    if (c->broadcast)
        c->broadcast(UTIL_ftime());
}

} // namespace

void CPC_instant_start(CPC_conc *c, void (*broadcast)(FTIME now))
{
    // Stops an earlier event first, so a repeated start does not leave two of them running for one
    // state.
    CPC_instant_stop(c);
    c->broadcast = broadcast;
    c->instant_event = EVENTAT_add(UTIL_ftime(), instant_event, &c, sizeof c);
}

void CPC_instant_stop(CPC_conc *c)
{
    if (c->instant_event)
        EVENTAT_delete(c->instant_event);
    c->instant_event = NULL;
}

namespace {

const CPC_counter *g_counter;
CLIENT_def *g_counter_def;

// The counter's own pre_init runs second, so it finds the averager and the flow ready and can
// change them.
void counter_pre_init(CONF_node *, CONF_node *local, const char *)
{
    CPC_conc_init(g_counter->conc, local);
    if (g_counter->pre_init)
        g_counter->pre_init(local);
}

void counter_post_init(CONF_node *, CONF_node *, const char *)
{
    // Goes through the definition rather than the counter, so a drop_comms that the client
    // replaced after CPC_counter_hooks is the one called.
    if (g_counter_def->drop_comms)
        g_counter_def->drop_comms();
}

void counter_message_proc(VAKMSG_proc_msg *, void *) {}

void counter_write_avg(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "a", t);
    g_counter->send_average(t, g_counter->conc);
    CPC_conc_clear(g_counter->conc);
}

void counter_write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
}

void counter_clear_avgs()
{
    CPC_conc_clear(g_counter->conc);
}

void counter_cleanup()
{
    CPC_conc_delete(g_counter->conc);
}

} // namespace

// Both pointers are kept, not the contents, so k and def must outlive the client's run. Hooks the
// client wants to replace must be set after this call, which overwrites them.
void CPC_counter_hooks(CLIENT_def *def, const CPC_counter *k)
{
    g_counter = k;
    g_counter_def = def;
    def->inst_type = k->inst_type;
    def->revision = k->revision;
    def->lmd = k->lmd;
    def->records = k->records;
    def->start_comms = k->start_comms;
    def->instrument_work = k->instrument_work;
    def->drop_comms = k->drop_comms;
    def->pre_init = counter_pre_init;
    def->post_init = counter_post_init;
    def->message_proc = counter_message_proc;
    def->write_avg = counter_write_avg;
    def->write_monitor = counter_write_monitor;
    def->clear_avgs = counter_clear_avgs;
    def->instrument_cleanup = counter_cleanup;
}

LOG_map_defn CPC_row(const char *name, const char *fmt, LOG_VAR_TYPE type, void *pd, const char *desc,
                     const char *mvc)
{
    LOG_map_defn d;
    // Members not given here, such as the map function, stay null.
    memset(&d, 0, sizeof d);
    d.name = name;
    d.format = fmt;
    d.defmvc = mvc;
    d.type = type;
    d.pd = pd;
    d.desc = desc;
    return d;
}

LOG_map_defn CPC_end_row()
{
    LOG_map_defn d;
    memset(&d, 0, sizeof d);
    d.type = LVT_END;
    return d;
}

LOG_map_defn CPC_system_flags_row(const char *name)
{
    return CPC_row(name, "%04X", LVT_WORD, &g_lac.systemflags, "System flags", "FFFF");
}

LOG_map_defn CPC_inst_flags_row(CPC_conc *c, const char *name)
{
    return CPC_row(name, "%04X", LVT_WORD, &c->avg_flags, "Instrument flags", "FFFF");
}

LOG_map_defn CPC_conc_row(CPC_conc *c)
{
    return CPC_row("N", "*@05.1f", LVT_AVG_SHIFTING, &c->avg, "CN Concentration (cm^-3)");
}

// Fills three entries, t[i] to t[i + 2], so the table needs room for them.
void CPC_flag_rows(LOG_map_defn *t, int i, CPC_conc *c)
{
    t[i++] = CPC_inst_flags_row(c);
    t[i++] = CPC_system_flags_row();
    t[i] = CPC_end_row();
}

namespace {

// Returning FALSE without printing is what makes the row show its missing text; other values, 0
// included, are printed.
BOOL minus1mvc(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf)
{
    int v = *(const int *)pd;
    if (v == -1)
        return FALSE;
    SFMT_printf(bf, var->format, v);
    return TRUE;
}

// A deque, because adding at the end leaves the existing strings where they are. In a vector they
// could move, and pointers handed out earlier would dangle.
std::deque<std::string> g_numbered;

} // namespace

LOG_map_defn CPC_int_row(const char *name, const char *fmt, const char *mvc, int *pd, const char *desc)
{
    LOG_map_defn d = CPC_row(name, fmt, LVT_FUNCTION, pd, desc, mvc);
    d.map = minus1mvc;
    return d;
}

// The text is cut at 95 characters. Each call adds a string that is never removed, so this is
// meant for building tables and not for repeated use.
const char *CPC_numbered(const char *fmt, int n)
{
    char b[96];
    snprintf(b, sizeof b, fmt, n);
    g_numbered.push_back(b);
    return g_numbered.back().c_str();
}
