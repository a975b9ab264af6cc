/*
 * Turns the text lines of particle counters, flow meters and streamed analysers into numbers in
 * the units the clients report. Parsers pick values by position or by label and return a failure
 * when a needed one is absent, while a value that is present but missing travels on as MVC through
 * times and CPC_concentration. Most work on a single line; the count block and 3010 readers pull
 * several through a CPC_lines reader, which CPC_link_lines ties to the instrument port. The file
 * keeps no changing state, so what must last between lines, such as a flow from a housekeeping
 * line, lives in the caller's structures.
 */
#include "cpcparse.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cpccommon.h"
#include "util.h"

namespace {

const char kBlanks[] = " \t\r\n";

BOOL field_text(const char *line, int i, char *out, size_t sz)
{
    return UTIL_stringfield(line, ",", i, out, sz);
}

// Field i of a blank-separated line, leading blanks skipped; FALSE when
// absent or empty.
BOOL word(const char *line, const char *delims, int i, char *out, size_t sz)
{
    // Without this skip, leading delimiters could count as an empty first field and shift the
    // numbering.
    line += strspn(line, delims);
    return UTIL_stringfield_consec(line, delims, i, out, sz) && out[0] != '\0';
}

// Missing as well when the product overflows.
double times(double v, double f)
{
    // MVC is an ordinary number, so it has to be caught here; scaled, it would no longer be
    // recognised as missing.
    if (CPC_missing(v) || CPC_missing(f))
        return MVC;
    const double r = v * f;
    return FINITE_OR_MVC(r);
}

} // namespace

double CPC_reply_value(const char *line)
{
    return UTIL_atofv(line);
}

// TRUE says only that the field was there. Whether it held a usable value is a separate question
// for CPC_missing.
BOOL CPC_field(const char *line, int i, double *v)
{
    char f[128];
    if (!field_text(line, i, f, sizeof f))
        return FALSE;
    *v = UTIL_atofv(f);
    return TRUE;
}

// The text is read as base 16 with or without "0x", so "1A" gives 26. Text without hex digits
// gives 0, and only the low 16 bits are kept.
BOOL CPC_field_hex(const char *line, int i, WORD *v)
{
    char f[128];
    if (!field_text(line, i, f, sizeof f))
        return FALSE;
    *v = (WORD)strtoul(f, NULL, 16);
    return TRUE;
}

BOOL CPC_parse_int(const char *text, int lo, int *v)
{
    long n;
    if (!UTIL_read_int(text, lo, INT_MAX, &n))
        return FALSE;
    *v = (int)n;
    return TRUE;
}

BOOL CPC_parse_pair(const char *line, int lo, int *a, int *b)
{
    long x, y;
    const char *p;
    // The comma must follow the first number directly. Both numbers are read before either output
    // is written, so a failure changes neither.
    if (!UTIL_read_int(line, lo, INT_MAX, &x, &p) || *p != ',' || !UTIL_read_int(p + 1, lo, INT_MAX, &y))
        return FALSE;
    *a = (int)x;
    *b = (int)y;
    return TRUE;
}

BOOL CPC_parse_count_pair(const char *line, int *a, int *b)
{
    return CPC_parse_pair(line, 0, a, b);
}

// An empty or blank line passes too, while a sign or a decimal point does not.
BOOL CPC_digits_only(const char *line)
{
    for (const char *p = line; *p; p++)
        if (!isdigit((unsigned char)*p) && !isspace((unsigned char)*p))
            return FALSE;
    return TRUE;
}

namespace {

BOOL link_read(void *, double timeout, double burst, char *buf, size_t sz)
{
    return CPC_read_line(timeout, buf, sz, burst);
}

} // namespace

// The context is null because link_read ignores it; the port is reached through the client's
// global link.
const CPC_lines CPC_link_lines = {link_read, nullptr};

