// The one- and three-wavelength PSAP displays and their filter-change
// command.
#include <cstring>

#include "absorb_kinds.h"
#include "frame.h"
#include "generated/msg_list.h"

namespace {

// Describes two displays as data tables for the shared CPC code and gives them one common
// filter-change command. The menu button reads the latest filter status for its label, and once
// the password is granted the status is read again to decide: start at once, or ask before
// stopping. The answer reaches stop_yes through a small record with the uid and the message type,
// not a pointer to the display. The two displays differ in row tables, start values and message
// types, while status marks, button and command logic are shared.
struct StopRef {
    DWORD uid;
    NETMSG_type set;
};

// Builds the one-wavelength record for both instruments. The assertion checks that the sizes
// agree, not the layouts, so the flag must stay the first field in both types.
void send_set(DISPLAY_inst_head *h, NETMSG_type set, BOOL changing)
{
    // Both set commands carry a single BOOL.
    static_assert(sizeof(NET_PSAP_FilterStatus) == sizeof(NET_PSAP3_FilterStatus));
    NET_PSAP_FilterStatus fs = {changing};
    DISPLAY_inst_send(h, set, &fs, sizeof fs);
}

void stop_yes(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    const StopRef *ref = (const StopRef *)w_data;
    // The display may have closed while the question was open; then the lookup gives null and
    // nothing is sent.
    if (DISPLAY_inst_head *h = DISPLAY_inst_by_uid(ref->uid))
        send_set(h, ref->set, FALSE);
}

// Reads the flag from an untyped record, which lets both displays share the code. It takes the
// first bytes at status_off, so changing_filter has to stay at the start of either status type.
BOOL changing_of(const void *prv, size_t status_off)
{
    BOOL c;
    memcpy(&c, (const char *)prv + status_off, sizeof c);
    return c;
}

} // namespace

// Writes at most one mark and returns the count. Lost communication comes first, since a filter
// status received earlier may no longer hold; 0 leaves row 12 empty. The data tables end at row
// 11, so the mark covers no value.
int PSAP_status_marks(BOOL have_comms, BOOL changing_filter, CPC_mark *out)
{
    if (!have_comms) {
        out[0] = {12, -1, "NO COMMS", CPC_LOOK_BLINK, false, 0};
        return 1;
    }
    if (changing_filter) {
        out[0] = {12, 1, "Changing filter...", CPC_LOOK_NORMAL, false, 0};
        return 1;
    }
    return 0;
}

// The label is chosen when the menu is built and is not what decides the action;
// PSAP_filter_granted looks at the status again.
void PSAP_filter_button(CURSDIALOG_type *dlg, const void *prv, DWORD uid, int row, size_t status_off,
                        DISPLAY_gated_cb granted)
{
    DISPLAY_inst_add_gated_button(dlg, row, '2',
                                  changing_of(prv, status_off) ? "2 Stop filter change" : "2 Start filter change",
                                  uid, granted);
}

// Starts a change directly but asks before ending one. If a change begins while the password is
// being typed, a button labelled "2 Start filter change" therefore leads to the question instead
// of a second start. The offset is applied to h itself, which works only while the head opens the
// private record.
void PSAP_filter_granted(DISPLAY_inst_head *h, DWORD uid, size_t status_off, NETMSG_type set)
{
    // The latest status as the client sent it: the console never sets it.
    if (!changing_of(h, status_off)) {
        send_set(h, set, TRUE);
        return;
    }
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(),
                                             "Have you pressed 'RESET Transmitance'?", 0, &uid, sizeof uid, NULL, NULL);
    if (!dlg)
        return;
    // A local that ends with this call, so it is passed with its size and not with size 0, which
    // would leave the dialog using the original.
    StopRef ref = {uid, set};
    CURSDIALOG_add_button(dlg, 1, 1, 18, CURSDIALOG_BUTTON_SIDE, 0, "Yes", stop_yes, &ref, sizeof ref, NULL);
    // "No" takes the focus below, so ending the filter change needs a deliberate move to "Yes".
    CURSDIALOG_widget *no = CURSDIALOG_add_button(dlg, 19, 1, 18, CURSDIALOG_BUTTON_SIDE, 0, "No",
                                                  CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    if (no)
        CURSDIALOG_force_widget_focus(dlg, no);
}

