/*
 * Draws a three-colour photometer display in seven views and sends the filter, white-filter, spot
 * and flow commands of its menu. Incoming payloads replace the matching struct in the private
 * data, and the next update draws from that data through an emit callback, so the rendering itself
 * does not depend on a window. The display mode indexes one table with the window size, title,
 * value label and number format of the view. Dialog callbacks carry the display's uid and look the
 * display up again, because it may have closed in the meantime.
 */
#include "velk3w.h"

#include <cstdio>
#include <cstring>

#include "displays.h"
#include "frame.h"
#include "generated/msg_list.h"

namespace {

// The layout of one mode. A NULL title marks the standard view, which draws its own labels and
// formats; next_label is the menu text that leads on to the following mode.
struct ModeDef {
    int cols, rows;
    const char *title, *label, *fmt;
    const char *next_label;
};

// Indexed by VELK3W_DISPLAY_MODE, so the rows must keep the order of that enum, and each
// next_label must name the row after it, the last one wrapping to the standard view. The 15-row
// raw views hold ten value rows (3 to 12) with the status line at 13; the 13-row views hold eight
// (3 to 10) with the status line at 11.
const ModeDef kModes[VELK3W_DM_COUNT] = {
    {52, 15, NULL, NULL, NULL, "D Display intensities"},
    {60, 15, "Raw Intensities", "I", "*~10.0f", "D Display intensity RSD"},
    {60, 15, "Raw Intensity RSD", "Ig", "*~2.7f", "D Display normalized intensities"},
    {52, 13, "Normalized Intensities", "In", "*~2.7f", "D Display normalized intensity RSD"},
    {52, 13, "Normalized Intensity RSD", "Ing", "*~2.7f", "D Display white filter ratio"},
    {52, 13, "Intensity White Filter Ratio", "Irw", "*~2.7f", "D Display filter start ratio"},
    {52, 13, "Intensity Filter Start Ratio", "Irz", "*~2.7f", "D Standard display"},
};

// Makes any stored mode a valid index into kModes; a value outside 0 to VELK3W_DM_COUNT - 1
// becomes the standard view.
int mode_of(int m)
{
    return m >= 0 && m < VELK3W_DM_COUNT ? m : VELK3W_DM_DEFAULT;
}

// Bundles the output callback with the format buffer. The buffer is reused for the next value, so
// emit must draw or copy the text before it returns.
struct Out {
    SFMT_buffer *bf;
    CPC_emit emit;
    void *param;
    void text(int row, int col, const char *t) { emit(param, row, col, t, CPC_LOOK_NORMAL); }
    void num(int row, int col, const char *fmt, double v)
    {
        SFMT_altprintf(bf, fmt, v);
        text(row, col, SFMT_get_buffer(bf));
    }
};

// Scales from 1/m to 1/Mm: 1.25e-5 becomes 12.5. A missing value is passed on unscaled, since the
// product would no longer be recognised as missing.
double e6(double v)
{
    return IS_MVC(v) ? MVC : v * 1e6;
}

void standard(const VELK3W_prv_data *d, Out &o)
{
    const NET_VELK3W_Instant &in = d->instant;
    static const int cols[3] = {15, 27, 39};
    o.text(1, 15, "   Blue");
    o.text(1, 27, "  Green");
    o.text(1, 39, "    Red");
    const char *labels[] = {"Bap (1/Mm,1Hz):", "Bap (1/Mm,avg):", "Transmittance:", "I reference:", "I sample:",
                            "I norm RSD:"};
    // Row r of the table goes to window row 2 + r; the cases write that row as a number, so a new
    // label in the middle means renumbering the cases and the rows below.
    for (int r = 0; r < 6; r++) {
        // The label first: a value field may begin on its last character.
        o.text(2 + r, 1, labels[r]);
        for (int c = 0; c < 3; c++) {
            switch (r) {
            case 0:
                o.num(2, cols[c], "*~4.2f", e6(in.bap[c]));
                break;
            case 1:
                o.num(3, cols[c], "*~4.2f", e6(d->avg.bap[c]));
                break;
            case 2:
                o.num(4, cols[c], "*~4.7f", in.tr[c]);
                break;
            case 3:
                o.num(5, cols[c], "   *~-9.0f", in.Iref[c]);
                break;
            case 4:
                o.num(6, cols[c], "   *~-9.0f", in.Isam[c]);
                break;
            default:
                o.num(7, cols[c], "*~4.7f", in.Inormrsd[c]);
                break;
            }
        }
    }
    o.text(8, 1, "Flow (slpm):");
    o.num(8, 15, "*~4.2f", in.Q);
    o.text(8, 27, "   Volts:");
    o.num(8, 39, "*~4.4f", in.VQ);
    o.text(9, 1, "T (C):");
    o.num(9, 15, "*~4.2f", in.T);
    o.text(10, 1, "Tcase (C):");
    o.num(10, 15, "*~4.2f", in.T_case);
    o.text(11, 1, "Spot:");
    SFMT_altprintf(o.bf, "%4d", (int)in.spot_index);
    o.text(11, 15, SFMT_get_buffer(o.bf));
    o.text(12, 1, "Flags:");
    // Four hex digits; the bit that raises the filter or LED error in VELK3W_status_marks shows
    // here as 0100.
    SFMT_altprintf(o.bf, "%04X", (unsigned)in.flags);
    o.text(12, 15, SFMT_get_buffer(o.bf));
}

// Rows of a set or spot mode: label text and the values of one set.
void intensities(const VELK3W_prv_data *d, int mode, Out &o)
{
    const NET_VELK3W_Instant &in = d->instant;
    const ModeDef &m = kModes[mode];
    char label[32];
    // The two raw views show ten sets in four channels, dark included. The views further down show
    // eight spots in three colours and have no reference rows.
    if (mode == VELK3W_DM_I || mode == VELK3W_DM_Ig) {
        const double *v[4];
        if (mode == VELK3W_DM_I) {
            v[0] = in.in.IB, v[1] = in.in.IG, v[2] = in.in.IR, v[3] = in.in.ID;
        } else {
            v[0] = in.IgB, v[1] = in.IgG, v[2] = in.IgR, v[3] = in.IgD;
        }
        const char *heads[] = {"      Blue", "     Green", "       Red", "      Dark"};
        // Columns 13, 25, 37 and 49. The headings are 10 characters wide, so the last one ends at
        // column 58, just inside the border of the 60-column window.
        for (int c = 0; c < 4; c++)
            o.text(2, 13 + 12 * c, heads[c]);
        for (int r = 0; r < 10; r++) {
            // The arrays hold the even reference at 0, spots 1 to 8 at 1 to 8 and the odd
            // reference at 9, while the odd reference is drawn first. So row 0 reads set 9, row 1
            // reads set 0, row 2 reads set 1 (spot 1) and row 9 reads set 8 (spot 8).
            int set = r == 0 ? 9 : r == 1 ? 0 : r - 1;
            if (r == 0)
                snprintf(label, sizeof label, "%s odd ref:", m.label);
            else if (r == 1)
                snprintf(label, sizeof label, "%s even ref:", m.label);
            else
                snprintf(label, sizeof label, "%s spot %d:", m.label, r - 1);
            o.text(3 + r, 1, label);
            for (int c = 0; c < 4; c++)
                o.num(3 + r, 13 + 12 * c, m.fmt, v[c][set]);
        }
        return;
    }
    const double *v[3];
    switch (mode) {
    case VELK3W_DM_In:
        v[0] = in.in.InB, v[1] = in.in.InG, v[2] = in.in.InR;
        break;
    case VELK3W_DM_Ing:
        v[0] = in.IngB, v[1] = in.IngG, v[2] = in.IngR;
        break;
    case VELK3W_DM_Irw:
        v[0] = in.IrwB, v[1] = in.IrwG, v[2] = in.IrwR;
        break;
    // Only VELK3W_DM_Irz arrives here: VELK3W_render sends the standard mode elsewhere, and the
    // raw modes have returned above.
    default:
        v[0] = in.IrzB, v[1] = in.IrzG, v[2] = in.IrzR;
        break;
    }
    const char *heads[] = {" Blue", " Green", " Red"};
    for (int c = 0; c < 3; c++)
        o.text(2, 15 + 13 * c, heads[c]);
    for (int s = 0; s < 8; s++) {
        // These arrays have no reference entries, so index 0 is spot 1; in the raw views spot 1 is
        // at index 1.
        snprintf(label, sizeof label, "%s spot %d:", m.label, s + 1);
        o.text(3 + s, 1, label);
        for (int c = 0; c < 3; c++)
            o.num(3 + s, 15 + 13 * c, m.fmt, v[c][s]);
    }
}

// ---- commands

void send(DISPLAY_inst_head *h, NETMSG_type type)
{
    DISPLAY_inst_send(h, type, NULL, 0);
}

// Sends the same message whichever kind of change was under way; white_granted also ends a white
// filter change through this dialog.
void finished_yes(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    // The display may have closed while the question was open; then nothing is sent.
    if (DISPLAY_inst_head *h = DISPLAY_inst_by_uid(*(const DWORD *)w_data))
        send(h, MSG_VELK3W_FILTERCHANGE);
}

// Asks before a change is ended, and gives "No" the focus so that a hasty key press does not
// confirm it.
void ask_finished(DWORD uid)
{
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(),
                                             "Have you finished changing the filter?", 0, &uid, sizeof uid, NULL, NULL);
    if (!dlg)
        return;
    CURSDIALOG_add_button(dlg, 1, 1, 18, CURSDIALOG_BUTTON_SIDE, 0, "Yes", finished_yes, &uid, sizeof uid, NULL);
    CURSDIALOG_widget *no = CURSDIALOG_add_button(dlg, 19, 1, 18, CURSDIALOG_BUTTON_SIDE, 0, "No",
                                                  CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    if (no)
        CURSDIALOG_force_widget_focus(dlg, no);
}

int state_of(const DISPLAY_inst_head *h)
{
    // The cast relies on the head being the first member of VELK3W_prv_data; the callbacks that
    // turn prv into a head rely on it too.
    return ((const VELK3W_prv_data *)h)->filter_status.status;
}

void filter_granted(void *prv, DWORD uid, const void *)
{
    DISPLAY_inst_head *h = (DISPLAY_inst_head *)prv;
    // The state is read again here instead of being taken from the menu, because a status message
    // may have arrived since the menu was built. If "Start filter change" was chosen but the state
    // has become 2 by now, the question appears instead of a second command.
    int s = state_of(h);
    if (s == ST_IN_FILTER_CHANGE || s == ST_IN_WHITE_CHANGE)
        ask_finished(uid);
    else
        send(h, MSG_VELK3W_FILTERCHANGE);
}

void white_granted(void *prv, DWORD uid, const void *)
{
    DISPLAY_inst_head *h = (DISPLAY_inst_head *)prv;
    // Only a white change under way leads to the question. In a filter change the message goes out
    // at once, which is how the menu's "Switch to white filter check" works.
    if (state_of(h) == ST_IN_WHITE_CHANGE)
        ask_finished(uid);
    else
        send(h, MSG_VELK3W_WHITECHANGE);
}

// Sends without looking at the state; it is the menu that offers this command only outside the two
// change states.
void spot_granted(void *prv, DWORD, const void *)
{
    DISPLAY_inst_head *h = (DISPLAY_inst_head *)prv;
    send(h, MSG_VELK3W_SPOTADVANCE);
}

// Keeps the dialog open, as this is only a setting for the Enable and Disable buttons beside it.
// The flag is kept in the display's private data, where flow_set reads it, and the label is
// rewritten to match.
void override_toggle(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *w, void *, CURSDIALOG_button_action *act)
{
    act->close_dialog = FALSE;
    VELK3W_prv_data *d = (VELK3W_prv_data *)DISPLAY_privatedata_by_uid(*(const DWORD *)dlg_data);
    if (!d)
        return;
    d->override_locks = !d->override_locks;
    CURSDIALOG_setlabel(w, d->override_locks ? "[*] Override locks" : "[ ] Override locks");
}

void flow_set(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    const BOOL enable = *(const BOOL *)w_data;
    DISPLAY_inst_head *h = DISPLAY_inst_by_uid(*(const DWORD *)dlg_data);
    if (!h)
        return;
    const BOOL over = ((VELK3W_prv_data *)h)->override_locks;
    // Two flags select one of four messages: with enable FALSE and the override on, for example,
    // MSG_VELK3W_NOFLOWOVERRIDE is sent.
    send(h, enable ? (over ? MSG_VELK3W_FLOWOVERRIDE : MSG_VELK3W_FLOW)
                   : (over ? MSG_VELK3W_NOFLOWOVERRIDE : MSG_VELK3W_NOFLOW));
}

void flow_granted(void *prv, DWORD uid, const void *)
{
    // The override is cleared each time the dialog is opened. Its check box starts out as "[ ]",
    // so a flag left over from an earlier dialog would disagree with the label and override the
    // locks unseen.
    DISPLAY_inst_head *h = (DISPLAY_inst_head *)prv;
    ((VELK3W_prv_data *)h)->override_locks = FALSE;
    CURSDIALOG_type *dlg =
        CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Set Flow Status", 0, &uid, sizeof uid, NULL, NULL);
    if (!dlg)
        return;
    CURSDIALOG_add_button(dlg, 1, 1, 0, CURSDIALOG_BUTTON_LINE, 0, "[ ] Override locks", override_toggle, NULL, 0,
                          NULL);
    // Both buttons share flow_set and differ only in the BOOL they carry; the uid comes from the
    // dialog's own data.
    const BOOL on = TRUE, off = FALSE;
    CURSDIALOG_add_button(dlg, 1, 2, 18, CURSDIALOG_BUTTON_SIDE, 0, "Enable Flow", flow_set, &on, sizeof on, NULL);
    CURSDIALOG_add_button(dlg, 19, 2, 18, CURSDIALOG_BUTTON_SIDE, 0, "Disable Flow", flow_set, &off, sizeof off,
                          NULL);
    CURSDIALOG_widget *cancel = CURSDIALOG_add_button(dlg, 1, 3, 0, CURSDIALOG_BUTTON_CLOSING, 0, "Cancel",
                                                      CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    if (cancel)
        CURSDIALOG_force_widget_focus(dlg, cancel);
}

void mode_pressed(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    VELK3W_prv_data *d = (VELK3W_prv_data *)DISPLAY_privatedata_by_uid(*(const DWORD *)w_data);
    // The same step as the D key. The modulo wraps the last mode to the first: (6 + 1) % 7 = 0.
    if (d)
        d->display_mode = (mode_of(d->display_mode) + 1) % VELK3W_DM_COUNT;
}

// Offers only the commands that fit the last received filter state. Each command keeps its digit,
// so during a white filter change the menu goes from 2 straight to 5 while the rows stay
// contiguous.
void menu(CURSDIALOG_type *dlg, void *prv, DWORD uid, int row)
{
    const VELK3W_prv_data *d = (const VELK3W_prv_data *)prv;
    const int s = d->filter_status.status;
    if (s == ST_IN_FILTER_CHANGE) {
        DISPLAY_inst_add_gated_button(dlg, row++, '2', "2 Stop filter change", uid, filter_granted);
        DISPLAY_inst_add_gated_button(dlg, row++, '3', "3 Switch to white filter check", uid, white_granted);
    } else if (s == ST_IN_WHITE_CHANGE) {
        DISPLAY_inst_add_gated_button(dlg, row++, '2', "2 Stop white filter change", uid, white_granted);
    } else {
        DISPLAY_inst_add_gated_button(dlg, row++, '2', "2 Start filter change", uid, filter_granted);
        DISPLAY_inst_add_gated_button(dlg, row++, '3', "3 Start white filter check", uid, white_granted);
        DISPLAY_inst_add_gated_button(dlg, row++, '4', "4 Advance Spot", uid, spot_granted);
    }
    DISPLAY_inst_add_gated_button(dlg, row++, '5', "5 Set flow override", uid, flow_granted);
    CURSDIALOG_add_button(dlg, 1, row, 0, CURSDIALOG_BUTTON_LINE, 'D', VELK3W_next_mode_label(d->display_mode),
                          mode_pressed, &uid, sizeof uid, NULL);
}

// ---- operations

BOOL VELK3W_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    VELK3W_prv_data *d = (VELK3W_prv_data *)prv;
    // Sets the standard mode, whose size of 52 by 15 is the one given to DISPLAY_inst_init below.
    VELK3W_initial(d);
    return DISPLAY_inst_init(&d->h, mps, 52, 15);
}

void VELK3W_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((VELK3W_prv_data *)prv)->h);
}