// Reads 17 lines: the count time, the counts and 15 more. The last 15 are consumed even when
// check_pairs is off, so that the next read starts after the block.
BOOL CPC_read_count_block(const CPC_lines *in, double first_burst, int lo, BOOL check_pairs, int *count_s,
                          int *counts)
{
    char line[256];
    if (!in->read(in->ctx, 2.0, first_burst, line, sizeof line) || !CPC_parse_int(line, lo, count_s) ||
        !in->read(in->ctx, 2.0, -1, line, sizeof line) || !CPC_parse_int(line, lo, counts))
        return FALSE;
    for (int i = 0; i < 15; i++) {
        int a, b;
        if (!in->read(in->ctx, 1.0, -1, line, sizeof line) || (check_pairs && !CPC_parse_pair(line, INT_MIN, &a, &b)))
            return FALSE;
    }
    return TRUE;
}

// Sorts what was heard: NONE for silence, OTHER for a line with more than digits and blanks, SKIP
// for a count that cannot be used, BAD for negative counts.
CPC3010_heard CPC3010_hear(const CPC_lines *in, double timeout, int *count_s, int *counts)
{
    char line[256];
    if (!in->read(in->ctx, timeout, -1, line, sizeof line))
        return CPC3010_NONE;
    if (!CPC_digits_only(line))
        return CPC3010_OTHER;
    // A number that does not fit is not rejected yet: its second line must be read first, or it
    // would be taken for the start of the next report.
    const BOOL fits = CPC_parse_int(line, 0, count_s);
    int other;
    if (!in->read(in->ctx, 0.5, -1, line, sizeof line) || !CPC_parse_pair(line, INT_MIN, counts, &other) || !fits)
        return CPC3010_SKIP;
    return *counts < 0 ? CPC3010_BAD : CPC3010_COUNT;
}

// Pass a null level when only the state matters; the second field is then not required.
BOOL CPC3783_parse_liquid(const char *line, BOOL *full, int *level)
{
    char f0[64], f1[64];
    if (!UTIL_stringfield(line, ",", 0, f0, sizeof f0))
        return FALSE;
    *full = UTIL_strcasecmp(f0, "FULL") == 0;
    if (level) {
        if (!UTIL_stringfield(line, ",", 1, f1, sizeof f1))
            return FALSE;
        if (!CPC_parse_int(f1, INT_MIN, level))
            return FALSE;
    }
    return TRUE;
}

// ------------------------------------------------------------------ 3775

BOOL CPC3775_parse_rall(const char *line, NET_CPC_3775_Instant *in, WORD *status)
{
    double v[10];
    // Field 1 is the status word and is read as hex below, so v[1] stays unset and must not be
    // used.
    for (int i = 0; i < 10; i++)
        if (i != 1 && !CPC_field(line, i, &v[i]))
            return FALSE;
    char liq[128];
    int liquid;
    if (!CPC_field_hex(line, 1, status) || !field_text(line, 10, liq, sizeof liq))
        return FALSE;
    // "STATE (level)"
    const char *p = liq + strspn(liq, kBlanks);
    // Steps over the state word and the blanks after it to reach the bracket, as in "FULL (2471)",
    // where the number starts one character later.
    p += strcspn(p, kBlanks);
    p += strspn(p, kBlanks);
    if (*p != '(' || !CPC_parse_int(p + 1, INT_MIN, &liquid))
        return FALSE;
    // Nothing is stored in the instant until every field has been read, so a bad line leaves the
    // previous values whole.
    in->display_concentration = v[0];
    in->T_saturator = v[2];
    in->T_condenser = v[3];
    in->T_optics = v[4];
    in->T_cabinet = v[5];
    in->P_ambient = times(v[6], 10);
    in->P_orifice = times(v[7], 10);
    in->P_nozzle = times(v[8], 10);
    in->I_laser = v[9];
    in->liquid = liquid;
    return TRUE;
}

// A configured flow wins over the measured one, and also stands in when the measured one is
// missing.
double CPC3775_concentration(double count, double sample_flow_cc_s, const CPC_conc *c)
{
    if (CPC_missing(count))
        return MVC;
    double q = c->flow_set || CPC_missing(sample_flow_cc_s) ? c->flow : sample_flow_cc_s;
    return CPC_concentration(count, 1.0, q);
}

