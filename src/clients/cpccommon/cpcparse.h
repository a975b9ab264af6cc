// Report parsers and conversions of the particle counter and flow meter
// clients, free of any link so that tables can test them.
#pragma once

#include <cstddef>

#include "consts.h"
#include "net_ds/cpc_3775.h"
#include "net_ds/cpc_3781.h"
#include "net_ds/cpc_3783.h"
#include "net_ds/ecoc.h"
#include "net_ds/sems.h"
#include "physunits.h"

struct CPC_conc;

// Comma-separated field i of line as a number (UTIL_atofv); FALSE when the
// line has fewer fields.
BOOL CPC_field(const char *line, int i, double *v);
// The same field read as hexadecimal.
BOOL CPC_field_hex(const char *line, int i, WORD *v);
// A single-value reply (CPC_ask_value) as a number (UTIL_atofv).
double CPC_reply_value(const char *line);

// A whole number leading the text, within lo..INT_MAX (UTIL_read_int).
BOOL CPC_parse_int(const char *text, int lo, int *v);
// "a,b", each a whole number within lo..INT_MAX.
BOOL CPC_parse_pair(const char *line, int lo, int *a, int *b);
// "a,b" with neither value negative.
BOOL CPC_parse_count_pair(const char *line, int *a, int *b);
// Only decimal digits and white space (an empty line counts).
BOOL CPC_digits_only(const char *line);

// Where a client's reader takes the instrument's lines from: the serial
// link in the program, the input in a fuzz target. FALSE when no line
// came within timeout (burst: the burst timeout, -1 for none).
struct CPC_lines {
    BOOL (*read)(void *ctx, double timeout, double burst, char *buf, size_t sz);
    void *ctx;
};
// The lines of the client's serial link.
extern const CPC_lines CPC_link_lines;

// The 3010's and 3022's answer to "D": the count time, the counts (the
// first number of the next line), both within lo..INT_MAX, then 15 lines
// that check_pairs reads as two whole numbers each (else only takes).
BOOL CPC_read_count_block(const CPC_lines *in, double first_burst, int lo, BOOL check_pairs, int *count_s,
                          int *counts);

// What a listener beside another poller of a 3010 overhears in one go.
enum CPC3010_heard {
    CPC3010_NONE,  // no line: comms are lost
    CPC3010_OTHER, // a line that is no count answer
    CPC3010_SKIP,  // a count answer cut short or beyond range: nothing taken
    CPC3010_BAD,   // negative counts: comms are lost
    CPC3010_COUNT, // *count_s and *counts
};
CPC3010_heard CPC3010_hear(const CPC_lines *in, double timeout, int *count_s, int *counts);

// 3783 "RLL": whether the liquid is full and (when level is given) its level.
BOOL CPC3783_parse_liquid(const char *line, BOOL *full, int *level);

// 3775: the read-all reply into the instant, the status word out.
BOOL CPC3775_parse_rall(const char *line, NET_CPC_3775_Instant *in, WORD *status);
// The count of one second over the configured flow, or the reported one
// (cm3/s) when the key is absent and that one is known.
double CPC3775_concentration(double count, double sample_flow_cc_s, const CPC_conc *c);
// The replies to RSF (sample flow, cm3/min), RIF and RCOUNT1 into the
// instant's concentration, Q (l/min) and inlet flow.
void CPC3775_take_values(double sample, double inlet, double count, const CPC_conc *c, NET_CPC_3775_Instant *in);

// 3783 count record.
struct CPC3783_D {
    WORD status;
    double display, live, count, v_photo, v_pulse;
};
BOOL CPC3783_parse_D(const char *line, CPC3783_D *d);
BOOL CPC3783_parse_S(const char *line, NET_CPC_3783_Instant *in);
// The flow of the concentration (cm3/s).
double CPC3783_flow(const CPC_conc *c);

// 3781 stream records.
enum CPC3781_kind { CPC3781_BAD, CPC3781_COUNT, CPC3781_HOUSEKEEPING, CPC3781_OTHER };
struct CPC3781_D {
    WORD status;
    double live, count;
};
CPC3781_kind CPC3781_parse(const char *line, CPC3781_D *d, NET_CPC_3781_Instant *in);
// MVC when it cannot be computed; Q_lpm is the instrument's reported flow.
double CPC3781_concentration(const CPC3781_D *d, double Q_lpm, const CPC_conc *c);

