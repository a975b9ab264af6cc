// What the Aurora 4000 and Aurora 3000 clients share: the command exchange
// and its retry rule, reply numbers, the comms start up to the clock, the
// flags word, the standard-to-sample conversion, the zero request and its
// detection, the blanking period, the span-check valve steps and sums, the
// zero schedule and the shared real inputs. Each client keeps its poll, its
// zero reading, its tables and its messages.
//
// The exchange runs over NEPHAURORA_io, so the retry rule can be driven by a
// fake port and a fake clock.
#pragma once

#include <cstddef>
#include <vector>

#include "avg.h"
#include "client.h"
#include "conf.h"
#include "consts.h"
#include "eventat.h"
#include "io.h"
#include "msg_list.h"
#include "net_ds/common.h"
#include "nephspan.h"
#include "nephzero.h"
#include "physunits.h"

struct NEPHAURORA_io {
    void *param;
    BOOL (*flush)(void *param, double timeout, double burst);
    double (*burst)(void *param); // the port's burst timeout
    BOOL (*write)(void *param, const char *text);
    // One line into buf: its length (0 for an empty line), -1 when the read
    // failed (timed out). until_empty: a run of stop bytes alone is a line.
    long (*read)(void *param, const char *stops, BOOL until_empty, double timeout, double burst, char *buf,
                 size_t size);
    // A wait that watches the links; FALSE when a link is down or the
    // program is asked to exit.
    BOOL (*sleep)(void *param, double seconds);
    // The program ends with status 0 (never returns in the client).
    void (*exit_now)(void *param);
};

// The instrument port of the client's link, through the serial daemon.
extern const NEPHAURORA_io NEPHAURORA_port_io;

constexpr int NEPHAURORA_PASSES = 300;
constexpr int NEPHAURORA_TIMEOUTS = 5;

// Flags word bits.
constexpr WORD NEPHAURORA_STATUS_MASK = 0x0FFF;
constexpr WORD NEPHAURORA_ZERO = 0x2000;
constexpr WORD NEPHAURORA_BLANK = 0x4000;
constexpr WORD NEPHAURORA_STATE = 0x8000;
constexpr WORD NEPHAURORA_NOT_AMBIENT = 0xF000;

// One exchange: the command formatted with printf rules, one reply line in
// target (at most n_t - 1 characters). FALSE when it failed, also after
// NEPHAURORA_PASSES passes that gave only empty replies.
BOOL NEPHAURORA_response_retry(const NEPHAURORA_io *io, char *target, size_t n_t, const char *cmd, ...)
    __attribute__((format(printf, 4, 5)));
// cmd formatted with the identifier; TRUE when answered exactly "OK".
BOOL NEPHAURORA_okay_command(const NEPHAURORA_io *io, const char *cmd, int id);

// The reply's leading number; missing when it has none or it is not finite.
double NEPHAURORA_number(const char *reply);
// The reply's leading integer in base (0: decimal, 0 octal, 0x hex); FALSE
// without one.
BOOL NEPHAURORA_integer(const char *reply, int base, long *out);
// The flags of a status word reply (hexadecimal) and a major state reply;
// FALSE when either has no number.
BOOL NEPHAURORA_state_flags(const char *status, const char *major, WORD *flags);

// Standard to sample conditions in place; T in C or K (below 150: C).
void NEPHAURORA_backout_stp(double bsp[3], double bbsp[3], double T, double P);
// A sample temperature reply: kelvin above 150.
double NEPHAURORA_temperature(double v);
// ln(b / c) Angstrom exponent over ln_GR; missing unless both above 0.
double NEPHAURORA_angstrom(double g, double r, double ln_GR);

// Comms start up to the clock: flush, wake-up, valves to normal, clock.
BOOL NEPHAURORA_comms_start(const NEPHAURORA_io *io, int id, time_t now);

// Configuration shared by both makes, read in NEPHAURORA_init.
struct NEPHAURORA_config {
    PHYSUNITS_poly cal_T_sample, cal_RH, cal_T_cell;
    double blank_time;
    char wavelength[3][128];
    double wavelength_nm[3];
    double ln_GR;
};

// The values a make publishes as shared real inputs.
struct NEPHAURORA_inputs {
    double *RH, *T_sample, *T_cell, *P;
};

// The values of one poll (scatterings in Mm-1 at sample conditions).
struct NEPHAURORA_poll {
    double bs[3], bbs[3], total[3], back[3], ref[3], dark, T, Tc, RH, P, aGR, abGR;
};