void CPC3775_take_values(double sample, double inlet, double count, const CPC_conc *c, NET_CPC_3775_Instant *in)
{
    // Per minute to per second: a sample flow of 300 becomes 5 cm3/s, used for the concentration,
    // and then about 0.3 lpm in Q. A missing flow must skip the division to stay recognisable.
    if (!CPC_missing(sample))
        sample /= 60;
    in->concentration = CPC3775_concentration(count, sample, c);
    in->Q = CPC_missing(sample) ? MVC : sample / 16.667;
    in->Q_inlet = inlet;
}

// ------------------------------------------------------------------ 3783

BOOL CPC3783_parse_D(const char *line, CPC3783_D *d)
{
    if (line[0] != 'D' || !CPC_field_hex(line, 3, &d->status) || !CPC_field(line, 4, &d->display) ||
        !CPC_field(line, 6, &d->live) || !CPC_field(line, 7, &d->count) || !CPC_field(line, 8, &d->v_photo) ||
        !CPC_field(line, 10, &d->v_pulse))
        return FALSE;
    return TRUE;
}

BOOL CPC3783_parse_S(const char *line, NET_CPC_3783_Instant *in)
{
    double v[8];
    if (line[0] != 'S')
        return FALSE;
    // Field 0 is the letter, so the values start at 1 and v[0] is unused.
    for (int i = 1; i < 8; i++)
        if (!CPC_field(line, i, &v[i]))
            return FALSE;
    in->P_absolute = v[1];
    in->P_vacuum = v[2];
    in->T_condenser = v[3];
    in->T_growth = v[4];
    in->T_optics = v[5];
    in->T_water = v[6];
    in->T_inlet = v[7];
    return TRUE;
}

double CPC3783_flow(const CPC_conc *c)
{
    // The default is 0.12 lpm turned into cm3/s, about 2.0.
    return c->flow_set ? c->flow : 0.12 * 16.66667;
}

// ------------------------------------------------------------------ 3781

CPC3781_kind CPC3781_parse(const char *line, CPC3781_D *d, NET_CPC_3781_Instant *in)
{
    switch (line[0]) {
    case 'D':
        if (!CPC_field_hex(line, 2, &d->status) || !CPC_field(line, 5, &d->live) || !CPC_field(line, 6, &d->count))
            return CPC3781_BAD;
        return CPC3781_COUNT;
    case 'S': {
        double v[6];
        for (int i = 1; i < 6; i++)
            if (!CPC_field(line, i, &v[i]))
                return CPC3781_BAD;
        // Scaled by a thousandth, so 120 is stored as 0.12.
        in->Q = times(v[1], 0.001);
        in->P = v[2];
        in->T_saturator = v[3];
        in->T_growth = v[4];
        in->T_optics = v[5];
        return CPC3781_HOUSEKEEPING;
    }
    case 'A':
    case 'C':
    case 'L':
        return CPC3781_OTHER;
    default:
        return CPC3781_BAD;
    }
}

// Without a configured flow this depends on the flow of an earlier S line, so the result is
// missing until one has come. With 0.12 lpm, or 2 cm3/s, 200 counts in 1 s of live time give 100
// per cm3.
double CPC3781_concentration(const CPC3781_D *d, double Q_lpm, const CPC_conc *c)
{
    if (c->flow_set)
        return CPC_concentration(d->count, d->live, c->flow);
    if (!CPC_missing(Q_lpm) && Q_lpm > 0)
        return CPC_concentration(d->count, d->live, Q_lpm * 16.66667);
    return MVC;
}

// -------------------------------------------------------------- BMI 1710

namespace {

struct BmiLabel {
    const char *label;
    double factor; // 0: an integer
};

// The order must follow the BMI_ label numbers, since the position in this table is the index used
// in BMI_line and by the client. Raw values are multiplied by the factor: 50 after "CONDP=" gives
// 20.
const BmiLabel kBmiLabels[BMI_COUNT] = {
    {"CONCN=", 1},   {"OPTCT=", 1},   {"OPTCP=", 0.5}, {"CONDT=", 1},   {"CONDP=", 1 / 2.5},
    {"SATTT=", 1},   {"SATTP=", 0.5}, {"SATBT=", 1},   {"SATBP=", 0.5}, {"SATFL=", 0.001},
    {"SATFP=", 0.5}, {"SMPFL=", 0.001}, {"INLTT=", 1}, {"ERRNM=", 0},   {"FILLC=", 0},
};

} // namespace

