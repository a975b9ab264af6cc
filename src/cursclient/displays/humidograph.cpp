// The humidograph: humidity, temperature and dew point along the sample
// path, the scattering of the dry and the humidified nephelometer with the
// growth factor, and the control daemon's set-points; scanning and a set-
// point by hand behind the password. One window, bound to the program whose
// humidograph message made it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conf.h"
#include "diag.h"
#include "displays.h"
#include "envdisp.h"
#include "frame.h"
#include "generated/msg_list.h"
#include "io.h"
#include "net_ds/common.h"
#include "net_ds/humidograph.h"
#include "netpack.h"
#include "util.h"

namespace
{

constexpr const char *k_title = "Humidograph";

// Decides where a sensor's values come from: HG_ST_IO is looked up at each redraw, while the other
// two are filled by take_neph from the inlet or the internal readings of a nephelometer message.
enum HUMIDOGRAPH_sens_types { HG_ST_IO = 0, HG_ST_NEPH_INLET = 1, HG_ST_NEPH = 2 };

// One line of the sensor table. The name holds eight characters and a terminator, matching the
// eight-column name field in HUMIDOGRAPH_update. The idents are variable names for HG_ST_IO and
// message tags for the nephelometer types.
struct HUMIDOGRAPH_sens_defn {
    char name[9];
    HUMIDOGRAPH_sens_types type;
    char ident_RH[32];
    char ident_T[32];
    char ident_Td[32];
    double RH, RH_avg, T, T_avg, Td, Td_avg;
};

// Two kinds of source feed this. Scanning and status come only from the program named in h, while
// ref, wet and the nephelometer sensors accept any program whose tag fits. The sensor list is
// owned here and released by HUMIDOGRAPH_cleanup.
struct HUMIDOGRAPH_prv_data {
    DISPLAY_inst_head h; // name: the control daemon
    NET_HUMIDOGRAPH_Scanning scanning;
    NET_HUMIDOGRAPH_Status status;
    char tag_ref[32];
    char tag_wet[32];
    NET_COMMON_Neph_Instant ref;
    NET_COMMON_Neph_Instant wet;
    LL_TYPE sensors; // HUMIDOGRAPH_sens_defn
};

using Prv = HUMIDOGRAPH_prv_data;

// Keeps the display to a single window. HUMIDOGRAPH_match sets it once creation has succeeded and
// clears it when the bound program terminates.
bool g_humidograph_exists = false;

// Accepts a null message, so callers can test it first and rely on short-circuit evaluation before
// touching pm.
bool is_msg(const VAKMSG_proc_msg *pm, NETMSG_type t)
{
    return pm && pm->msg && pm->msg->msg == t;
}

// Needs a non-null pm; only the source name may be missing, and that counts as no match.
bool from(const VAKMSG_proc_msg *pm, const char *name)
{
    return pm->src_name && strcmp(pm->src_name, name) == 0;
}

// All six values start as MVC, which hides the sensor's row until a real reading arrives. The list
// gets the local structure together with its size.
void add_sensor(Prv *pd, const char *name, HUMIDOGRAPH_sens_types type, const char *rh, const char *t, const char *td)
{
    HUMIDOGRAPH_sens_defn s;
    memset(&s, 0, sizeof s);
    UTIL_strncpynt(s.name, name, sizeof s.name);
    s.type = type;
    UTIL_strncpynt(s.ident_RH, rh, sizeof s.ident_RH);
    UTIL_strncpynt(s.ident_T, t, sizeof s.ident_T);
    UTIL_strncpynt(s.ident_Td, td, sizeof s.ident_Td);
    s.RH = s.RH_avg = s.T = s.T_avg = s.Td = s.Td_avg = MVC;
    LL_insert_tail(&pd->sensors, &s, sizeof s);
}

// Looks for an Ident under the specific key (RH, T or Td) first and then for one shared by the
// whole sensor. A blank specific entry counts as absent. The result is never null, so add_sensor
// can copy it directly.
const char *ident(CONF_node *c, const char *specific)
{
    const char *v = CONF_lookup_va(c, specific, "Ident", (const char *)NULL);
    if (v && v[0])
        return v;
    v = CONF_lookup_va(c, "Ident", (const char *)NULL);
    return v ? v : "";
}

void load_sensors(Prv *pd)
{
    CONF_node *list = CONF_lookup_tree_va(g_conf, "DisplayVariables", "Humidograph", "Sensors", (const char *)NULL);
    for (size_t i = 0; list && i < list->n_children; i++) {
        CONF_node *c = list->children[i];
        const char *name = CONF_lookup_va(c, "Name", (const char *)NULL);
        // An entry without a name is left out and does not count as configured.
        if (!name || !name[0])
            continue;
        const char *type = CONF_lookup_va(c, "Type", (const char *)NULL);
        HUMIDOGRAPH_sens_types t = HG_ST_IO;
        if (type && UTIL_strcasecmp(type, "Neph") == 0)
            t = HG_ST_NEPH;
        else if (type && UTIL_strcasecmp(type, "NephInlet") == 0)
            t = HG_ST_NEPH_INLET;
        add_sensor(pd, name, t, ident(c, "RH"), ident(c, "T"), ident(c, "Td"));
    }
    // The built-in set is used only when the configuration yielded no sensor at all; a single
    // valid entry replaces all seven defaults.
    if (pd->sensors.count > 0)
        return;
    add_sensor(pd, "Sample", HG_ST_IO, "U_V11", "T_V11", "Td_V11");
    add_sensor(pd, "refInlet", HG_ST_NEPH_INLET, "ref", "ref", "ref");
    add_sensor(pd, "refNeph", HG_ST_NEPH, "ref", "ref", "ref");
    add_sensor(pd, "Preheater", HG_ST_IO, "U_V12", "T_V12", "Td_V12");
    add_sensor(pd, "HumContr", HG_ST_IO, "U_V13", "T_V13", "Td_V13");
    add_sensor(pd, "wetInlet", HG_ST_NEPH_INLET, "wet", "wet", "wet");
    add_sensor(pd, "wetNeph", HG_ST_NEPH, "wet", "wet", "wet");
}

void missing_setpoint(NET_HUMIDOGRAPH_Setpoint *sp)
{
    sp->a = sp->b = sp->pump = MVC;
    sp->range = -1;
}

// Builds the whole private data block, as this display has no init function. The sender of the
// message becomes the control daemon that later messages and commands are tied to. Returns null
// when memory, the window or the menu entry cannot be had.
Prv *create(const VAKMSG_proc_msg *pm)
{
    Prv *pd = (Prv *)calloc(1, sizeof(Prv));
    if (!pd) {
        VAK_ASSERT_FAILED_ERRNO("(pd = calloc(1, sizeof(HUMIDOGRAPH_prv_data))) != NULL");
        return NULL;
    }
    DISPLAY_inst_head *h = &pd->h;
    UTIL_strncpynt(h->name, pm->src_name, sizeof h->name);
    UTIL_strncpynt(h->display_name, k_title, sizeof h->display_name);
    h->id_ch = 1;
    h->is_logging = TRUE;
    pd->scanning.enable = FALSE;
    missing_setpoint(&pd->status.sp_cur);
    missing_setpoint(&pd->status.sp_next);
    pd->status.time_cur = pd->status.time_next = -1;
    UTIL_strncpynt(pd->tag_ref, "ref", sizeof pd->tag_ref);
    UTIL_strncpynt(pd->tag_wet, "wet", sizeof pd->tag_wet);
    // Zeroed memory would look like measured zeros, so both nephelometer records are filled with
    // the missing value before anything is drawn.
    NETPACK_fill_mvc(&pd->ref, "NET_COMMON_Neph_Instant", sizeof pd->ref);
    NETPACK_fill_mvc(&pd->wet, "NET_COMMON_Neph_Instant", sizeof pd->wet);
    LL_init(&pd->sensors);
    load_sensors(pd);
    SFMT_init_buffer(&h->sbfr);
    h->win = WINS_create(NULL, 46, 23);
    if (h->win)
        h->mme = MAINMENU_addentry(h->id_ch, k_title, MAINMENU_default_focus_window, h->win);
    // Covers both a missing window and a missing menu entry, as mme stays null from calloc when
    // the window failed. The sensor list is cleared before the block that holds its head is freed.
    if (!h->win || !h->mme) {
        DISPLAY_inst_cleanup(h);
        LL_clear(&pd->sensors);
        free(pd);
        return NULL;
    }
    return pd;
}

// Called without data, it decides whether a message should open the display; called with data, it
// returns the same pointer to keep it, or null once the bound program has terminated.
void *HUMIDOGRAPH_match(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    Prv *pd = (Prv *)prv;
    const VAKMSG_proc_msg *pm = mp ? mp->pm : NULL;
    if (!pd) {
        // The order matters: is_msg rules out a null pm before src_name is read. Only a scanning
        // or status message with a sender name can open the window.
        if (g_humidograph_exists || !(is_msg(pm, MSG_HUMIDOGRAPH_SCANNING) || is_msg(pm, MSG_HUMIDOGRAPH_STATUS)) ||
            !pm->src_name || !pm->src_name[0])
            return NULL;
        // The flag is set only on success, so after a failed creation the next suitable message
        // tries again.
        pd = create(pm);
        if (pd)
            g_humidograph_exists = true;
        return pd;
    }
    if (is_msg(pm, MSG_NOTIFY_CLIENT_TERMINATE) && from(pm, pd->h.name)) {
        g_humidograph_exists = false;
        return NULL;
    }
    return pd;
}

// Releases what the block refers to, the sensor list and the window head, but not the block
// itself.
void HUMIDOGRAPH_cleanup(void *prv)
{
    Prv *pd = (Prv *)prv;
    LL_clear(&pd->sensors);
    DISPLAY_inst_cleanup(&pd->h);
}

// A blank tag accepts any message, even one without a source name. Otherwise the sender must have
// a name and the link's filter must match it with the tag.
bool carries(const VAKMSG_proc_msg *pm, const char *tag)
{
    return !tag[0] || (pm->src_name && VAKMSG_filter_name_and_tag(&g_lnk.msg_lnk, pm->src_name, tag));
}

// Spreads one nephelometer message over everything it applies to. The tests are independent, so a
// message may update the reference, the humidified record and several sensors at once. The caller
// has already made sure that pds is not null.
void take_neph(Prv *pd, const VAKMSG_proc_msg *pm)
{
    const NET_COMMON_Neph_Instant *m = (const NET_COMMON_Neph_Instant *)pm->pds;
    if (carries(pm, pd->tag_ref))
        pd->ref = *m;
    if (carries(pm, pd->tag_wet))
        pd->wet = *m;
    for (LL_NODE *n = pd->sensors.head; n; n = n->next) {
        HUMIDOGRAPH_sens_defn *s = (HUMIDOGRAPH_sens_defn *)n->data;
        if (s->type == HG_ST_IO)
            continue;
        // One message carries both inlet and internal readings, and the sensor type selects the
        // set. Td is not filled here; it stays MVC, and ENV_shown_td receives T and RH beside it.
        const bool inlet = s->type == HG_ST_NEPH_INLET;
        if (carries(pm, s->ident_RH)) {
            s->RH = inlet ? m->in.RH_inlet : m->in.RH_neph;
            s->RH_avg = inlet ? m->ra.RH_inlet : m->ra.RH_neph;
        }
        if (carries(pm, s->ident_T)) {
            s->T = inlet ? m->in.T_inlet : m->in.T_neph;
            s->T_avg = inlet ? m->ra.T_inlet : m->ra.T_neph;
        }
    }
}

void HUMIDOGRAPH_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    Prv *pd = (Prv *)prv;
    const VAKMSG_proc_msg *pm = mp ? mp->pm : NULL;
    if (!pm || !pm->msg || !pm->pds)
        return;
    switch (pm->msg->msg) {
    case MSG_HUMIDOGRAPH_SCANNING:
        // Another program's humidograph message is ignored, since the window shows the state of
        // the daemon its commands go to.
        if (from(pm, pd->h.name))
            memcpy(&pd->scanning, pm->pds, sizeof pd->scanning);
        break;
    case MSG_HUMIDOGRAPH_STATUS:
        if (from(pm, pd->h.name))
            memcpy(&pd->status, pm->pds, sizeof pd->status);
        break;
    case MSG_COMMON_NEPH_INSTANT:
        take_neph(pd, pm);
        break;
    default:
        break;
    }
}