void VELK3W_update(void *prv, DISPLAY_common_params *, void *)
{
    VELK3W_prv_data *d = (VELK3W_prv_data *)prv;
    DISPLAY_inst_head *h = &d->h;
    if (!h->win)
        return;
    int cols, rows;
    // A mode change only sets display_mode; the window takes its new size here, before the frame
    // is drawn to fit it.
    VELK3W_mode_size(d->display_mode, &cols, &rows);
    WINS_set_size(h->win, cols, rows);
    if (!h->win->win)
        return;
    DISPLAY_inst_frame(h);
    const int mode = mode_of(d->display_mode);
    // The titled views use row 1 for a rule with the title on it and begin their headings at row
    // 2. The standard view has its colour headings in row 1.
    if (kModes[mode].title) {
        DISPLAY_inst_rule(h, 1);
        WINS_center_string(h->win, kModes[mode].title, 1);
    }
    VELK3W_render(d, &h->sbfr, CPC_draw, h);
}

void VELK3W_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    VELK3W_prv_data *d = (VELK3W_prv_data *)prv;
    if (!DISPLAY_inst_own_message(&d->h, mp))
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    if (!pm->msg || !pm->pds)
        return;
    // Each payload replaces its struct as a whole, so the struct must match the layout of the
    // message it is copied from.
    switch (pm->msg->msg) {
    case MSG_VELK3W_INSTANT:
        memcpy(&d->instant, pm->pds, sizeof d->instant);
        break;
    case MSG_VELK3W_AVERAGE:
        memcpy(&d->avg, pm->pds, sizeof d->avg);
        break;
    case MSG_VELK3W_STATUS:
        memcpy(&d->status, pm->pds, sizeof d->status);
        break;
    case MSG_VELK3W_FILTERSTATUS: {
        // Saved before the copy overwrites it, so that the window takes the focus only when a
        // required change is new. State 0 to 8 takes the focus, a repeated 8 does not, and 8 to 9
        // does so again.
        const int before = d->filter_status.status;
        memcpy(&d->filter_status, pm->pds, sizeof d->filter_status);
        const int now = d->filter_status.status;
        if (now != before && (now == ST_REQUIRE_CHANGE || now == ST_REQUIRE_WHITE) && d->h.win)
            WINS_focus_window(d->h.win);
        break;
    }
    default:
        break;
    }
}

