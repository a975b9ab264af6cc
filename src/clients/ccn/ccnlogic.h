// The parts of the CCN counter client that need no links: the report
// records and their chaining, the start choice of the hourly set-point
// schedule, the TDMA line and its hold on the set-point, and the
// calibration step list.
#pragma once

#include <vector>

#include "conf.h"
#include "consts.h"

constexpr int CCN_BINS = 21;
// The housekeeping values from T1 to V_prop_valve, in report order.
constexpr int CCN_HK_VALUES = 14;

struct CCN_record {
    char kind; // 'C' count, 'H' housekeeping
    // Count record.
    int bin_number;
    double cnc;
    double dN[CCN_BINS]; // bin 1 first
    // Housekeeping record.
    double ss_setting;
    BOOL stable;
    double hk[CCN_HK_VALUES];
    WORD alarm_bits;
};

// The records of one line in the order they are to be processed: a record
// chained behind another comes before it. FALSE (and nothing in out) when
// the line is no record or a record lacks a field.
BOOL CCN_parse_line(const char *line, std::vector<CCN_record> *out);

// The alarm bits of a reported alarm value: its low 8 bits, 0x100 for a
// negative one.
WORD CCN_alarm_bits(long value);

// One "Setpoint" child: its offset within the hour (s) and its set-point.
struct CCN_sp_entry {
    double offset;
    double sp;
};
struct CCN_sp_plan {
    int chosen;                // entry in force at start, -1 for none
    FTIME chosen_time;         // H + its offset
    std::vector<FTIME> first;  // each entry's first due time
};
// The plan of the schedule for the hour starting at H.
CCN_sp_plan CCN_plan_schedule(const std::vector<CCN_sp_entry> &entries, FTIME H);

// A TDMA line: digits, '.', digits, then only white space, within 0 to
// 39.99.
BOOL CCN_tdma_parse(const char *line, double *v);

// The column model's answer line, a number between blanks: that number,
// or missing when the line holds anything else (never 0 for a text).
double CCN_model_answer(const char *line);

struct CCN_tdma {
    BOOL controls;      // the TDMA holds the set-point
    BOOL saved_switch;  // the scanning switch before it took hold
    double saved_sp;    // the set-point before it took hold
    FTIME watchdog;     // -1: off
};
struct CCN_tdma_do {
    BOOL write; // write sp as set-point, then the scanning message
    double sp;
    BOOL broadcast; // the scanning message without a write
};
void CCN_tdma_init(CCN_tdma *t);
// A valid value outside a calibration scan; *sw is the scanning switch.
CCN_tdma_do CCN_tdma_value(CCN_tdma *t, double v, FTIME now, BOOL *sw, double last_sp);
// TRUE once when the watchdog is set and its time has passed (it is then
// off).
BOOL CCN_tdma_watchdog(CCN_tdma *t, FTIME now);
constexpr double CCN_TDMA_WATCHDOG = 600.0;

struct CCN_step {
    double flush, duration; // s
    double dT;              // set-point
    double v;               // output (mV), missing when not given
    double d;               // diameter (nm), missing when not given
};
// The steps among the children of local's "Calibration", in order.
std::vector<CCN_step> CCN_read_steps(CONF_node *local);
// A time setting: seconds, minutes:seconds or hours:minutes:seconds.
double CCN_time_value(const char *text);