// Converts to the 1/Mm shown in the table heading: 2.5e-5 becomes 25.0. A missing value stays MVC.
double scaled(double v)
{
    return IS_MVC(v) ? MVC : v * 1e6;
}

// Drops text that would fall on or below the bottom border and cuts it at the right one. In the
// window of 23 rows and 46 columns, the last usable row is 21 and a line has 44 characters.
void put(Prv *pd, int row, const char *text)
{
    WINDOW *w = pd->h.win->win;
    if (row < getmaxy(w) - 1)
        mvwaddnstr(w, row, 1, text, getmaxx(w) - 2);
}

void setpoint_row(Prv *pd, int row, const char *label, FTIME t, const NET_HUMIDOGRAPH_Setpoint &sp)
{
    char time[16];
    DISPLAY_utc_time(t, time, sizeof time);
    // The label and the time become part of the format string, so neither may contain a percent
    // sign or an asterisk. The four arguments must match the fixed part.
    std::string fmt = std::string(label) + time + " *~3.1f  *~3.1f *~+3.1f    %c";
    SFMT_altprintf(&pd->h.sbfr, fmt.c_str(), sp.a, sp.b, sp.pump, sp.range != 0 ? 'H' : 'L');
    put(pd, row, SFMT_get_buffer(&pd->h.sbfr));
}