BOOL VELK3W_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    VELK3W_prv_data *d = (VELK3W_prv_data *)prv;
    if (DISPLAY_inst_keypress(&d->h, cps->uid, kp->key, NULL, 0, menu))
        return TRUE;
    // Reached only when the menu handler has not taken the key; without the focus, D is left to
    // others.
    if (d->h.win && d->h.win->focused && (kp->key == 'D' || kp->key == 'd')) {
        d->display_mode = (mode_of(d->display_mode) + 1) % VELK3W_DM_COUNT;
        return TRUE;
    }
    return FALSE;
}

} // namespace

// Picks at most one mark, the first that applies: lost comms, then a wait or change in progress,
// then the error flag, then a pause or a required change. Only the two pause texts use buf, so it
// must outlive the use of the mark.
int VELK3W_status_marks(const VELK3W_prv_data *d, int row, CPC_mark *out, char *buf, size_t sz_buf)
{
    if (!d->status.have_comms) {
        out[0] = {row, -1, "NO COMMS", CPC_LOOK_BLINK, false, 0};
        return 1;
    }
    const char *changing = NULL;
    // Normal running returns at once without a mark. States not listed leave changing NULL and go
    // on to the error flag and the second switch.
    switch (d->filter_status.status) {
    case ST_RUN:
        return 0;
    case ST_WAIT_SPOT_STABLITY:
        changing = "Waiting for spot stability...";
        break;
    case ST_IN_FILTER_CHANGE:
        changing = "Changing filter...";
        break;
    case ST_IN_WHITE_CHANGE:
        changing = "Changing white filter...";
        break;
    case ST_FILTER_END_WAIT_STABLITY:
        changing = "Waiting for filter stability...";
        break;
    case ST_WHITE_END_WAIT_STABLITY:
        changing = "Waiting for white filter stability...";
        break;
    default:
        break;
    }
    if (changing) {
        out[0] = {row, 1, changing, CPC_LOOK_NORMAL, false, 0};
        return 1;
    }
    // Comes before the second switch, so the error takes the place of a pause or required-change
    // text.
    if (d->instant.flags & 0x0100) {
        out[0] = {row, -1, "FILTER OR LED ERROR", CPC_LOOK_RED, false, 0};
        return 1;
    }
    switch (d->filter_status.status) {
    case ST_PAUSE_RUN:
    case ST_PAUSE_SPOT_WAIT_STABLITY:
        snprintf(buf, sz_buf,
                 d->filter_status.status == ST_PAUSE_RUN ? "FLOW DISABLED ON SPOT %d"
                                                          : "FLOW DISABLED WITH PENDING SPOT %d",
                 (int)d->filter_status.active_spot);
        out[0] = {row, 1, buf, CPC_LOOK_NORMAL, false, 0};
        return 1;
    case ST_REQUIRE_CHANGE:
        out[0] = {row, 1, "FILTER CHANGE REQUIRED", CPC_LOOK_BLINK, false, 0};
        return 1;
    case ST_REQUIRE_WHITE:
        out[0] = {row, 1, "WHITE FILTER CHECK REQUIRED", CPC_LOOK_BLINK, false, 0};
        return 1;
    default:
        return 0;
    }
}