// The averagers both makes keep.
struct NEPHAURORA_avgs {
    AVG_shifting Bs[3], Bbs[3], CTotal[3], CBack[3], CRef[3];
    AVG_shifting CDark, T_sample, T_cell, RH_sample, P_sample, aGR, abGR;
};
void NEPHAURORA_avgs_init(NEPHAURORA_avgs *a);
void NEPHAURORA_avgs_clear(NEPHAURORA_avgs *a);
void NEPHAURORA_avgs_delete(NEPHAURORA_avgs *a);
// One poll into the averagers; the scatterings only outside a span check.
void NEPHAURORA_avgs_add(NEPHAURORA_avgs *a, const NEPHAURORA_poll *p, BOOL spancheck);

// A make's average (or running average) structure from the averagers.
template <class Avg> void NEPHAURORA_avg_fill(Avg *o, const NEPHAURORA_avgs *a, FTIME t, BOOL running)
{
    double (*f)(const AVG_shifting *) = running ? AVG_shift_running_avg : AVG_shift_avg;
    o->start_time = t;
    for (int i = 0; i < 3; i++) {
        o->s.bsp[i] = f(&a->Bs[i]);
        o->s.bbsp[i] = f(&a->Bbs[i]);
        o->c.total[i] = f(&a->CTotal[i]);
        o->c.back[i] = f(&a->CBack[i]);
        o->c.ref[i] = f(&a->CRef[i]);
    }
    o->c.dark = f(&a->CDark);
    o->T_sample = f(&a->T_sample);
    o->T_cell = f(&a->T_cell);
    o->RH_sample = f(&a->RH_sample);
    o->P_sample = f(&a->P_sample);
    o->aGR = f(&a->aGR);
    o->abGR = f(&a->abGR);
}

// A make's instant structure from one poll (its running part apart).
template <class Inst> void NEPHAURORA_instant_fill(Inst *in, const NEPHAURORA_poll *p, FTIME t)
{
    in->start_time = t;
    in->ambient = TRUE;
    for (int i = 0; i < 3; i++) {
        in->s.bsp[i] = p->bs[i];
        in->s.bbsp[i] = p->bbs[i];
        in->c.total[i] = p->total[i];
        in->c.back[i] = p->back[i];
        in->c.ref[i] = p->ref[i];
    }
    in->c.dark = p->dark;
    in->T_sample = p->T;
    in->T_cell = p->Tc;
    in->RH_sample = p->RH;
    in->P_sample = p->P;
    in->aGR = p->aGR;
    in->abGR = p->abGR;
}

// The state of one Aurora client that the shared steps own.
struct NEPHAURORA_client {
    const NEPHAURORA_io *io;
    int id;
    NEPHAURORA_config cfg;
    WORD modes; // kept modes; 0xFFFF before the first poll
    WORD inst_flags, avg_flags, last_flags;
    FTIME blank_until;

    // The make's messages.
    NETMSG_type msg_zeroschedule, msg_status, msg_modes, msg_issue_zero;

    NEPHSPAN_state sc;
    NEPHZERO_schedule zero;
    std::vector<EVENTAT_event *> zero_events;

    NEPHAURORA_inputs inputs;
    IO_real_input_def ai_var_defs;
};

void NEPHAURORA_send_inputs(NEPHAURORA_client *c);
void NEPHAURORA_send_input_avgs(NEPHAURORA_client *c, FTIME t);

// The hooks both makes share (post_init, drop_comms, message_proc,
// write_monitor, log_stage_cleanup) and the 0.25 s pacing.
void NEPHAURORA_fill_def(CLIENT_def *def);
void NEPHAURORA_drop_comms_hook();
void NEPHAURORA_send_status(NEPHAURORA_client *c, BOOL up);
void NEPHAURORA_broadcast_modes(NEPHAURORA_client *c);

// Reads the shared keys, builds the shared inputs, the span check and the
// zero schedule.
void NEPHAURORA_init(NEPHAURORA_client *c, CONF_node *local, const char *prefix, const char *const dflt_wl[3]);
void NEPHAURORA_cleanup(NEPHAURORA_client *c);

// Starts a zero; FALSE when refused.
BOOL NEPHAURORA_issue_zero(NEPHAURORA_client *c);
// Announces the earliest pending zero (-1 when none).
void NEPHAURORA_send_zero_schedule(NEPHAURORA_client *c);