// BMI 1710 labelled status lines.
enum {
    BMI_N,
    BMI_T4,
    BMI_PCT4,
    BMI_T1,
    BMI_PCT1,
    BMI_T2,
    BMI_PCT2,
    BMI_T3,
    BMI_PCT3,
    BMI_Q2,
    BMI_PCT5,
    BMI_Q1,
    BMI_Tu,
    BMI_ERR,
    BMI_FILL,
    BMI_COUNT
};
struct BMI_line {
    BOOL have[BMI_COUNT];
    double v[BMI_COUNT]; // converted; the error number and fill count as integers
};
// The value of the first blank-separated token that begins with label
// (case ignored); FALSE when there is none.
BOOL BMI_extract_label(const char *line, const char *label, char *out, size_t sz);
// TRUE when the line holds at least one measurement or error label.
BOOL BMI_parse_line(const char *line, BMI_line *out);

// Pulse counter line: TRUE and *ignored for a short line, TRUE with the
// column's counts per second, FALSE for a bad report.
BOOL PULSE_parse(const char *line, int channel, double *counts, BOOL *ignored);
// "Channel": counted from 1, 0 or less gives 1.
int PULSE_channel(const char *text);

// 3703 line with its units: the reported value and its factor to cm-3.
BOOL CPC3703_parse(const char *line, double *value, double *factor);
// Its concentration (cm-3) at the configured flow (cm3/s); MVC for a
// missing value, a flow not above 0 or an overflow.
double CPC3703_concentration(double value, double factor, double flow);

// Flow meters.
#define TMF_STD_FACTOR 0.9282607218106436
#define VC_DEFAULT_AREA 0.031415926535897934
enum { FM_T, FM_P, FM_V = FM_P, FM_Q };
// Flow, temperature and pressure (kPa to hPa), standard flow.
BOOL TMF_parse(const char *line, double *T, double *P, double *Q);
// Quantity of a "chan" text: whole text for the mass flowmeter, first
// character for the velocity meter; -1 when none.
int TMF_channel(const char *chan);
int VC_channel(const char *chan);
BOOL VC_parse_temp(const char *line, double *T);
BOOL VC_parse_velocity(const char *line, double area, double *V, double *Q);

// SEMS lines: a tag, then the 60 bin values or the ten housekeeping values.
constexpr int SEMS_BINS = 60;
// Fields 1 to n; FALSE when one is not there. Every comma counts, so an
// empty field reads as 0.
BOOL SEMS_fields(const char *line, int n, double *out);
// A bin line; sizes (tag S) come in m and go out in nm.
BOOL SEMS_parse_bins(const char *line, BOOL sizes, double v[SEMS_BINS]);
// The calibrations of the housekeeping values, in this order.
enum { SEMS_C_T, SEMS_C_RH, SEMS_C_P_IMPACTOR, SEMS_C_P_DMA, SEMS_C_Q_SHEATH, SEMS_C_Q_EXCESS, SEMS_C_Q_MONO, SEMS_N_CALS };
// The housekeeping line, calibrated, temperatures above 100 from K to C.
BOOL SEMS_parse_info(const char *line, const PHYSUNITS_poly cal[SEMS_N_CALS], NET_SEMS_Info *in);

// Streamed analysers.
// The laser analyser: TRUE with *lone for a lone whole number (sent between
// measurements), TRUE with T, P and the concentration in v for three
// blank-separated fields, FALSE otherwise.
BOOL TDL_parse(const char *line, double v[3], BOOL *lone);
// The dew-point hygrometer: *alarm when the line holds "ALARM" (what follows
// it is read), TRUE with *cycle for an ABC-cycle notice, TRUE with T, Td and
// RH in v for a measurement, FALSE when a field is missing.
BOOL HYGRO_parse(const char *line, BOOL *alarm, BOOL *cycle, double v[3]);
// The carbon analyser's report: every value but start_time, scaled to the
// payload's units; FALSE (r untouched) when a field is missing.
BOOL ECOC_parse(const char *line, NET_ECOC_Report *r);