void VELK3W_mode_size(int mode, int *cols, int *rows)
{
    const ModeDef &m = kModes[mode_of(mode)];
    *cols = m.cols;
    *rows = m.rows;
}

const char *VELK3W_next_mode_label(int mode)
{
    return kModes[mode_of(mode)].next_label;
}

void VELK3W_render(const VELK3W_prv_data *d, SFMT_buffer *bf, CPC_emit emit, void *param)
{
    Out o = {bf, emit, param};
    const int mode = mode_of(d->display_mode);
    int status_row;
    if (mode == VELK3W_DM_DEFAULT) {
        standard(d, o);
        status_row = 13;
    } else {
        intensities(d, mode, o);
        // The status line is the last row inside the frame: 15 - 2 = 13 or 13 - 2 = 11.
        status_row = kModes[mode].rows == 15 ? 13 : 11;
    }
    CPC_mark m[1];
    char buf[64];
    // The status text and the spot number share one row, so the spot is drawn only when there is
    // no mark. The standard view shows the spot in a row of its own and needs no second one.
    if (VELK3W_status_marks(d, status_row, m, buf, sizeof buf)) {
        emit(param, m[0].row, m[0].col, m[0].text, m[0].look);
    } else if (mode != VELK3W_DM_DEFAULT) {
        snprintf(buf, sizeof buf, "Spot: %1d", (int)d->instant.spot_index);
        o.text(status_row, 1, buf);
    }
}