namespace {

// ---- psap

#define AT(f) offsetof(PSAP_prv_data, instant.f)
// Offsets count from the private record, not from a reading, because this kind has no function to
// choose a reading set.
const CPC_row psap_rows[] = {
    {1, 1, "Bap (1/Mm):    *~3.1f", CPC_E6, AT(bap), 0},
    {2, 1, "Flow (slpm):    *~2.2f", CPC_DBL, AT(Q_slpm), 0},
    {3, 1, "Transmittance:  *~2.3f", CPC_DBL, AT(tr), 0},
    {4, 1, "Tr correction:  *~2.3f", CPC_DBL, AT(trc), 0},
    {5, 1, "I Sample:    %10d", CPC_INT, AT(I_sample), 0},
    {6, 1, "I Reference: %10d", CPC_INT, AT(I_reference), 0},
    {7, 1, "I sam rsd:       *~1.6f", CPC_DBL, AT(smoothed_I_sam_rsd), 0},
    {8, 1, "I ref rsd:       *~1.6f", CPC_DBL, AT(smoothed_I_ref_rsd), 0},
    {9, 1, "I Normalized:   *~2.5f", CPC_DBL, AT(I), 0},
    {10, 1, "dI:             *~2.5f", CPC_DBL, AT(dI), 0},
    {11, 1, "Bap(I) (1/Mm): *~3.2f", CPC_E6, AT(bap_I), 0},
};
#undef AT

// The instant record is filled in two ranges around I_sample and I_reference. Those are integers
// printed with %10d, so they keep the 0 from memset while the values on either side become
// missing.
void psap_initial(void *p)
{
    PSAP_prv_data *d = (PSAP_prv_data *)p;
    memset(&d->avg, 0, sizeof d->avg);
    memset(&d->instant, 0, sizeof d->instant);
    memset(&d->status, 0, sizeof d->status);
    memset(&d->filter_status, 0, sizeof d->filter_status);
    CPC_set_missing(&d->avg.bapG, &d->avg + 1);
    CPC_set_missing(&d->instant.bap, &d->instant.I_sample);
    CPC_set_missing(&d->instant.I, &d->instant + 1);
    // The times use -1 as their empty value, and this has to stay after the fills.
    d->avg.start_time = -1;
    d->instant.start_time = -1;
}

int psap_status(const void *prv, CPC_mark *out)
{
    const PSAP_prv_data *d = (const PSAP_prv_data *)prv;
    return PSAP_status_marks(d->status.have_comms, d->filter_status.changing_filter, out);
}

void psap_granted(void *prv, DWORD uid, const void *)
{
    DISPLAY_inst_head *h = (DISPLAY_inst_head *)prv;
    PSAP_filter_granted(h, uid, offsetof(PSAP_prv_data, filter_status), MSG_PSAP_SETFILTERSATUS);
}

void psap_menu(CURSDIALOG_type *dlg, void *prv, DWORD uid, int row)
{
    PSAP_filter_button(dlg, prv, uid, row, offsetof(PSAP_prv_data, filter_status), psap_granted);
}

// ---- psap3

#define AT(f, i) offsetof(PSAP3_prv_data, instant.f[i])
// Expands to four table entries: the label at column 1 and array elements 0, 1 and 2 at columns
// 18, 31 and 46, under the Blue, Green and Red heads. A new column position has to be changed in
// the heads as well.
#define ROW3(row, label, fmt, value, f)                                                                         \
    {row, 1, label, CPC_TEXT, 0, 0}, {row, 18, fmt, value, AT(f, 0), 0}, {row, 31, fmt, value, AT(f, 1), 0}, \
        {row, 46, fmt, value, AT(f, 2), 0}
const CPC_row psap3_rows[] = {
    {1, 18, " Blue", CPC_TEXT, 0, 0},
    {1, 31, "Green", CPC_TEXT, 0, 0},
    {1, 46, "  Red", CPC_TEXT, 0, 0},
    ROW3(2, "Bap (1/Mm):", "*~4.2f", CPC_E6, bap),
    ROW3(3, "Bap(I) (1/Mm):", "*~4.2f", CPC_E6, bap_I),
    ROW3(4, "Transmittance:", "   *~1.3f", CPC_DBL, tr),
    ROW3(5, "I_sample:", " *~10.0f", CPC_DBL, I_sample),
    ROW3(6, "I_reference:", " *~10.0f", CPC_DBL, I_reference),
    ROW3(7, "I_sam rsd:", "   *~1.6f", CPC_DBL, I_sam_rsd),
    ROW3(8, "I_ref rsd:", "   *~1.6f", CPC_DBL, I_ref_rsd),
    ROW3(9, "I_normalized:", "  *~2.6f", CPC_DBL, I),
    ROW3(10, "dI:", "  *~2.6f", CPC_DBL, dI),
    {11, 1, "Flow (slpm):", CPC_TEXT, 0, 0},
    {11, 18, "  *~2.2f", CPC_DBL, offsetof(PSAP3_prv_data, instant.Q), 0},
};
#undef ROW3
#undef AT

// Fills both records in one go, unlike psap_initial: here the intensities are shown as doubles and
// can hold the missing value. The times are reset afterwards because the ranges include them.
void psap3_initial(void *p)
{
    PSAP3_prv_data *d = (PSAP3_prv_data *)p;
    memset(&d->status, 0, sizeof d->status);
    memset(&d->filter_status, 0, sizeof d->filter_status);
    CPC_set_missing(&d->avg, &d->avg + 1);
    CPC_set_missing(&d->instant, &d->instant + 1);
    d->avg.start_time = -1;
    d->instant.start_time = -1;
}

int psap3_status(const void *prv, CPC_mark *out)
{
    const PSAP3_prv_data *d = (const PSAP3_prv_data *)prv;
    return PSAP_status_marks(d->status.have_comms, d->filter_status.changing_filter, out);
}

// Passes on this display's own offset and message type; mixing them with the one-wavelength pair
// would read or command the wrong record.
void psap3_granted(void *prv, DWORD uid, const void *)
{
    DISPLAY_inst_head *h = (DISPLAY_inst_head *)prv;
    PSAP_filter_granted(h, uid, offsetof(PSAP3_prv_data, filter_status), MSG_PSAP3_SETFILTERSATUS);
}

void psap3_menu(CURSDIALOG_type *dlg, void *prv, DWORD uid, int row)
{
    PSAP_filter_button(dlg, prv, uid, row, offsetof(PSAP3_prv_data, filter_status), psap3_granted);
}

} // namespace