// Compares whole blank-separated words from their start, ignoring case, so a label inside another
// word is not found. The first match wins, and its value may be empty or cut to fit out.
BOOL BMI_extract_label(const char *line, const char *label, char *out, size_t sz)
{
    const size_t n = strlen(label);
    const char *p = line;
    while (*p) {
        p += strspn(p, kBlanks);
        size_t len = strcspn(p, kBlanks);
        if (len == 0)
            break;
        if (len >= n && strncasecmp(p, label, n) == 0) {
            size_t v = len - n;
            if (v >= sz)
                v = sz - 1;
            memcpy(out, p + n, v);
            out[v] = '\0';
            return TRUE;
        }
        p += len;
    }
    return FALSE;
}

// On FALSE the caller must discard out, because a bad integer ends the loop with the later labels
// not filled in.
BOOL BMI_parse_line(const char *line, BMI_line *out)
{
    BOOL accepted = FALSE;
    for (int i = 0; i < BMI_COUNT; i++) {
        char v[64];
        out->have[i] = BMI_extract_label(line, kBmiLabels[i].label, v, sizeof v);
        if (!out->have[i])
            continue;
        int n;
        if (kBmiLabels[i].factor == 0) {
            if (!CPC_parse_int(v, INT_MIN, &n))
                return FALSE;
            out->v[i] = (double)n;
        } else
            out->v[i] = times(UTIL_atofv(v), kBmiLabels[i].factor);
        // A fill count alone does not make a line acceptable; at least one other label has to be
        // there.
        if (i != BMI_FILL)
            accepted = TRUE;
    }
    return accepted;
}

// ----------------------------------------------------------------- pulse

BOOL PULSE_parse(const char *line, int channel, double *counts, BOOL *ignored)
{
    *ignored = FALSE;
    // A line this short is reported as ignored with success, and *counts is not set, so the caller
    // must test *ignored first.
    if (strlen(line) <= 14) {
        *ignored = TRUE;
        return TRUE;
    }
    if (!CPC_digits_only(line))
        return FALSE;
    char buf[64];
    UTIL_strncpynt(buf, line, sizeof buf);
    UTIL_strip_lead_trail_space(buf);
    char col[64];
    // Channels count from 1 and columns from 0: channel 2 of "1200 3400 5600 7800" gives 3400. A
    // channel beyond the last column fails.
    if (!word(buf, kBlanks, channel - 1, col, sizeof col))
        return FALSE;
    *counts = UTIL_atofv(col);
    return TRUE;
}

int PULSE_channel(const char *text)
{
    // Text without a leading number gives 0 from atoi and so ends up as channel 1, as do negative
    // numbers.
    int c = text ? atoi(text) : 1;
    return c <= 0 ? 1 : c;
}

// ------------------------------------------------------------------ 3703

BOOL CPC3703_parse(const char *line, double *value, double *factor)
{
    char buf[256];
    UTIL_strncpynt(buf, line, sizeof buf);
    char *u = strstr(buf, "pt/cc");
    char mark = '.';
    *factor = 1.0;
    if (u == NULL) {
        u = strstr(buf, "pt/lt");
        mark = '0';
        *factor = 0.001;
    }
    // Units at the very start leave nothing to read.
    if (u == NULL || u == buf)
        return FALSE;
    u[-1] = mark;
    *u = '\0';
    *value = UTIL_atofv(buf);
    return TRUE;
}

// Rescales a reading based on the default flow to the real one: at half the default flow the
// result doubles.
double CPC3703_concentration(double value, double factor, double flow)
{
    return CPC_missing(value) || flow <= 0 ? MVC : times(value, factor * CPC_DEFAULT_FLOW / flow);
}

// ----------------------------------------------------------- flow meters

BOOL TMF_parse(const char *line, double *T, double *P, double *Q)
{
    char f[3][64];
    // The fields come as flow, temperature and pressure, and the outputs are written only once all
    // three are found.
    for (int i = 0; i < 3; i++)
        if (!word(line, ", \t\r\n", i, f[i], sizeof f[i]))
            return FALSE;
    // The pressure is multiplied by 10 before use, so 101.325 becomes 1013.25 and the pressure
    // ratio in *Q is then 1. A missing pressure makes *Q missing as well.
    double flow = UTIL_atofv(f[0]);
    *T = UTIL_atofv(f[1]);
    *P = times(UTIL_atofv(f[2]), 10);
    *Q = times(times(flow, TMF_STD_FACTOR), times(*P, 1 / 1013.25));
    return TRUE;
}