// Draws from top to bottom with a running row number, because the count of visible sensors varies.
// Seven sensors fill rows 2 to 8, the scattering table takes 10 to 16 and the set-points 18 and
// 19. Two more still fit; beyond that put drops the lowest lines.
void HUMIDOGRAPH_update(void *prv, DISPLAY_common_params *, void *)
{
    Prv *pd = (Prv *)prv;
    if (!pd->h.win || !pd->h.win->win)
        return;
    DISPLAY_inst_frame(&pd->h);
    WINDOW *w = pd->h.win->win;
    SFMT_buffer *b = &pd->h.sbfr;
    int row = 2;
    for (LL_NODE *n = pd->sensors.head; n; n = n->next) {
        HUMIDOGRAPH_sens_defn *s = (HUMIDOGRAPH_sens_defn *)n->data;
        // These values are fetched at every redraw, while the nephelometer sensors keep what
        // take_neph last stored.
        if (s->type == HG_ST_IO) {
            s->RH = IO_lookup(s->ident_RH);
            s->RH_avg = IO_lookup_runningavg(s->ident_RH);
            s->T = IO_lookup(s->ident_T);
            s->T_avg = IO_lookup_runningavg(s->ident_T);
            s->Td = IO_lookup(s->ident_Td);
            s->Td_avg = IO_lookup_runningavg(s->ident_Td);
        }
        // Tests just the five values the row prints. T_avg has no column of its own and only helps
        // with the averaged dew point, so on its own it does not keep a row visible.
        if (IS_MVC(s->RH) && IS_MVC(s->T) && IS_MVC(s->Td) && IS_MVC(s->RH_avg) && IS_MVC(s->Td_avg))
            continue;
        SFMT_altprintf(b, "%-8s  *~2.1f  *~3.1f *~3.1f   *~2.1f  *~2.1f", s->name, s->RH, s->T,
                       ENV_shown_td(s->Td, s->T, s->RH), s->RH_avg, ENV_shown_td(s->Td_avg, s->T_avg, s->RH_avg));
        put(pd, row++, SFMT_get_buffer(b));
    }
    // The heading goes on row 1 only when at least one sensor was drawn. Otherwise the scattering
    // table moves up to row 1.
    if (row > 2) {
        put(pd, 1, "Sensor     RH%      T    Td  RHavg  TDavg");
        if (row < getmaxy(w) - 1)
            ENV_separator(pd->h.win, row, NULL);
        row++;
    } else {
        row = 1;
    }
    put(pd, row++, "(1/Mm)        ref      wet    f(RH)");
    const char letters[] = {'B', 'G', 'R'};
    // The first pass draws the three bsp rows, the second the three bbsp rows. Both use the ra
    // values, the same part of the message that supplies the sensor averages.
    for (int back = 0; back < 2; back++)
        for (int i = 0; i < 3; i++) {
            double r = back ? pd->ref.ra.bbsp[i] : pd->ref.ra.bsp[i];
            double v = back ? pd->wet.ra.bbsp[i] : pd->wet.ra.bsp[i];
            // Only the two printed coefficients are scaled; ENV_frh gets the raw pair, the
            // humidified value first and the reference second.
            SFMT_altprintf(b, back ? "Bbsp%c    *~ 5.1f *~ 5.1f *~ 4.2f" : "Bsp%c     *~ 5.1f *~ 5.1f *~ 4.2f",
                           letters[i], scaled(r), scaled(v), ENV_frh(v, r));
            put(pd, row++, SFMT_get_buffer(b));
        }
    if (row < getmaxy(w) - 1) {
        ENV_separator(pd->h.win, row, NULL);
        mvwaddstr(w, row, 22, "[A]");
        mvwaddstr(w, row, 29, "[B]");
        mvwaddstr(w, row, 36, "[C]");
        mvwaddstr(w, row, 42, "[D]");
    }
    row++;
    setpoint_row(pd, row++, "CurrSP    ", pd->status.time_cur, pd->status.sp_cur);
    // A next set-point means something only while scanning is on, so otherwise NONE is printed.
    if (pd->scanning.enable)
        setpoint_row(pd, row, "NextSP    ", pd->status.time_next, pd->status.sp_next);
    else
        put(pd, row, "NextSP    NONE");
}