// The NULL and 0 stand where a kind with several reading sets gives its chooser and mode offset.
// The last entry routes the filter status message into the record that the marks and the menu
// read.
const CPC_kind PSAP_kind = {28, 14,
                            CPC_KIND_RECORDS(PSAP_prv_data, NET_PSAP_Avg, NET_PSAP_Instant, NET_PSAP_Status, MSG_PSAP),
                            psap_initial, psap_rows, sizeof psap_rows / sizeof psap_rows[0], psap_status, NULL, 0,
                            psap_menu,
                            {{MSG_PSAP_FILTERSTATUS, offsetof(PSAP_prv_data, filter_status),
                              sizeof(NET_PSAP_FilterStatus)}}};

const CPC_kind PSAP3_kind = {58, 14,
                             CPC_KIND_RECORDS(PSAP3_prv_data, NET_PSAP3_Avg, NET_PSAP3_Instant, NET_PSAP3_Status,
                                              MSG_PSAP3),
                             psap3_initial, psap3_rows, sizeof psap3_rows / sizeof psap3_rows[0], psap3_status, NULL,
                             0, psap3_menu,
                             {{MSG_PSAP3_FILTERSTATUS, offsetof(PSAP3_prv_data, filter_status),
                               sizeof(NET_PSAP3_FilterStatus)}}};

CPC_DISPLAY(PSAP_, PSAP_prv_data, PSAP_kind, DDCL_psap)
CPC_DISPLAY(PSAP3_, PSAP3_prv_data, PSAP3_kind, DDCL_psap3)
