// The Watlow controller: channels A and B with set-point, instant and
// average, the error code, and a password-gated set-point dialog.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display.h"
#include "displays.h"
#include "frame.h"
#include "generated/msg_list.h"
#include "net_ds/watlow.h"
#include "passwd.h"
#include "vakmsg.h"

namespace {

// 33 columns: the rows of values are 31 characters.
constexpr int k_cols = 33, k_rows = 6;

// State of one display: WATLOW_msg_proc fills it from messages and WATLOW_update draws it. The sps
// field holds the set points as last reported, while new_sps holds the dialog's edits until Apply,
// so typing does not change what the window shows.
struct WATLOW_prv_data {
    DISPLAY_inst_head h;
    NET_WATLOW_Avg avg;
    NET_WATLOW_Channels instant;
    NET_WATLOW_Channels sps;
    NET_WATLOW_Status status;
    NET_WATLOW_Channels new_sps;
};

// Dialogs carry a uid instead of a pointer, so a callback that runs after its display has gone can
// find that out. Callers test the result for null before they use it.
WATLOW_prv_data *by_uid(DWORD uid)
{
    return (WATLOW_prv_data *)DISPLAY_privatedata_by_uid(uid);
}

// An entry's verifier parameter: the numeric rule, then whose value it is.
struct ChannelEntry {
    // Must stay the first member: the numeric verifier is handed the address of the whole struct,
    // and entry_accepted casts its parameter back to ChannelEntry to reach chan.
    CURSDIALOG_DEFAULT_entry_numeric_param np;
    char chan;
};

// Hooked in through np.pass_through. It stores the number in new_sps only, so nothing reaches the
// controller until Apply.
void entry_accepted(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *param, char *text,
                    CURSDIALOG_entry_action *)
{
    WATLOW_prv_data *d = by_uid(*(const DWORD *)dlg_data);
    if (d == NULL)
        return;
    // The conditional below picks the field to assign; any chan other than 'A' lands in channel B.
    double v = atof(text);
    (((const ChannelEntry *)param)->chan == 'A' ? d->new_sps.chA : d->new_sps.chB) = v;
}

// Queues one set command under the display's own name. Each channel travels in its own message, so
// one can change while the other is left alone.
void send_channel(WATLOW_prv_data *d, char chan, double v)
{
    NET_WATLOW_OneChannel one;
    // Cleared first because the struct is queued as raw bytes, padding included.
    memset(&one, 0, sizeof one);
    one.chan = chan;
    one.val = v;
    // A type without a table entry is still queued, with a null ds_tie.
    const NETMSG_entry *e = NETPACK_find_msg_by_type(MSG_WATLOW_SET);
    VAKMSG_queue_message(&g_lnk.msg_lnk, MSG_WATLOW_SET, 0, d->h.name, &one, sizeof one, e ? e->ds_tie : NULL);
}

void WATLOW_button_applysetpoint_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                       CURSDIALOG_button_action *act)
{
    // Set before the lookup so that the dialog closes even when its display no longer exists.
    act->close_dialog = TRUE;
    WATLOW_prv_data *d = by_uid(*(const DWORD *)dlg_data);
    if (d == NULL)
        return;
    // Compares with the set points as they stand now, so only a channel that differs is sent. With
    // 20.0 and 5.0 reported and A edited to 21.5, one message goes out for A and none for B.
    if (d->new_sps.chA != d->sps.chA)
        send_channel(d, 'A', d->new_sps.chA);
    if (d->new_sps.chB != d->sps.chB)
        send_channel(d, 'B', d->new_sps.chB);
}

void add_channel_entry(CURSDIALOG_type *dlg, int row, const char *label, char chan, double v)
{
    ChannelEntry ce;
    memset(&ce, 0, sizeof ce);
    // Both channels share this range, in which the longest text is "-99.9", well inside the
    // entry's length of 10.
    ce.np.min = -99.9;
    ce.np.max = 99.9;
    // The doubled percent sign leaves the literal format "%.1f" in fmt, matching the one used for
    // the initial text below.
    snprintf(ce.np.fmt, sizeof ce.np.fmt, "%%.1f");
    ce.np.pass_through = entry_accepted;
    ce.chan = chan;
    char text[32];
    snprintf(text, sizeof text, "%.1f", v);
    CURSDIALOG_add_entry(dlg, 1, row, 0, CURSDIALOG_BUTTON_LINE, 0, label, text, 10, CURSDIALOG_DEFAULT_entry_numeric,
                         &ce, sizeof ce, NULL);
}

// Second half of the set-point button, run with the password result. It owns param, the uid
// allocated in WATLOW_button_setpoint_close, and frees it whether or not the password was right.
void WATLOW_button_setpoint_passwd(BOOL ok, void *param)
{
    DWORD uid = *(DWORD *)param;
    free(param);
    WATLOW_prv_data *d = ok ? by_uid(uid) : NULL;
    if (d == NULL)
        return;
    // Starts from the reported values; otherwise edits left by an earlier cancelled dialog would
    // be sent by the next Apply.
    d->new_sps = d->sps;
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Change setpoint", 0, &uid,
                                             sizeof uid, NULL, NULL);
    if (dlg == NULL)
        return;
    add_channel_entry(dlg, 1, "Setpoint A: ", 'A', d->sps.chA);
    add_channel_entry(dlg, 2, "Setpoint B: ", 'B', d->sps.chB);
    CURSDIALOG_add_button(dlg, 1, 3, 18, CURSDIALOG_BUTTON_SIDE, 0, "Apply", WATLOW_button_applysetpoint_close, NULL,
                          0, NULL);
    CURSDIALOG_widget *cancel = CURSDIALOG_add_button(dlg, 19, 3, 18, CURSDIALOG_BUTTON_SIDE, 0, "Cancel",
                                                      CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    // Focus starts on Cancel, so a stray confirming key does not send a set point.
    CURSDIALOG_force_widget_focus(dlg, cancel);
}

