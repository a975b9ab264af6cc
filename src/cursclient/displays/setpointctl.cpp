/*
 * Shows up to four controllers as rows in a window and lets the user send a new set-point to one
 * of them. A SPCTL_kind supplies the offsets and callbacks through which the same code works on
 * different private data: messages are copied into its records, and the next update draws from
 * them. A set-point change runs from the menu button through the password check to the dialog,
 * whose Apply button queues the message. Between these steps the display is held by uid and looked
 * up again, so the steps that need its data do nothing once it is gone.
 */
#include "setpointctl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame.h"
#include "passwd.h"
#include "vakmsg.h"

namespace {

// The window, and where the columns of a controller row begin.
constexpr int k_cols = 43, k_rows = 7;
constexpr int k_col_addr = 1, k_col_values[4] = {6, 15, 24, 33};

// The set-point dialog's own data; the dialog's user data points at it.
struct SetpointDlg {
    CURSDIALOG_widget *wd_val;
    CURSDIALOG_widget *wd_addr;
    // The open address chooser, or NULL. The chooser's own close callback clears it, so a chooser
    // that is already gone is not closed twice.
    CURSDIALOG_type *dlg_addr_select;
    int addr;
    DWORD uid;
    const SPCTL_kind *k;
};

// What travels through the password prompt: the uid instead of a pointer, because the display may
// disappear before the prompt is answered.
struct Ref {
    DWORD uid;
    const SPCTL_kind *k;
};

// The plain cast requires every private data structure used here to begin with its
// DISPLAY_inst_head.
DISPLAY_inst_head *head(void *prv)
{
    return (DISPLAY_inst_head *)prv;
}

WORD *last_addr(const SPCTL_kind *k, void *prv)
{
    return (WORD *)((char *)prv + k->last_addr_off);
}

void addresses(const SPCTL_kind *k, const void *prv, int out[SPCTL_SLOTS])
{
    for (int i = 0; i < SPCTL_SLOTS; i++)
        out[i] = k->slot_addr(prv, i);
}

// The display of the dialog, when it still exists.
void *display_of(const SetpointDlg *d)
{
    return DISPLAY_privatedata_by_uid(d->uid);
}

void set_address_label(SetpointDlg *d)
{
    char label[32];
    snprintf(label, sizeof label, d->k->button_addr_fmt, d->addr);
    CURSDIALOG_setlabel(d->wd_addr, label);
}

// The chooser's user data is itself a pointer to the SetpointDlg, hence one dereference more than
// in the set-point dialog's callbacks. The choice only changes the dialog's address and label;
// last_addr is written when the set-point is applied.
void button_sp_setaddr(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *w_data,
                       CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    SetpointDlg *d = *(SetpointDlg **)dlg_data;
    d->addr = *(const int *)w_data;
    set_address_label(d);
}

void setpoint_dlg_addr_close(CURSDIALOG_type *, void *dlg_data)
{
    (*(SetpointDlg **)dlg_data)->dlg_addr_select = NULL;
}

void button_setpoint_select_addr(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                 CURSDIALOG_button_action *)
{
    SetpointDlg *d = (SetpointDlg *)dlg_data;
    void *prv = display_of(d);
    // One chooser at a time: a second would overwrite dlg_addr_select, and the first could then no
    // longer be closed together with the dialog.
    if (prv == NULL || d->dlg_addr_select != NULL)
        return;
    int addrs[SPCTL_SLOTS];
    addresses(d->k, prv, addrs);
    // A negative result means that no slot has an address, so an empty chooser is never opened.
    if (SPCTL_choose_address(addrs, 0) < 0)
        return;
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Address", 0, &d, sizeof d,
                                             setpoint_dlg_addr_close, NULL);
    if (dlg == NULL)
        return;
    d->dlg_addr_select = dlg;
    int row = 1;
    CURSDIALOG_widget *focus = NULL;
    for (int i = 0; i < SPCTL_SLOTS; i++) {
        if (addrs[i] < 0)
            continue;
        char label[16];
        snprintf(label, sizeof label, d->k->row_addr_fmt, addrs[i]);
        CURSDIALOG_widget *w = CURSDIALOG_add_button(dlg, 1, row++, 0, CURSDIALOG_BUTTON_LINE, 0, label,
                                                     button_sp_setaddr, &addrs[i], sizeof addrs[i], NULL);
        if (addrs[i] == d->addr)
            focus = w;
    }
    if (focus != NULL)
        CURSDIALOG_force_widget_focus(dlg, focus);
}

