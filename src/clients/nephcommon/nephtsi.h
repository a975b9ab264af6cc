// Reports and read-backs of the TSI three-wavelength nephelometer, as pure
// functions: the client and the passive listener parse with these, and the
// span check takes its sums and count rates from them.
//
// A report is a letter, a comma and comma-separated fields. Every field a
// record needs must be there and must hold a number (the mode text of D and
// the hexadecimal flag word of Y have their own rules); otherwise the whole
// report is bad and nothing of it is used.
#pragma once

#include "consts.h"
#include "net_ds/common.h"

enum NEPHTSI_REPORT {
    NEPHTSI_R_BAD = 0,
    NEPHTSI_R_COUNTS, // B, G, R
    NEPHTSI_R_DATA,   // D
    NEPHTSI_R_STATUS, // Y
    NEPHTSI_R_ZERO,   // Z
    NEPHTSI_R_TEXT,   // T: accepted and ignored
};

// D: mode text, seconds field, scattering (m-1). With the second mode
// character T the backwards scattering is missing.
struct NEPHTSI_data {
    STRING mode[5];
    double sec_left;
    double bsp[3];
    double bbsp[3];
};

// Y: green reference, pressure (hPa), sample and inlet temperature (K),
// RH (%), lamp voltage and current, auxiliary input, flag word.
struct NEPHTSI_status {
    double ref_green;
    double P;
    double T_sample_K;
    double T_inlet_K;
    double RH;
    double lamp_V;
    double lamp_I;
    double aux_in;
    WORD flags;
};

// Z: total and backwards background and the Rayleigh scattering of air,
// B/G/R (m-1).
struct NEPHTSI_zero {
    double bsp_bk[3];
    double bbsp_bk[3];
    double rayleigh[3];
};

// B, G, R: raw counts and revolutions of the total (TS) and backwards (BS)
// measurement of one colour.
struct NEPHTSI_counts {
    int colour;
    double calTS, sampTS, darkTS, revsTS;
    double calBS, sampBS, darkBS, revsBS;
};

struct NEPHTSI_report {
    NEPHTSI_REPORT kind;
    NEPHTSI_data d;
    NEPHTSI_status y;
    NEPHTSI_zero z;
    NEPHTSI_counts c;
};

// Bits of the flag word that make the data reports' scattering unusable.
constexpr WORD NEPHTSI_FLAGS_BAD_DATA = 0x0004 | 0x0008;

// FALSE (kind NEPHTSI_R_BAD) for a bad report.
BOOL NEPHTSI_parse_report(const char *line, NEPHTSI_report *out);

// Read-backs of commands.
// "OK" ignoring case.
BOOL NEPHTSI_is_ok(const char *line);
// A line of digits and white space holding at least one digit: its decimal
// value; -1 otherwise (and for a null line).
int NEPHTSI_parse_echo_int(const char *line);
// The first four fields (separated by runs of ", \t\n\r") as numbers.
BOOL NEPHTSI_parse_calibration(const char *line, double cal[4]);

// Count rates in Hz from raw counts: cal, dark and sample windows.
double NEPHTSI_rate(double counts, double revs, double window);
constexpr double NEPHTSI_WINDOW_CAL = 40, NEPHTSI_WINDOW_DARK = 60, NEPHTSI_WINDOW_SAMP = 140;
// Dead-time correction x * (1 + K1 * y * 1e-12); unchanged while K1 or the
// rate is missing.
double NEPHTSI_deadtime(double x, double y, double k1);

// The lamp power (W) to set for a lamp that draws too much current: 90 % of
// V I, within what the SP command takes (0 to 150), so that it fits a short.
double NEPHTSI_lamp_limit_power(double lamp_V, double lamp_I);

// Span-check accumulation of one report into a run's sums and counts;
// missing values are not added. inst_flags: the last status flag word
// (data reports with NEPHTSI_FLAGS_BAD_DATA stay out of the run).
void NEPHTSI_span_add_data(NET_COMMON_Neph_SpancheckRun *sum, NET_COMMON_Neph_SpancheckRun *cnt,
                           const NEPHTSI_data *d, WORD inst_flags);
// T_neph (C), RH_neph and P_neph as the client computed them from the report.
void NEPHTSI_span_add_status(NET_COMMON_Neph_SpancheckRun *sum, NET_COMMON_Neph_SpancheckRun *cnt, double T_neph,
                             double RH_neph, double P_neph, double lamp_V, double lamp_I);
void NEPHTSI_span_add_counts(NET_COMMON_Neph_SpancheckRun *sum, NET_COMMON_Neph_SpancheckRun *cnt,
                             const NEPHTSI_counts *c);
// Count rates of a span run average from its averaged counts and
// revolutions, dead-time corrected with K1 per colour (missing: none).
void NEPHTSI_span_rates(NET_COMMON_Neph_SpancheckRun *avg, const double k1[3]);
