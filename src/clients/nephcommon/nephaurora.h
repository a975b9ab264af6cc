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

// Span-check run sums of one poll (Mm-1 scatterings).
struct NEPHAURORA_poll_sums {
    double bs[3], bbs[3], total[3], back[3], ref[3], dark, T, RH, P;
};

// The state of one Aurora client that the shared steps own.
struct NEPHAURORA_client {
    const NEPHAURORA_io *io;
    int id;
    NEPHAURORA_config cfg;
    WORD modes; // kept modes; 0xFFFF before the first poll
    WORD inst_flags, avg_flags, last_flags;
    FTIME blank_until;

    NETMSG_type msg_zeroschedule;
    void (*drop_comms)(void);

    NEPHSPAN_state sc;
    EVENTAT_event *sc_eva_advance;
    NEPHZERO_schedule zero;
    std::vector<EVENTAT_event *> zero_events;

    NEPHAURORA_inputs inputs;
    IO_real_input_def ai_var_defs;
};

// Reads the shared keys, builds the shared inputs, the span check and the
// zero schedule.
void NEPHAURORA_init(NEPHAURORA_client *c, CONF_node *local, const char *prefix, const char *const dflt_wl[3]);
void NEPHAURORA_cleanup(NEPHAURORA_client *c);

// drop_comms's shared part: the span check ends and its locks go.
void NEPHAURORA_drop_comms(NEPHAURORA_client *c);
// The message callback's shared part; zero_msg is the make's ISSUE_ZERO.
void NEPHAURORA_message(NEPHAURORA_client *c, const VAKMSG_proc_msg *pm, NETMSG_type zero_msg);
// Starts a zero; FALSE when refused.
BOOL NEPHAURORA_issue_zero(NEPHAURORA_client *c);
// Announces the earliest pending zero (-1 when none).
void NEPHAURORA_send_zero_schedule(NEPHAURORA_client *c);

// The poll's flags steps. zero_ended: the zero bit just went away.
BOOL NEPHAURORA_zero_ended(const NEPHAURORA_client *c, WORD flags);
void NEPHAURORA_start_blanking(NEPHAURORA_client *c, FTIME now);
// Blanking bit, then inst/last flags.
WORD NEPHAURORA_apply_flags(NEPHAURORA_client *c, WORD flags, FTIME now);
// Span-check sums of one poll (valid values only).
void NEPHAURORA_span_add(NEPHAURORA_client *c, const NEPHAURORA_poll_sums *p);
// Mode change: the kept modes become flags.
void NEPHAURORA_mode_change(NEPHAURORA_client *c, WORD flags, BOOL *isnew, BOOL *changed);
// After clearing the averages.
void NEPHAURORA_clear_flags(NEPHAURORA_client *c);

// A station-wide nephelometer record from Mm-1 scatterings; no inlet values.
void NEPHAURORA_shared(NET_COMMON_Neph_Shared *o, const double bsp[3], const double bbsp[3], double T, double RH,
                       double P, double aGR, double abGR);
