// Shared parts of the particle counter clients (and the flow meters' port
// exchanges): the concentration averager with the interval's instrument
// flags, the station-wide number-concentration messages, the once-a-second
// instant event, the sample flow key and the line exchanges on the
// instrument port.
#pragma once

#include "avg.h"
#include "client.h"
#include "conf.h"
#include "eventat.h"
#include "log.h"
#include "netmsg.h"
#include "util.h"

// Sends a catalogued message from the client's link.
void CPC_send(NETMSG_type type, DWORD flags, const void *data, size_t size);
template <class T> void CPC_broadcast(NETMSG_type type, const T &v, DWORD flags = MSGFLAG_BROADCAST)
{
    CPC_send(type, flags, &v, sizeof v);
}

// A status of {have_comms, flags}, kept by the server.
template <class Status> void CPC_send_status(NETMSG_type type, BOOL have_comms, WORD flags)
{
    Status st{};
    st.have_comms = have_comms;
    st.flags = flags;
    CPC_broadcast(type, st, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
}

// ------------------------------------------------------------ port lines

BOOL CPC_write(const char *text);
// One line up to "\n\r" into buf; FALSE when none came (buf then empty).
// burst < 0: no burst timeout.
BOOL CPC_read_line(double timeout, char *buf, size_t sz, double burst = -1, const char *stops = "\n\r");
// Flush with the port's burst timeout, or with none.
BOOL CPC_flush(double timeout, BOOL port_burst = TRUE);
// Writes cmd and reads its one-line reply.
BOOL CPC_ask(const char *cmd, double timeout, char *buf, size_t sz, double burst = -1);

// The reply to cmd as a number (UTIL_atofv); FALSE without one, or when it
// reads `fails`.
BOOL CPC_ask_value(const char *cmd, double timeout, double *v, const char *fails = NULL);
// ORs bit into *w unless the reply to cmd is `want`; FALSE as above.
BOOL CPC_ask_bit(const char *cmd, double timeout, const char *want, WORD bit, WORD *w, const char *fails = NULL);

// ---------------------------------------------------- concentration state

#define CPC_DEFAULT_FLOW 23.58333333

struct CPC_conc {
    AVG_shifting avg;
    WORD avg_flags;      // state words OR-ed over the averaging interval
    double flow;         // "Q_cnc_cc_s" (cm3/s)
    BOOL flow_set;       // the key was given
    EVENTAT_event *instant_event;
    void (*broadcast)(FTIME now);
};

// Initialises the averager and reads "Q_cnc_cc_s" from local.
void CPC_conc_init(CPC_conc *c, CONF_node *local);
void CPC_conc_delete(CPC_conc *c);
// Adds a concentration while the average control says samples count.
void CPC_conc_add(CPC_conc *c, double conc);
// ORs a state word into the interval's flags while samples count.
void CPC_conc_or_flags(CPC_conc *c, WORD flags);
// Clears the averager and the interval's flags.
void CPC_conc_clear(CPC_conc *c);

// counts / (seconds x flow); missing for a count time or flow of 0 or less
// and for missing inputs.
double CPC_concentration(double counts, double seconds, double flow_cc_s);

// The running block of a client's instant ({start_time, concentration,
// stddev_concentration}).
template <class Avg> void CPC_fill_running(const CPC_conc *c, Avg *r, FTIME t)
{
    r->start_time = t;
    r->concentration = AVG_shift_running_avg(&c->avg);
    r->stddev_concentration = AVG_shift_running_stddev(&c->avg);
}

// MSG_COMMON_CNC_INSTANT / _AVERAGE, to go right after the client's own.
void CPC_send_common_instant(FTIME t, double in, double ra);
void CPC_send_common_average(FTIME t, double avg);

// An instant of the usual shape: stamps it and its running block with t,
// fills the running block, sends it and the common instant.
template <class Inst> void CPC_send_instant(const CPC_conc *c, NETMSG_type type, Inst *in, FTIME t)
{
    in->start_time = t;
    CPC_fill_running(c, &in->running, t);
    CPC_broadcast(type, *in);
    CPC_send_common_instant(t, in->concentration, in->running.concentration);
}

// A concentration of one report: averaged while samples count, then the
// instant goes out with the current time.
template <class Inst> void CPC_report(CPC_conc *c, NETMSG_type type, Inst *in, double conc)
{
    CPC_conc_add(c, conc);
    in->concentration = conc;
    CPC_send_instant(c, type, in, UTIL_ftime());
}

// The average message of the usual shape ({start_time, concentration,
// stddev_concentration}) and the common average after it.
template <class Avg> void CPC_send_average_of(NETMSG_type type, FTIME t, const CPC_conc *c)
{
    Avg a{};
    a.start_time = t;
    a.concentration = AVG_shift_avg(&c->avg);
    a.stddev_concentration = AVG_shift_stddev(&c->avg);
    CPC_broadcast(type, a);
    CPC_send_common_average(t, a.concentration);
}
template <class Avg, NETMSG_type type> void CPC_send_average(FTIME t, const CPC_conc *c)
{
    CPC_send_average_of<Avg>(type, t, c);
}

// The hooks every counter client shares, over one concentration state.
struct CPC_counter {
    const char *inst_type, *revision;
    const LOG_map_defn *lmd;
    const CLIENT_record *records;
    CPC_conc *conc;
    void (*send_average)(FTIME t, const CPC_conc *c); // e.g. CPC_send_average<...>
    void (*pre_init)(CONF_node *local);               // after the averager and the flow key
    BOOL (*start_comms)(void);
    BOOL (*instrument_work)(void);
    void (*drop_comms)(void);
};
// Fills def with the counter's type, revision, tables and comms hooks and
// with: pre_init (the averager, "Q_cnc_cc_s", then the counter's
// own), post_init (drop_comms, so that a comms-down status goes out), an
// empty message callback, write_avg (record "a", the average and the
// common average, then the averager and the interval's flags cleared),
// write_monitor (record "m"), clear_avgs and instrument_cleanup. The
// client sets the rest, and may replace any of them. One a program.
void CPC_counter_hooks(CLIENT_def *def, const CPC_counter *k);

// The once-a-second instant: c->broadcast runs now and every second after
// until the event is stopped.
void CPC_instant_start(CPC_conc *c, void (*broadcast)(FTIME now));
void CPC_instant_stop(CPC_conc *c);

BOOL CPC_missing(double v);

// Rows of the data log tables.
LOG_map_defn CPC_row(const char *name, const char *fmt, LOG_VAR_TYPE type, void *pd, const char *desc,
                     const char *mvc = nullptr);
LOG_map_defn CPC_end_row();
// The flag rows every counter has: "F1" system flags, "F2" the interval's
// instrument flags.
LOG_map_defn CPC_system_flags_row(const char *name = "F1");
LOG_map_defn CPC_inst_flags_row(CPC_conc *c, const char *name = "F2");
// The counters' "N" row: the concentration averager.
LOG_map_defn CPC_conc_row(CPC_conc *c);
// An int row whose -1 (no value) prints the missing text mvc.
LOG_map_defn CPC_int_row(const char *name, const char *fmt, const char *mvc, int *pd, const char *desc);
// A row text with a channel number in it, kept as long as the program.
const char *CPC_numbered(const char *fmt, int n);
// "F2", "F1" and the end row at t[i].
void CPC_flag_rows(LOG_map_defn *t, int i, CPC_conc *c);