// Sets everything but the head, which DISPLAY_inst_init handles. The zeroed status reads as no
// comms, and the zeroed filter status as ST_RUN.
void VELK3W_initial(VELK3W_prv_data *d)
{
    memset(&d->avg, 0, sizeof d->avg);
    // Marks the fields from start_time up to flags as missing. start_time lies in that range, so
    // its -1 has to be set afterwards.
    CPC_set_missing(&d->avg.start_time, &d->avg.flags);
    d->avg.start_time = -1;
    memset(&d->instant, 0, sizeof d->instant);
    // Two ranges, up to spot_index and then from in to the end of the struct; what lies between
    // keeps its zeros, since spot_index is drawn as an integer.
    CPC_set_missing(&d->instant.start_time, &d->instant.spot_index);
    CPC_set_missing(&d->instant.in, &d->instant + 1);
    memset(&d->filter_status, 0, sizeof d->filter_status);
    memset(&d->status, 0, sizeof d->status);
    d->display_mode = VELK3W_DM_DEFAULT;
    d->override_locks = FALSE;
}

const DISPLAY_DECL DDCL_velk3w = {sizeof(VELK3W_prv_data), VELK3W_init, VELK3W_cleanup, VELK3W_update,
                                  VELK3W_msg_proc, VELK3W_keypress, NULL};