// First half of the set-point button: closes the menu and asks for the password before any value
// can be edited.
void WATLOW_button_setpoint_close(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data,
                                  CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    // The uid goes on the heap because the answer may come long after this callback and its w_data
    // are gone. If the allocation fails, the menu just closes.
    DWORD *uid = (DWORD *)malloc(sizeof(DWORD));
    if (uid == NULL)
        return;
    *uid = *(const DWORD *)w_data;
    PASSWD_checkpass(WATLOW_button_setpoint_passwd, uid);
}

void WATLOW_open_menu(CURSDIALOG_type *dlg, void *, DWORD uid, int row)
{
    CURSDIALOG_add_button(dlg, 1, row, 0, CURSDIALOG_BUTTON_LINE, '2', "2 Change setpoint",
                          WATLOW_button_setpoint_close, &uid, sizeof uid, NULL);
}

BOOL WATLOW_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    WATLOW_prv_data *d = (WATLOW_prv_data *)prv;
    // Placeholders until the first messages arrive. The average is set apart from the others
    // because it also carries a start time.
    d->avg.start_time = -1;
    d->avg.chA = d->avg.chB = MVC;
    d->instant.chA = d->instant.chB = MVC;
    d->sps = d->new_sps = d->instant;
    d->status.err = 0;
    d->status.have_comms = FALSE;
    return DISPLAY_inst_init(&d->h, mps, k_cols, k_rows);
}

void WATLOW_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((WATLOW_prv_data *)prv)->h);
}

void WATLOW_update(void *prv, DISPLAY_common_params *, void *)
{
    WATLOW_prv_data *d = (WATLOW_prv_data *)prv;
    DISPLAY_inst_head *h = &d->h;
    // Messages are stored whether or not a window exists; only drawing needs one.
    if (!h->win || !h->win->win)
        return;
    DISPLAY_inst_frame(h);
    WINDOW *w = h->win->win;
    // Row 1 is the heading, rows 2 and 3 the channels and row 4 the status line; with the two
    // border rows that makes k_rows.
    mvwaddstr(w, 1, 1, "     Setpoint  Instant  Average");
    SFMT_altprintf(&h->sbfr, "A:   *~2.1f      *~2.1f     *~2.1f", d->sps.chA, d->instant.chA, d->avg.chA);
    mvwaddstr(w, 2, 1, SFMT_get_buffer(&h->sbfr));
    SFMT_altprintf(&h->sbfr, "B:   *~2.1f      *~2.1f     *~2.1f", d->sps.chB, d->instant.chB, d->avg.chB);
    mvwaddstr(w, 3, 1, SFMT_get_buffer(&h->sbfr));
    char text[48];
    // Lost communication blinks and includes an error code if there is one, while an error with
    // communication up is drawn steadily. Error 7 gives "NO COMMS: ERROR 7" or "ERROR 7".
    if (!d->status.have_comms) {
        if (d->status.err != 0)
            snprintf(text, sizeof text, "NO COMMS: ERROR %d", d->status.err);
        else
            snprintf(text, sizeof text, "NO COMMS");
        DISPLAY_inst_blink(h, text, 4);
    } else if (d->status.err != 0) {
        snprintf(text, sizeof text, "ERROR %d", d->status.err);
        WINS_center_string(h->win, text, 4);
    }
}

void WATLOW_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    WATLOW_prv_data *d = (WATLOW_prv_data *)prv;
    if (!DISPLAY_inst_own_message(&d->h, mp))
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    if (!pm->msg || !pm->pds)
        return;
    // Each payload replaces its whole struct, and the copy length comes from the local type, so
    // the payload must have that same layout. New set points leave new_sps alone, which keeps
    // edits in an open dialog.
    switch (pm->msg->msg) {
    case MSG_WATLOW_AVERAGE:
        memcpy(&d->avg, pm->pds, sizeof d->avg);
        break;
    case MSG_WATLOW_INSTANT:
        memcpy(&d->instant, pm->pds, sizeof d->instant);
        break;
    case MSG_WATLOW_SETPOINTS:
        memcpy(&d->sps, pm->pds, sizeof d->sps);
        break;
    case MSG_WATLOW_STATUS:
        memcpy(&d->status, pm->pds, sizeof d->status);
        break;
    default:
        break;
    }
}

BOOL WATLOW_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    return DISPLAY_inst_keypress(&((WATLOW_prv_data *)prv)->h, cps->uid, kp->key, NULL, 0, WATLOW_open_menu);
}

} // namespace

// The size comes first because WATLOW_init and the other handlers receive a private block of this
// type as prv.
const DISPLAY_DECL DDCL_watlow = {sizeof(WATLOW_prv_data), WATLOW_init,     WATLOW_cleanup, WATLOW_update,
                                  WATLOW_msg_proc,         WATLOW_keypress, NULL};