// The dialog closes even when the display is gone, but then nothing is sent. Otherwise the address
// is remembered for the next dialog before the message is queued.
void button_applysetpoint_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    SetpointDlg *d = (SetpointDlg *)dlg_data;
    void *prv = display_of(d);
    if (prv == NULL)
        return;
    *last_addr(d->k, prv) = (WORD)d->addr;
    BYTE buf[64];
    // The size comes from the kind's callback, which has to fit its payload into buf;
    // SPCTL_payload returns 0 when it does not fit.
    size_t sz = d->k->set_payload(atof(CURSDIALOG_getvalue(d->wd_val, NULL, 0)), d->addr, buf, sizeof buf);
    const NETMSG_entry *e = NETPACK_find_msg_by_type(d->k->set_type);
    VAKMSG_queue_message(&g_lnk.msg_lnk, d->k->set_type, 0, head(prv)->name, buf, sz, e ? e->ds_tie : NULL);
}

// The chooser goes first because its callbacks reach into the SetpointDlg, which
// setpoint_dlg_cleanup frees.
void setpoint_dlg_close(CURSDIALOG_type *, void *dlg_data)
{
    SetpointDlg *d = (SetpointDlg *)dlg_data;
    if (d->dlg_addr_select != NULL)
        CURSDIALOG_close(d->dlg_addr_select);
}

void setpoint_dlg_cleanup(void *data)
{
    free(data);
}

// Owns param and frees it before anything else, so a refused password or a vanished display leaks
// nothing.
void button_setpoint_passwd(BOOL ok, void *param)
{
    Ref ref = *(Ref *)param;
    free(param);
    void *prv = ok ? DISPLAY_privatedata_by_uid(ref.uid) : NULL;
    if (prv == NULL)
        return;
    const SPCTL_kind *k = ref.k;
    int addrs[SPCTL_SLOTS];
    addresses(k, prv, addrs);
    int addr = SPCTL_choose_address(addrs, *last_addr(k, prv));
    if (addr < 0)
        return;
    SetpointDlg *d = (SetpointDlg *)calloc(1, sizeof *d);
    if (d == NULL)
        return;
    // The block comes from calloc, so dlg_addr_select already starts as NULL.
    d->addr = addr;
    d->uid = ref.uid;
    d->k = k;
    // The heap block itself becomes the user data and setpoint_dlg_cleanup frees it. Only when
    // creation fails does it have to be freed here.
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Change setpoint", 0, d, 0,
                                             setpoint_dlg_close, setpoint_dlg_cleanup);
    if (dlg == NULL) {
        free(d);
        return;
    }
    double v[4] = {MVC, MVC, MVC, MVC};
    // Values are read by slot while the dialog knows an address, so the slot is searched for; with
    // a duplicate address the first slot supplies the starting set-point.
    for (int i = 0; i < SPCTL_SLOTS; i++)
        if (addrs[i] == addr) {
            k->values(prv, i, v);
            break;
        }
    char text[32];
    snprintf(text, sizeof text, "%.2f", v[0]);
    d->wd_val = CURSDIALOG_add_numeric_entry(dlg, 1, 1, 0, "Setpoint: ", text, 10, -999.99, 999.99, "%.2f", NULL);
    snprintf(text, sizeof text, k->button_addr_fmt, addr);
    d->wd_addr = CURSDIALOG_add_button(dlg, 1, 2, 0, CURSDIALOG_BUTTON_LINE, 0, text, button_setpoint_select_addr,
                                       NULL, 0, NULL);
    CURSDIALOG_add_button(dlg, 1, 3, 10, CURSDIALOG_BUTTON_SIDE, 0, "Apply", button_applysetpoint_close, NULL, 0,
                          NULL);
    CURSDIALOG_widget *cancel = CURSDIALOG_add_button(dlg, 11, 3, 10, CURSDIALOG_BUTTON_SIDE, 0, "Cancel",
                                                      CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    CURSDIALOG_force_widget_focus(dlg, cancel);
}