// ---- Commands.

void send_scanning(void *prv, DWORD, const void *)
{
    Prv *pd = (Prv *)prv;
    NET_HUMIDOGRAPH_Scanning s = {(BOOL)(pd->scanning.enable ? FALSE : TRUE)};
    DISPLAY_inst_send(&pd->h, MSG_HUMIDOGRAPH_SET_SCANNING, &s, sizeof s);
}

// State shared by the widgets of the set-point dialog. It keeps the uid instead of a pointer to
// the display, which may close while the dialog is open.
struct SetpointDlg {
    DWORD uid;
    int range; // 1 H, 0 L
    CURSDIALOG_widget *a, *b, *pump, *toggle;
};

const char *range_label(int range)
{
    return range ? "Setpoint channel D (pump range): H" : "Setpoint channel D (pump range): L";
}

void button_toggle_range(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *w, void *, CURSDIALOG_button_action *act)
{
    act->close_dialog = FALSE;
    SetpointDlg *d = (SetpointDlg *)dlg_data;
    // Logical negation gives 0 or 1, the two values the label and the message use. The label has
    // to be set again, as it holds text and not the range itself.
    d->range = !d->range;
    CURSDIALOG_setlabel(w, range_label(d->range));
}

// strtod skips leading blanks and accepts a sign, so padded text such as " +2.5" from the pump
// entry reads back as 2.5. Text without a number gives 0.
double entry_value(CURSDIALOG_widget *w)
{
    char text[64];
    CURSDIALOG_getvalue(w, text, sizeof text);
    return strtod(text, NULL);
}

