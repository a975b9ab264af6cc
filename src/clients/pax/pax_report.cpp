/*
 * Turns a comma-separated report line into a reading and detects when a zero mode has ended.
 * PAX_parse fills a PAX_report by field position, and the caller passes that to PAX_zero_check,
 * which compares its mode with the one before. The memory between reports lives in the caller's
 * PAX_zero_state, so the reports must be passed in order and without gaps. PAX_values gives loops
 * over a reading a fixed order.
 */
#include "pax_report.h"

#include <cstdlib>

#include "util.h"

double NET_PAX_Reading::*const PAX_values[PAX_N_VALUES] = {
    &NET_PAX_Reading::ba,          &NET_PAX_Reading::baNoise,    &NET_PAX_Reading::baPhase,
    &NET_PAX_Reading::bs,          &NET_PAX_Reading::p,          &NET_PAX_Reading::pInlet,
    &NET_PAX_Reading::pVacuum,     &NET_PAX_Reading::tSample,    &NET_PAX_Reading::tLaser,
    &NET_PAX_Reading::v33,         &NET_PAX_Reading::v5,         &NET_PAX_Reading::v12,
    &NET_PAX_Reading::vM5,         &NET_PAX_Reading::vP5,        &NET_PAX_Reading::aLaser,
    &NET_PAX_Reading::aPhotoDiode, &NET_PAX_Reading::pLaser,     &NET_PAX_Reading::laserPhase,
    &NET_PAX_Reading::micPressure, &NET_PAX_Reading::qFactor,    &NET_PAX_Reading::rh,
    &NET_PAX_Reading::frequency,   &NET_PAX_Reading::iMic,       &NET_PAX_Reading::iScat,
};

namespace {

BOOL field(const char *line, int i, char *f)
{
    // The size is fixed, so f must have room for 64 bytes.
    return UTIL_stringfield_consec(line, ",", i, f, 64);
}

BOOL number(const char *line, int i, double *v)
{
    char f[64];
    if (!field(line, i, f))
        return FALSE;
    *v = UTIL_atofv(f);
    return TRUE;
}

// Old minus new, so a zero that falls from 2.0 to 1.5 gives 0.5. A missing value on either side
// makes the shift missing.
double shift(double before, double now)
{
    return before == MVC || now == MVC ? MVC : before - now;
}

} // namespace

// Values are stored while the line is read, so after FALSE the report may be partly filled and
// must not be used.
BOOL PAX_parse(const char *line, PAX_report *r)
{
    NET_PAX_Reading &in = r->in;
    const struct {
        int index;
        double *v;
    } fields[] = {
        {6, &in.bs},          {7, &in.iScat},        {8, &in.ba},         {9, &in.baPhase},     {10, &in.baNoise},
        {11, &in.pLaser},     {12, &in.laserPhase},  {13, &in.qFactor},   {14, &in.micPressure}, {15, &in.frequency},
        {16, &r->zero_bs},    {17, &in.iMic},        {18, &r->zero_ba},   {19, &r->zero_baPhase}, {23, &in.rh},
        {24, &in.tSample},    {35, &in.vP5},         {36, &in.v33},       {38, &in.v5},         {42, &in.aPhotoDiode},
        {43, &in.aLaser},     {44, &in.tLaser},      {45, &in.vM5},       {46, &in.p},          {47, &in.pInlet},
        {48, &in.pVacuum},    {49, &in.v12},
    };
    for (const auto &f : fields)
        if (!number(line, f.index, f.v))
            return FALSE;
    char f[64];
    // Mode and countdown must read as integers. Field 52 is the highest one used, so a line cut
    // short before it is rejected.
    if (!field(line, 51, f) || !UTIL_read_int(f, &r->mode) || !field(line, 52, f) ||
        !UTIL_read_int(f, &r->countdown))
        return FALSE;
    return TRUE;
}

WORD PAX_mode_flag(int mode)
{
    // Modes 1 and 3 share the zero flag, though only leaving mode 1 ends a zero in PAX_zero_check.
    return mode == 1 || mode == 3 ? PAX_FLAG_ZERO : mode == 2 ? PAX_FLAG_FLUSH : 0;
}

BOOL PAX_zero_check(PAX_zero_state *s, const PAX_report &r, FTIME now, NET_PAX_Zero *z)
{
    // Modes 1, 1, 0 end the zero at the third report, which supplies the results. z is left alone
    // otherwise.
    BOOL ended = s->last_mode == 1 && r.mode != 1;
    if (ended) {
        z->start_time = now;
        z->ba = r.zero_ba;
        z->bs = r.zero_bs;
        z->baPhase = r.zero_baPhase;
        // The shifts need the previous zero, so they come before s is overwritten.
        z->baShift = shift(s->ba, r.zero_ba);
        z->bsShift = shift(s->bs, r.zero_bs);
        s->ba = r.zero_ba;
        s->bs = r.zero_bs;
        s->baPhase = r.zero_baPhase;
    }
    s->last_mode = r.mode;
    return ended;
}