// Moves the reference to the heap because it has to outlive this menu dialog;
// button_setpoint_passwd frees it.
void button_setpoint_close(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data,
                           CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    Ref *ref = (Ref *)malloc(sizeof(Ref));
    if (ref == NULL)
        return;
    *ref = *(const Ref *)w_data;
    PASSWD_checkpass(button_setpoint_passwd, ref);
}

} // namespace

// With the slots {3, -1, 7, -1}, last 0 gives 3, last 3 gives 3, and last 5, which is no longer
// configured, gives 7.
int SPCTL_choose_address(const int addrs[SPCTL_SLOTS], int last)
{
    int chosen = -1;
    for (int i = 0; i < SPCTL_SLOTS; i++) {
        if (addrs[i] < 0)
            continue;
        // Assigned before the test, so a loop that finds no match ends with the last configured
        // address.
        chosen = addrs[i];
        if (last == 0 || last == chosen)
            break;
    }
    return chosen;
}

BOOL SPCTL_init(const SPCTL_kind *k, void *prv, DISPLAY_match_params *mps)
{
    // The kind resets its records first; the address 0 then means that nothing was applied yet,
    // which SPCTL_choose_address relies on.
    k->initial(prv);
    *last_addr(k, prv) = 0;
    return DISPLAY_inst_init(head(prv), mps, k_cols, k_rows);
}

void SPCTL_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(head(prv));
}

void SPCTL_update(const SPCTL_kind *k, void *prv)
{
    DISPLAY_inst_head *h = head(prv);
    if (!h->win || !h->win->win)
        return;
    DISPLAY_inst_frame(h);
    WINDOW *w = h->win->win;
    const char *headings[] = {"     SP", "     PV", "    Avg", "Last Avg"};
    mvwaddstr(w, 1, k_col_addr, "Addr");
    for (int c = 0; c < 4; c++)
        mvwaddstr(w, 1, k_col_values[c], headings[c]);
    int row = 2;
    for (int i = 0; i < SPCTL_SLOTS; i++) {
        int addr = k->slot_addr(prv, i);
        // Slots without an address take no row, so the configured ones close up from row 2. Four
        // of them end at row 5, inside the window's seven rows.
        if (addr < 0)
            continue;
        SFMT_altprintf(&h->sbfr, k->row_addr_fmt, addr);
        mvwaddstr(w, row, k_col_addr, SFMT_get_buffer(&h->sbfr));
        if (k->has_comms(prv, i)) {
            double v[4];
            k->values(prv, i, v);
            for (int c = 0; c < 4; c++) {
                SFMT_altprintf(&h->sbfr, "*~4.2f", v[c]);
                mvwaddstr(w, row, k_col_values[c], SFMT_get_buffer(&h->sbfr));
            }
        } else {
            char text[160];
            k->nocomms_text(prv, i, text, sizeof text);
            DISPLAY_inst_blink(h, text, row, k_col_values[0]);
        }
        row++;
    }
}

void SPCTL_msg_proc(const SPCTL_kind *k, void *prv, DISPLAY_msg_params *mp)
{
    if (!DISPLAY_inst_own_message(head(prv), mp))
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    if (!pm->msg || !pm->pds)
        return;
    char *p = (char *)prv;
    // Byte offsets into the private data let one loop serve kinds whose records are laid out
    // differently. Each size has to match both the record and the message's data.
    const struct {
        NETMSG_type type;
        size_t off, sz;
    } members[] = {{k->avg_type, k->avg_off, k->avg_sz},
                   {k->instant_type, k->instant_off, k->instant_sz},
                   {k->sp_type, k->sp_off, k->sp_sz},
                   {k->status_type, k->status_off, k->status_sz}};
    // The loop does not stop at a match, so a kind may name one message type for several records.
    for (const auto &m : members)
        if (pm->msg->msg == m.type)
            memcpy(p + m.off, pm->pds, m.sz);
}

void SPCTL_menu(const SPCTL_kind *k, CURSDIALOG_type *dlg, DWORD uid, int row)
{
    Ref ref = {uid, k};
    CURSDIALOG_add_button(dlg, 1, row, 0, CURSDIALOG_BUTTON_LINE, '2', "2 Change setpoint", button_setpoint_close,
                          &ref, sizeof ref, NULL);
}
