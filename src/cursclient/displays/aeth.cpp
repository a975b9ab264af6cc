// The AE33 and AE31 aethalometer displays: one column per channel, in the
// order of the shown record's wavelengths, worked out at every frame.
#include <cstring>

#include "absorb_kinds.h"
#include "generated/msg_list.h"

// Lays out the frames of two seven-channel instruments as lists of cells, each with a position, a
// format and an offset into a record. The channels functions sort the shown record's wavelengths
// with AETH_channel_order and build all their rows from that one order, so a column stays with one
// channel from top to bottom. For the AE33 the mode in am picks one of three readings, and the
// cell base, the channel order and the status flags all go through ae33_shown to stay in step.
void AETH_channel_order(const double wl[7], int order[7])
{
    bool placed[7] = {};
    // Selection sort: each pass places the best channel still left. Wavelengths of 880, missing,
    // 370, missing, 520, 590, 660 give the order 2, 4, 5, 6, 0, 3, 1.
    for (int k = 0; k < 7; k++) {
        int best = -1;
        for (int c = 0; c < 7; c++) {
            if (placed[c])
                continue;
            if (best < 0) {
                best = c;
                continue;
            }
            // MVC is a marker and not a wavelength, so validity is settled first and the two
            // values are compared only when both are real.
            const bool vb = !IS_MVC(wl[best]), vc = !IS_MVC(wl[c]);
            if (vc && (!vb || wl[c] < wl[best]))
                best = c;
            else if (!vc && !vb)
                best = c; // among the missing ones the highest channel first
        }
        placed[best] = true;
        order[k] = best;
    }
}