struct NEPHTABLE;
// Data log rows both makes share: "F1" to "P", then "CrG" and the
// backgrounds "BswB" to "BbswR".
void NEPHAURORA_rows_head(NEPHTABLE *t, NEPHAURORA_client *c, NEPHAURORA_avgs *a);
// The 74-row span-check table of "k".
const LOG_map_defn *NEPHAURORA_span_table(NEPHAURORA_client *c);
void NEPHAURORA_rows_zero(NEPHTABLE *t, NEPHAURORA_client *c, double *crg, double *bspBK, double *bbspBK);

// The poll's flags steps. zero_ended: the zero bit just went away.
BOOL NEPHAURORA_zero_ended(const NEPHAURORA_client *c, WORD flags);
void NEPHAURORA_start_blanking(NEPHAURORA_client *c, FTIME now);
// Blanking bit, then inst/last flags.
WORD NEPHAURORA_apply_flags(NEPHAURORA_client *c, WORD flags, FTIME now);
// Span-check sums of one poll (valid values only).
void NEPHAURORA_span_add(NEPHAURORA_client *c, const NEPHAURORA_poll *p);
// Mode change: the kept modes become flags.
void NEPHAURORA_mode_change(NEPHAURORA_client *c, WORD flags, BOOL *isnew, BOOL *changed);
// After clearing the averages.
void NEPHAURORA_clear_flags(NEPHAURORA_client *c);

// A station-wide nephelometer record from Mm-1 scatterings; no inlet values.
template <class Avg> void NEPHAURORA_shared(NET_COMMON_Neph_Shared *o, const Avg &a)
{
    for (int i = 0; i < 3; i++) {
        o->bsp[i] = a.s.bsp[i] == MVC ? MVC : a.s.bsp[i] * 1e-6;
        o->bbsp[i] = a.s.bbsp[i] == MVC ? MVC : a.s.bbsp[i] * 1e-6;
    }
    o->T_inlet = o->RH_inlet = MVC;
    o->T_neph = a.T_sample;
    o->RH_neph = a.RH_sample;
    o->P_neph = a.P_sample;
    o->alphaGR = a.aGR;
    o->alphabGR = a.abGR;
}

// The poll's tail both makes share: instant, station instant, shared inputs,
// the "s" record and the modes. in.running is filled here.
template <class Inst>
void NEPHAURORA_publish(NEPHAURORA_client *c, const NEPHAURORA_avgs *a, Inst *in, const NEPHAURORA_poll *p, FTIME t,
                        NETMSG_type msg_instant)
{
    NEPHAURORA_instant_fill(in, p, t);
    NEPHAURORA_avg_fill(&in->running, a, t, TRUE);
    CLIENT_send(msg_instant, MSGFLAG_BROADCAST, in, sizeof *in);
    NET_COMMON_Neph_Instant ci;
    ci.start_time = t;
    NEPHAURORA_shared(&ci.in, *in);
    NEPHAURORA_shared(&ci.ra, in->running);
    CLIENT_send(MSG_COMMON_NEPH_INSTANT, MSGFLAG_BROADCAST, &ci, sizeof ci);
    NEPHAURORA_send_inputs(c);
}

// The average's tail: both average messages, the shared inputs' averages.
template <class Avg>
void NEPHAURORA_send_avg(NEPHAURORA_client *c, const NEPHAURORA_avgs *a, Avg *o, FTIME t, NETMSG_type msg_avg)
{
    NEPHAURORA_avg_fill(o, a, t, FALSE);
    CLIENT_send(msg_avg, MSGFLAG_BROADCAST, o, sizeof *o);
    NET_COMMON_Neph_Avg ca;
    ca.start_time = t;
    NEPHAURORA_shared(&ca.avg, *o);
    CLIENT_send(MSG_COMMON_NEPH_AVERAGE, MSGFLAG_BROADCAST, &ca, sizeof ca);
    NEPHAURORA_send_input_avgs(c, t);
}
struct NEPHTABLE;
// Data log rows both makes share: "F1" to "P", then "CrG" and the
// backgrounds "BswB" to "BbswR".
void NEPHAURORA_rows_head(NEPHTABLE *t, NEPHAURORA_client *c, NEPHAURORA_avgs *a);
// The 74-row span-check table of "k".
const LOG_map_defn *NEPHAURORA_span_table(NEPHAURORA_client *c);
void NEPHAURORA_rows_zero(NEPHTABLE *t, NEPHAURORA_client *c, double *crg, double *bspBK, double *bbspBK);

// The poll's flags, sums, ambient test, mode change and exponents (steps
// after the zero's end); fills p->aGR and p->abGR.
void NEPHAURORA_after_zero(NEPHAURORA_client *c, WORD *flags, NEPHAURORA_poll *p, FTIME t, BOOL *isnew,
                           BOOL *changed);