// Sends the four fields as one set-point, so untouched entries go out with their preset values. If
// the display has gone since the dialog opened, nothing is sent.
void button_apply_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    const SetpointDlg *d = (const SetpointDlg *)dlg_data;
    Prv *pd = (Prv *)DISPLAY_privatedata_by_uid(d->uid);
    if (!pd || !pd->h.name[0])
        return;
    NET_HUMIDOGRAPH_Setpoint sp = {entry_value(d->a), entry_value(d->b), entry_value(d->pump), d->range};
    DISPLAY_inst_send(&pd->h, MSG_HUMIDOGRAPH_CHANGE_SETPOINT, &sp, sizeof sp);
}

CURSDIALOG_widget *numeric_entry(CURSDIALOG_type *dlg, int y, const char *label, double preset, double min, double max,
                                 const char *fmt)
{
    char text[32];
    // A missing current value is preset as 0.0, so that the marker does not appear as an editable
    // number. The same format goes into the entry's parameters.
    snprintf(text, sizeof text, fmt, IS_MVC(preset) ? 0.0 : preset);
    CURSDIALOG_DEFAULT_entry_numeric_param np;
    memset(&np, 0, sizeof np);
    np.min = min;
    np.max = max;
    UTIL_strncpynt(np.fmt, fmt, sizeof np.fmt);
    return CURSDIALOG_add_entry(dlg, 1, y, 0, CURSDIALOG_BUTTON_LINE, 0, label, text, 8,
                                CURSDIALOG_DEFAULT_entry_numeric, &np, sizeof np, NULL);
}