namespace {

// One row of seven cells: the label at column 1, channel order[k] at
// column 16 + 8k.
int channel_row(CPC_row *out, const int order[7], int row, const char *label, const char *fmt, size_t off)
{
    out[0] = {row, 1, label, CPC_TEXT, 0, 0};
    // The order goes into the offset, not the column: with order[0] equal to 6, the cell at column
    // 16 reads the double 48 bytes past off. The last cell starts at column 64.
    for (int k = 0; k < 7; k++)
        out[1 + k] = {row, 16 + 8 * k, fmt, CPC_DBL, off + (size_t)order[k] * sizeof(double), 0};
    return 8;
}

// ---- ae33

const NET_AE33_Reading *ae33_shown(const AE33_prv_data *d)
{
    // The default also catches a mode outside the enum, so callers get a reading in every case and
    // need no null check.
    switch (d->am) {
    case AE33_AM_RUNNING_AVG:
        return &d->instant.ra;
    case AE33_AM_AVG:
        return &d->avg;
    default:
        return &d->instant.in;
    }
}

const void *ae33_base(const void *prv)
{
    return ae33_shown((const AE33_prv_data *)prv);
}

#define AT(f) offsetof(NET_AE33_Reading, f)
// These offsets count from the start of a reading and not of the private data, because ae33_base
// hands over the reading. The same cells therefore serve all three modes.
const CPC_row ae33_rows[] = {
    {9, 1, "Q1:", CPC_TEXT, 0, 0},     {9, 24, "  Q2:", CPC_TEXT, 0, 0},   {9, 16, "  *~2.2f", CPC_DBL, AT(Q1), 0},
    {9, 32, "  *~2.2f", CPC_DBL, AT(Q2), 0}, {10, 1, "T con:", CPC_TEXT, 0, 0}, {10, 24, "  T pwr:", CPC_TEXT, 0, 0},
    {10, 16, " *~2.2f", CPC_DBL, AT(T1), 0}, {10, 32, " *~2.2f", CPC_DBL, AT(T2), 0},
};

int ae33_channels(const void *prv, CPC_row *out, int max)
{
    // Eight rows of eight cells need 64 places. channel_row does not check for room, so a new row
    // here has to raise this limit too.
    if (max < 64)
        return 0;
    int order[7];
    AETH_channel_order(ae33_shown((const AE33_prv_data *)prv)->wavelengths, order);
    int n = 0;
    n += channel_row(out + n, order, 1, "Chan (nm):", " *~3.0f", AT(wavelengths));
    n += channel_row(out + n, order, 2, "Conc (ug/m3):", "*~4.1f", AT(X));
    n += channel_row(out + n, order, 3, "Conc1 (ug/m3):", "*~4.1f", AT(X1));
    n += channel_row(out + n, order, 4, "Conc2 (ug/m3):", "*~4.1f", AT(X2));
    n += channel_row(out + n, order, 5, "Factor:", "*~1.4f", AT(K));
    n += channel_row(out + n, order, 6, "Ref:", "*~7.0f", AT(If));
    n += channel_row(out + n, order, 7, "S1:", "*~7.0f", AT(I1p));
    n += channel_row(out + n, order, 8, "S2:", "*~7.0f", AT(I2p));
    return n;
}
#undef AT

int ae33_status(const void *prv, CPC_mark *out)
{
    const AE33_prv_data *d = (const AE33_prv_data *)prv;
    // ae33_initial zeroes the status, so this mark is also drawn until a status message reports
    // communication.
    if (!d->status.have_comms) {
        out[0] = {11, -1, "NO COMMS", CPC_LOOK_BLINK, false, 0};
        return 1;
    }
    // The time error is the instant's, whatever record is shown.
    out[0] = {11, 1, "Status: %04X  Time Error: *~8.0f", CPC_LOOK_NORMAL, true, ae33_shown(d)->flags, 0, 0, true,
              d->instant.S};
    return 1;
}

void missing_reading(NET_AE33_Reading *r)
{
    memset(r, 0, sizeof *r);
    // The range stops at flags, which keep the zero from the memset. start_time lies inside it, so
    // its -1 has to be set afterwards.
    CPC_set_missing(&r->start_time, &r->flags);
    r->start_time = -1;
}

void ae33_initial(void *p)
{
    AE33_prv_data *d = (AE33_prv_data *)p;
    missing_reading(&d->avg);
    // The whole instant is cleared before its two readings are marked; the other way round their
    // missing values would become zeros.
    memset(&d->instant, 0, sizeof d->instant);
    missing_reading(&d->instant.in);
    missing_reading(&d->instant.ra);
    d->instant.start_time = -1;
    d->instant.S = MVC;
    memset(&d->status, 0, sizeof d->status);
    d->am = AE33_AM_INSTANT;
}

// The button names the mode it selects: the next one.
const char *ae33_label(int mode)
{
    switch (mode) {
    case AE33_AM_INSTANT:
        return "A Display running average";
    case AE33_AM_RUNNING_AVG:
        return "A Display last average";
    default:
        return "A Display instantanous";
    }
}

void ae33_menu(CURSDIALOG_type *dlg, void *prv, DWORD uid, int row)
{
    // AE33_kind names the same offset, key and label function again, so a change to one of them
    // has to be made in both places.
    CPC_mode_button(dlg, prv, uid, row, offsetof(AE33_prv_data, am), 'A', ae33_label);
}

// ---- aethalometer (AE31)

#define AT(f) offsetof(AETHALOMETER_prv_data, rep.f)
// Here AT includes the place of rep within the private data, since this kind has no base function
// to move the starting point.
const CPC_row ae31_rows[] = {
    {8, 1, "Fraction:", CPC_TEXT, 0, 0},
    {8, 24, "  Flow:", CPC_TEXT, 0, 0},
    {8, 16, " *~2.2f", CPC_DBL, AT(fraction), 0},
    {8, 32, " *~2.2f", CPC_DBL, AT(Q), 0},
};

int ae31_channels(const void *prv, CPC_row *out, int max)
{
    // Seven rows of eight cells, written without further checks.
    if (max < 56)
        return 0;
    int order[7];
    AETH_channel_order(((const AETHALOMETER_prv_data *)prv)->rep.wavelengths, order);
    int n = 0;
    n += channel_row(out + n, order, 1, "Chan (nm):", "  *~3.0f", AT(wavelengths));
    n += channel_row(out + n, order, 2, "Conc (ng/m3):", "*~5.0f", AT(conc));
    n += channel_row(out + n, order, 3, "SZ:", " *~2.4f", AT(sz));
    n += channel_row(out + n, order, 4, "SB:", " *~2.4f", AT(sb));
    n += channel_row(out + n, order, 5, "RZ:", " *~2.4f", AT(rz));
    n += channel_row(out + n, order, 6, "RB:", " *~2.4f", AT(rb));
    n += channel_row(out + n, order, 7, "Atten:", " *~2.3f", AT(attn));
    return n;
}
#undef AT

int ae31_status(const void *prv, CPC_mark *out)
{
    return CPC_status_nocomms_flags(((const AETHALOMETER_prv_data *)prv)->status.have_comms, NULL, 9, out);
}

void ae31_initial(void *p)
{
    AETHALOMETER_prv_data *d = (AETHALOMETER_prv_data *)p;
    // The fill covers the whole report, start_time included, so the -1 must come after it.
    CPC_set_missing(&d->rep, &d->rep + 1);
    d->rep.start_time = -1;
    memset(&d->status, 0, sizeof d->status);
}

} // namespace

const CPC_kind AE33_kind = {75, 13,
                            CPC_KIND_RECORDS(AE33_prv_data, NET_AE33_Reading, NET_AE33_Instant, NET_AE33_Status,
                                             MSG_AE33),
                            ae33_initial, ae33_rows, sizeof ae33_rows / sizeof ae33_rows[0], ae33_status, ae33_base,
                            offsetof(AE33_prv_data, am), ae33_menu, {}, 0, ae33_channels, 'A', ae33_label};

// One report message: it goes in the instant's place, and offsets count
// from the private data.
const CPC_kind AETHALOMETER_kind = {75, 11,
                                    (NETMSG_type)0, MSG_AETHALOMETER_REPORT, MSG_AETHALOMETER_STATUS, 0, 0,
                                    offsetof(AETHALOMETER_prv_data, rep), sizeof(NET_AETHALOMETER_Report),
                                    offsetof(AETHALOMETER_prv_data, status), sizeof(NET_AETHALOMETER_Status),
                                    ae31_initial, ae31_rows, sizeof ae31_rows / sizeof ae31_rows[0], ae31_status, NULL,
                                    0, NULL, {}, 0, ae31_channels};

CPC_DISPLAY(AE33_, AE33_prv_data, AE33_kind, DDCL_ae33)
CPC_DISPLAY(AETHALOMETER_, AETHALOMETER_prv_data, AETHALOMETER_kind, DDCL_aethalometer)