// The result is the position in T, P, Q, and the whole name must match in any case; -1 stands for
// no such channel.
int TMF_channel(const char *chan)
{
    static const char *const names[] = {"T", "P", "Q"};
    for (int i = 0; i < 3; i++)
        if (chan && UTIL_strcasecmp(chan, names[i]) == 0)
            return i;
    return -1;
}

int VC_channel(const char *chan)
{
    if (chan == NULL)
        return -1;
    // Only the first letter counts, in either case, so a longer name that starts with it is
    // accepted as well.
    switch (toupper((unsigned char)chan[0])) {
    case 'T':
        return FM_T;
    case 'V':
        return FM_V;
    case 'Q':
        return FM_Q;
    default:
        return -1;
    }
}

BOOL VC_parse_temp(const char *line, double *T)
{
    char f0[64], f1[64];
    if (!word(line, kBlanks, 0, f0, sizeof f0))
        return FALSE;
    *T = UTIL_atofv(f0);
    // The unit is told by the second character of the second word. Without such a word the value
    // is kept as read.
    if (word(line, kBlanks, 1, f1, sizeof f1) && f1[1] == 'F' && !CPC_missing(*T))
        *T = (*T - 32) * 0.56;
    return TRUE;
}

BOOL VC_parse_velocity(const char *line, double area, double *V, double *Q)
{
    char f0[64], f1[64];
    if (!word(line, kBlanks, 0, f0, sizeof f0))
        return FALSE;
    *V = UTIL_atofv(f0);
    // 100 ft/m becomes 0.508 m/s; any other unit is left alone. With an area of 0.01 m2, the flow
    // is then 304.8 litres per minute.
    if (word(line, kBlanks, 1, f1, sizeof f1) && strcmp(f1, "ft/m") == 0)
        *V = times(*V, 0.00508);
    *Q = times(*V, area * 1000 * 60);
    return TRUE;
}

// ------------------------------------------------------------------- SEMS

BOOL SEMS_fields(const char *line, int n, double *out)
{
    char f[128];
    for (int i = 0; i < n; i++) {
        // Field 0 is skipped, so out[0] comes from field 1 and the line needs n + 1 fields.
        if (!UTIL_stringfield(line, ",", i + 1, f, sizeof f))
            return FALSE;
        out[i] = UTIL_atofv(f);
    }
    return TRUE;
}

BOOL SEMS_parse_bins(const char *line, BOOL sizes, double v[SEMS_BINS])
{
    if (!SEMS_fields(line, SEMS_BINS, v))
        return FALSE;
    // Sizes are scaled from metres to nanometres, so 5e-8 becomes 50; other bin values stay as
    // sent.
    if (sizes)
        for (int i = 0; i < SEMS_BINS; i++)
            v[i] = times(v[i], 1e9);
    return TRUE;
}

namespace {

double kelvin_to_c(double t)
{
    // Takes a value above 100 as kelvin, so 298.15 becomes 25, and leaves lower ones as Celsius.
    // The missing test keeps MVC from being shifted.
    return !CPC_missing(t) && t > 100 ? t - 273.15 : t;
}

double sems_cal(const PHYSUNITS_poly *cal, double v)
{
    // A missing value bypasses the polynomial, which would turn it into an ordinary number.
    return CPC_missing(v) ? v : PHYSUNITS_applypoly(cal, v);
}

} // namespace