// Opens the dialog with the current set-point as its starting values. Nothing is sent from here;
// that is left to button_apply_close.
void open_setpoint_dialog(void *prv, DWORD uid, const void *)
{
    Prv *pd = (Prv *)prv;
    const NET_HUMIDOGRAPH_Setpoint &cur = pd->status.sp_cur;
    SetpointDlg *d = (SetpointDlg *)calloc(1, sizeof *d);
    if (!d)
        return;
    d->uid = uid;
    // Reduces the range to 0 or 1, the form button_toggle_range flips between.
    d->range = cur.range != 0 ? 1 : 0;
    CURSDIALOG_type *dlg =
        CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Change setpoint", 0, d, 0, NULL, free);
    // Without a dialog nobody else will release the block, so it is freed here. Otherwise free was
    // handed to the dialog and it must not be freed again.
    if (!dlg) {
        free(d);
        return;
    }
    // The entries are stored after the dialog exists, and button_apply_close reads them back
    // through the same block. Channels A and B run from 0 to 100, while the pump also takes
    // negative values.
    d->a = numeric_entry(dlg, 1, "Setpoint channel A:", cur.a, 0, 100, "%.1f");
    d->b = numeric_entry(dlg, 2, "Setpoint channel B:", cur.b, 0, 100, "%.1f");
    d->pump = numeric_entry(dlg, 3, "Setpoint channel C (pump):", cur.pump, -100, 100, "%+5.1f");
    d->toggle = CURSDIALOG_add_button(dlg, 1, 4, 0, CURSDIALOG_BUTTON_LINE, 0, range_label(d->range),
                                      button_toggle_range, NULL, 0, NULL);
    CURSDIALOG_add_button(dlg, 1, 5, 10, CURSDIALOG_BUTTON_SIDE, 0, "Apply", button_apply_close, NULL, 0, NULL);
    CURSDIALOG_widget *cancel = CURSDIALOG_add_button(dlg, 11, 5, 10, CURSDIALOG_BUTTON_SIDE, 0, "Cancel",
                                                      CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    // The dialog opens on Cancel, so sending a new set-point takes a deliberate move to Apply.
    CURSDIALOG_force_widget_focus(dlg, cancel);
}

// The caption follows the scanning state at the time the menu is opened. Both entries use the
// gated form of the button, as they lead to commands for the daemon.
void menu_extra(CURSDIALOG_type *dlg, void *prv, DWORD uid, int r)
{
    const Prv *pd = (const Prv *)prv;
    DISPLAY_inst_add_gated_button(dlg, r, '2',
                                  pd->scanning.enable ? "2 Disable setpoint scanning" : "2 Enable setpoint scanning",
                                  uid, send_scanning);
    DISPLAY_inst_add_gated_button(dlg, r + 1, '3', "3 Change setpoint", uid, open_setpoint_dialog);
}

BOOL HUMIDOGRAPH_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    return DISPLAY_inst_keypress(&((Prv *)prv)->h, cps->uid, kp->key, NULL, 0, menu_extra);
}

} // namespace

// The init slot is empty because HUMIDOGRAPH_match creates and fills the private data itself
// through create.
const DISPLAY_DECL DDCL_HUMIDOGRAPH = {sizeof(HUMIDOGRAPH_prv_data),
                                       NULL,
                                       HUMIDOGRAPH_cleanup,
                                       HUMIDOGRAPH_update,
                                       HUMIDOGRAPH_msg_proc,
                                       HUMIDOGRAPH_keypress,
                                       HUMIDOGRAPH_match};