BOOL SEMS_parse_info(const char *line, const PHYSUNITS_poly cal[SEMS_N_CALS], NET_SEMS_Info *in)
{
    double v[10];
    if (!SEMS_fields(line, 10, v))
        return FALSE;
    // The calibration is applied before the unit test, so the polynomial works on the value as
    // sent and its result decides whether 273.15 is subtracted.
    in->T = kelvin_to_c(sems_cal(&cal[SEMS_C_T], v[0]));
    in->rh = sems_cal(&cal[SEMS_C_RH], v[1]);
    in->P_impactor = sems_cal(&cal[SEMS_C_P_IMPACTOR], v[2]);
    // This voltage and the two CPC temperatures below have no calibration entry.
    in->HV_out = v[3];
    in->P_dma = sems_cal(&cal[SEMS_C_P_DMA], v[4]);
    in->Q_sheath = sems_cal(&cal[SEMS_C_Q_SHEATH], v[5]);
    in->Q_excess = sems_cal(&cal[SEMS_C_Q_EXCESS], v[6]);
    in->Q_mono = sems_cal(&cal[SEMS_C_Q_MONO], v[7]);
    in->T_CPC_condenser = kelvin_to_c(v[8]);
    in->T_CPC_saturator = kelvin_to_c(v[9]);
    return TRUE;
}

// ------------------------------------------------------ streamed analysers

namespace {

// A lone whole number not below 0.
BOOL lone_count(const char *field)
{
    if (!*field)
        return FALSE;
    // Compares characters directly, so a sign, a point or an exponent rules the field out.
    for (const char *p = field; *p; p++)
        if (*p < '0' || *p > '9')
            return FALSE;
    return TRUE;
}

} // namespace

BOOL TDL_parse(const char *line, double v[3], BOOL *lone)
{
    while (*line == ' ' || *line == '\t')
        line++;
    char f[3][64];
    int n = 0;
    // The bound is tested first, so f[n] is not touched for n = 3; the loop ends at the first
    // absent or empty field.
    while (n < 3 && UTIL_stringfield_consec(line, " \t\r\n", n, f[n], sizeof f[n]) && f[n][0])
        n++;
    *lone = n == 1 && lone_count(f[0]);
    // A lone count is a success without values: v is left unset, so callers look at *lone first.
    if (*lone)
        return TRUE;
    if (n < 3)
        return FALSE;
    // The order is reversed: "1 2 3" gives v = {3, 2, 1}.
    v[0] = UTIL_atofv(f[2]);
    v[1] = UTIL_atofv(f[1]);
    v[2] = UTIL_atofv(f[0]);
    return TRUE;
}

BOOL HYGRO_parse(const char *line, BOOL *alarm, BOOL *cycle, double v[3])
{
    const char *text = line;
    *alarm = FALSE;
    if (const char *a = strstr(line, "ALARM")) {
        *alarm = TRUE;
        // The search and the fields below start after the alarm word, so that it does not count as
        // a field itself.
        text = a + strlen("ALARM");
    }
    *cycle = strstr(text, "ABC CYCLE") != NULL;
    // During a cycle v is not filled, although the result is TRUE.
    if (*cycle)
        return TRUE;
    char f[3][64];
    const int idx[3] = {4, 2, 6}; // T, Td, RH
    for (int i = 0; i < 3; i++)
        if (!UTIL_stringfield_consec(text, " \t", idx[i], f[i], sizeof f[i]))
            return FALSE;
    for (int i = 0; i < 3; i++)
        v[i] = UTIL_atofv(f[i]);
    return TRUE;
}

BOOL ECOC_parse(const char *line, NET_ECOC_Report *r)
{
    double v[10];
    // The first four fields are passed over, so v[0] to v[9] come from fields 4 to 13. The report
    // is filled only when all ten are there.
    for (int i = 0; i < 10; i++) {
        char f[64];
        if (!UTIL_stringfield(line, ",", 4 + i, f, sizeof f))
            return FALSE;
        v[i] = UTIL_atofv(f);
    }
    r->X1 = v[0];
    r->X2 = v[1];
    r->cal_pk_area = v[2];
    r->Qt = times(v[3], 1.0 / 1000);
    r->laser_final = v[4];
    r->T1 = v[5];
    // From mmHg to hPa: 760 becomes 1013.25.
    r->P = times(v[6], 1.3332236842105263);
    r->cooler_temp = v[7];
    r->V = v[8];
    // Tenths of a kelvin to Celsius, so 2981.5 becomes 25.
    r->T2 = CPC_missing(v[9]) ? MVC : v[9] * 0.1 - 273.15;
    return TRUE;
}
