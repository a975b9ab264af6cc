// The TSI-type nephelometer and its passive listener: scattering, zero or
// photon counts in three data modes, sample conditions and lamp, the next
// zero and the span-check phase; the zero and parameter commands.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "displays.h"
#include "general_util.h"
#include "frame.h"
#include "generated/msg_list.h"
#include "nephspan.h"

namespace {

// Keeps the latest record of each kind sent by a TSI-type nephelometer and draws them on one
// screen, with a dialog for changing its parameters. NEPH_init fills the records with missing
// values, NEPH_msg_proc overwrites them as messages arrive, and NEPH_update picks one data block
// through a View. Two declarations share this code and differ in the NEPH_make given at init. The
// dialog is filled from the stored config, and on Apply its entries are read back into a copy that
// is sent to the instrument; the stored config changes when a config message comes in.
constexpr int k_cols = 55, k_rows = 18;

const NEPH_make kTsi = {NEPH_KIND_TSI, 13, TRUE, MSG_NEPH_ISSUE_ZERO, "displays/neph"};
// Has 0 where the active instrument names its zero command; the parameter dialog tests the kind to
// refuse this one.
const NEPH_make kPassive = {NEPH_KIND_PASSIVE, 13, TRUE, (NETMSG_type)0, "displays/neph"};

struct NEPH_prv_data {
    NEPH_common c;
    NET_NEPH_Avg avg;
    NET_NEPH_Instant instant;
    NET_NEPH_Zero zero;
    NET_NEPH_ZeroSchedule zero_schedule;
    NET_NEPH_Modes modes;
    NET_NEPH_Config config;
};

// One data block, whichever record the data mode selects.
struct View {
    // The two pointers lead into the record itself while the doubles are copies, so a View must
    // not outlive the record it was made from.
    const NET_NEPH_Scattering *s;
    const NET_NEPH_PhotonCounts *pc;
    double T_inlet, T_neph, RH_inlet, RH_neph, P_neph, alphaGR, alphabGR;
};

// Works by member name, which lets the average, the instant record and its nested running average
// share it. Pass a stored record, not a temporary, or the pointers would dangle.
template <class R> View view_of(const R &r)
{
    return {&r.s, &r.pc, r.T_inlet, r.T_neph, r.RH_inlet, r.RH_neph, r.P_neph, r.alphaGR, r.alphabGR};
}

template <class R> void missing_record(R &r)
{
    NEPH_set_missing(r.s.bsp, 3);
    NEPH_set_missing(r.s.bbsp, 3);
    // Treats the photon counts as one flat run of doubles, so the struct must hold nothing but
    // doubles.
    NEPH_set_missing((double *)&r.pc, sizeof r.pc / sizeof(double));
    r.T_inlet = r.T_neph = r.RH_inlet = r.RH_neph = r.P_neph = r.alphaGR = r.alphabGR = MVC;
}

// Puts the records in their missing state before NEPH_common_init runs, so nothing drawn later can
// show stale memory. The result is that of the common init.
BOOL NEPH_init(void *prv, DISPLAY_common_params *cps, DISPLAY_match_params *mps, const NEPH_make *make)
{
    NEPH_prv_data *d = (NEPH_prv_data *)prv;
    missing_record(d->avg);
    missing_record(d->instant);
    missing_record(d->instant.running);
    d->avg.start_time = d->instant.running.start_time = -1;
    d->instant.start_time = -1;
    d->instant.ambient = FALSE;
    // These fields exist in the instant record alone, so missing_record, which also serves the
    // averages, can't set them.
    d->instant.sec_left = d->instant.ref_green = d->instant.lamp_V = d->instant.lamp_I = d->instant.aux_in = MVC;
    // The zero record is filled as an array of doubles too; a member of another type would get a
    // meaningless bit pattern.
    NEPH_set_missing((double *)&d->zero, sizeof d->zero / sizeof(double));
    d->zero_schedule.time_next = -1;
    d->modes.flags = 0xFFFF;
    // Placeholders shown in the Mode and Flags fields until a modes message arrives.
    snprintf(d->modes.mode, sizeof d->modes.mode, "9999");
    NET_NEPH_Config &c = d->config;
    // Fields not named below, among them the three PMT voltages, stay 0. These values fill the
    // parameter dialog if it is opened before a config record has come in.
    memset(&c, 0, sizeof c);
    c.smz = 1;
    c.sta = 1;
    c.stb = 60;
    c.stp = 3600;
    c.stz = 300;
    c.smb = TRUE;
    c.sp = 75;
    c.l = TRUE;
    c.sx = 0;
    c.b = 255;
    NEPH_set_missing(c.skb, 4);
    NEPH_set_missing(c.skg, 4);
    NEPH_set_missing(c.skr, 4);
    return NEPH_common_init(&d->c, make, cps, mps, k_cols, k_rows);
}

// The display declaration has no place for a NEPH_make, so one small wrapper per instrument
// supplies it.
BOOL NEPH_init_tsi(void *prv, DISPLAY_common_params *cps, DISPLAY_match_params *mps, void *)
{
    return NEPH_init(prv, cps, mps, &kTsi);
}

BOOL NEPH_init_passive(void *prv, DISPLAY_common_params *cps, DISPLAY_match_params *mps, void *)
{
    return NEPH_init(prv, cps, mps, &kPassive);
}

void NEPH_cleanup(void *prv)
{
    NEPH_common_cleanup(&((NEPH_prv_data *)prv)->c);
}

void NEPH_update(void *prv, DISPLAY_common_params *, void *)
{
    NEPH_prv_data *d = (NEPH_prv_data *)prv;
    DISPLAY_inst_head *h = &d->c.h;
    if (!h->win || !h->win->win)
        return;
    DISPLAY_inst_frame(h);
    WINDOW *w = h->win->win;
    // Mode 1 is the running average carried inside the instant record, mode 2 the separate average
    // record, and any other value the instant data.
    View v = d->c.display_mode == 1   ? view_of(d->instant.running)
             : d->c.display_mode == 2 ? view_of(d->avg)
                                      : view_of(d->instant);
    NEPH_common *c = &d->c;
    NEPH_colour_heading(c);
    // Both layouts use rows 2 to 7, so the part of the screen below the separator keeps its place
    // when the user switches between counts and scattering.
    if (d->c.display_counts) {
        const char *f = " *~1.2.02e";
        NEPH_put3(c, 2, "SampTS:", f, v.pc->sampTS);
        NEPH_put3(c, 3, "SampBS:", f, v.pc->sampBS);
        NEPH_put3(c, 4, "DarkTS:", f, v.pc->darkTS);
        NEPH_put3(c, 5, "DarkBS:", f, v.pc->darkBS);
        NEPH_put3(c, 6, "CalTS:", f, v.pc->calTS);
        NEPH_put3(c, 7, "CalBS:", f, v.pc->calBS);
    } else {
        const char *f = "*~5.1f";
        // The last argument is the scale: a coefficient of 2.5e-5 is shown as 25.0.
        NEPH_put3(c, 2, "Bsp:", f, v.s->bsp, 3, 1e6);
        NEPH_put3(c, 3, "Bbsp:", f, v.s->bbsp, 3, 1e6);
        // The background and shift rows come from the last zero record and don't change with the
        // data mode.
        NEPH_put3(c, 4, "BspBK:", f, d->zero.bspBK, 3, 1e6);
        NEPH_put3(c, 5, "BbspBK:", f, d->zero.bbspBK, 3, 1e6);
        NEPH_put3(c, 6, "BspBKShift:", f, d->zero.bspBKshift, 3, 1e6);
        NEPH_put3(c, 7, "BbspBKShift:", f, d->zero.bbspBKshift, 3, 1e6);
    }
    NEPH_separator(c);
    char text[32];
    mvwaddstr(w, 9, 1, "Mode:");
    snprintf(text, sizeof text, "   %4s", d->modes.mode);
    GENERAL_put_text(w, 9, 18, text);
    mvwaddstr(w, 9, 30, "Sample T:");
    NEPH_put(c, 9, 44, "  *~3.1f", v.T_neph);
    mvwaddstr(w, 10, 1, "Flags:");
    snprintf(text, sizeof text, "   %04X", d->modes.flags);
    mvwaddstr(w, 10, 18, text);
    mvwaddstr(w, 10, 30, "Inlet T:");
    NEPH_put(c, 10, 44, "  *~3.1f", v.T_inlet);
    mvwaddstr(w, 11, 1, "P hPa:");
    NEPH_put(c, 11, 18, " *~4.1f", v.P_neph);
    mvwaddstr(w, 11, 30, "Sample RH:");
    NEPH_put(c, 11, 44, "   *~2.1f", v.RH_neph);
    mvwaddstr(w, 12, 1, "Alpha GR:");
    NEPH_put(c, 12, 18, "*~4.2f", v.alphaGR);
    mvwaddstr(w, 12, 30, "Inlet RH:");
    NEPH_put(c, 12, 44, "   *~2.1f", v.RH_inlet);
    mvwaddstr(w, 13, 1, "AlphaB GR:");
    NEPH_put(c, 13, 18, "*~4.2f", v.alphabGR);
    mvwaddstr(w, 13, 30, "Sec rem:");
    // Seconds remaining, the lamp readings, the green reference and the BNC input are read from
    // the instant record even while an average is on display.
    NEPH_put(c, 13, 44, "*~7.0f", d->instant.sec_left);
    mvwaddstr(w, 14, 1, "Lamp V:");
    NEPH_put(c, 14, 18, "  *~2.2f", d->instant.lamp_V);
    mvwaddstr(w, 14, 30, "Lamp I:");
    NEPH_put(c, 14, 44, "  *~2.2f", d->instant.lamp_I);
    mvwaddstr(w, 15, 1, "Green Ref:");
    NEPH_put(c, 15, 18, "*~7.0f", d->instant.ref_green);
    mvwaddstr(w, 15, 30, "BNC in mV:");
    NEPH_put(c, 15, 44, "  *~5.0f", d->instant.aux_in);
    NEPH_status_line(&d->c, 16, d->zero_schedule.time_next);
    NEPH_update_spancheck(&d->c);
}

// Copies as many bytes as the destination has, so the payload must be at least that long and laid
// out as the same struct. The message type in the caller's switch is what guarantees the match.
template <class T> void keep(T &dst, const VAKMSG_proc_msg *pm)
{
    memcpy(&dst, pm->pds, sizeof dst);
}

void NEPH_msg_proc(void *prv, DISPLAY_common_params *cps, DISPLAY_msg_params *mp, void *)
{
    NEPH_prv_data *d = (NEPH_prv_data *)prv;
    // The common handler sees the message first, and its refusal must end the work here, before
    // the payload is read.
    if (!NEPH_common_msg(&d->c, cps, mp))
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    switch (pm->msg->msg) {
    case MSG_NEPH_AVERAGE:
        keep(d->avg, pm);
        break;
    case MSG_NEPH_INSTANT:
        keep(d->instant, pm);
        break;
    case MSG_NEPH_ZERO:
        keep(d->zero, pm);
        break;
    case MSG_NEPH_ZEROSCHEDULE:
        keep(d->zero_schedule, pm);
        break;
    case MSG_NEPH_MODES:
        keep(d->modes, pm);
        // The mode text comes from the wire and is later printed with %4s, which needs a
        // terminator.
        d->modes.mode[sizeof d->modes.mode - 1] = 0;
        break;
    case MSG_NEPH_CONFIG:
        keep(d->config, pm);
        break;
    case MSG_NEPH_STATUS:
        // Reduces any nonzero value to TRUE.
        d->c.have_comms = ((const NET_NEPH_Status *)pm->pds)->have_comms ? TRUE : FALSE;
        break;
    default:
        break;
    }
}

BOOL NEPH_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    return NEPH_common_keypress(&((NEPH_prv_data *)prv)->c, cps->uid, kp->key);
}

// ---- Parameter dialog.

struct NEPH_config_wdptrs {
    // Dialog state kept from opening to closing: the entry widgets to read on Apply, and the
    // values that the toggle buttons change. The display is remembered by uid and looked up again
    // on Apply, because it may be gone by then.
    CURSDIALOG_widget *smz, *sta, *stb, *stp, *stz, *sp, *sx, *b, *svb, *svg, *svr;
    CURSDIALOG_widget *k2b, *k2g, *k2r, *k4b, *k4g, *k4r;
    BOOL l, smb;
    // The valve choice: -1 leaves the valve as it is, 0 turns it off and 1 turns it on.
    short v;
    DWORD uid;
};

// K2 prints "%.3e", nine characters: the K entries hold more than that.
constexpr int k_entry_len = 8, k_cal_entry_len = 12;

// Wraps the limits and the number format in the parameter block of the default numeric entry
// handler. The limits are doubles even for whole-number fields.
CURSDIALOG_widget *numeric_entry(CURSDIALOG_type *dlg, int x, int y, int width, const char *label,
                                 const char *text, int max_len, double min, double max, const char *fmt)
{
    CURSDIALOG_DEFAULT_entry_numeric_param np;
    memset(&np, 0, sizeof np);
    np.min = min;
    np.max = max;
    snprintf(np.fmt, sizeof np.fmt, "%s", fmt);
    return CURSDIALOG_add_entry(dlg, x, y, width, CURSDIALOG_BUTTON_LINE, 0, label, text, max_len,
                                CURSDIALOG_DEFAULT_entry_numeric, &np, sizeof np, NULL);
}

CURSDIALOG_widget *short_entry(CURSDIALOG_type *dlg, int row, const char *label, short v, double min, double max)
{
    char text[16];
    snprintf(text, sizeof text, "%hd", v);
    // The format is applied to double limits, hence %.0f, while the starting text is printed from
    // the short itself.
    return numeric_entry(dlg, 1, row, 0, label, text, k_entry_len, min, max, "%.0f");
}

// Adds the blue, green and red entries for one K constant on one row and stores the widgets in
// out, which needs room for three. The index is one less than the number in the name: K2 is
// element 1, K4 is element 3.
void cal_entries(CURSDIALOG_type *dlg, int row, const char *k, const NET_NEPH_Config &c, int idx, double min,
                 double max, const char *fmt, CURSDIALOG_widget **out)
{
    const double v[3] = {c.skb[idx], c.skg[idx], c.skr[idx]};
    static const int cols[] = {1, 18, 33};
    char first[16];
    snprintf(first, sizeof first, "%s B: ", k);
    const char *labels[] = {first, "G: ", "R: "};
    for (int i = 0; i < 3; i++) {
        char text[32];
        // The text uses the same format as the entry: 0.0025 becomes 2.500e-03 for K2, nine
        // characters within the limit of twelve.
        snprintf(text, sizeof text, fmt, v[i]);
        out[i] = numeric_entry(dlg, cols[i], row, 15, labels[i], text, k_cal_entry_len, min, max, fmt);
    }
}

const char *smb_label(BOOL smb)
{
    return smb ? "Backscatter mode" : "Total mode";
}

const char *lamp_label(BOOL l)
{
    return l ? "Lamp ON" : "Lamp OFF";
}

const char *valve_label(short v)
{
    return v == 0 ? "Zero valve off" : v == 1 ? "Zero valve on" : "Zero valve unchanged";
}

void button_smb(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *w, void *, CURSDIALOG_button_action *)
{
    NEPH_config_wdptrs *p = (NEPH_config_wdptrs *)dlg_data;
    p->smb = !p->smb;
    CURSDIALOG_setlabel(w, smb_label(p->smb));
}

void button_lamp(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *w, void *, CURSDIALOG_button_action *)
{
    NEPH_config_wdptrs *p = (NEPH_config_wdptrs *)dlg_data;
    p->l = !p->l;
    CURSDIALOG_setlabel(w, lamp_label(p->l));
}

void button_valve(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *w, void *, CURSDIALOG_button_action *)
{
    NEPH_config_wdptrs *p = (NEPH_config_wdptrs *)dlg_data;
    // Steps through unchanged, off, on and back to unchanged.
    p->v = p->v == -1 ? 0 : p->v == 0 ? 1 : -1;
    CURSDIALOG_setlabel(w, valve_label(p->v));
}

// Text that doesn't start with a number gives 0. The value is narrowed to 16 bits, so the limits
// of the entries must stay within the range of a short.
short int_of(CURSDIALOG_widget *w)
{
    char text[64];
    CURSDIALOG_getvalue(w, text, sizeof text);
    return (short)atoi(text);
}

double real_of(CURSDIALOG_widget *w)
{
    char text[64];
    CURSDIALOG_getvalue(w, text, sizeof text);
    return atof(text);
}

// Builds a new config from the entries and sends it. The dialog closes in either case, but nothing
// is sent if the display no longer exists or has no name.
void NEPH_button_applyconfig_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                   CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    const NEPH_config_wdptrs *p = (const NEPH_config_wdptrs *)dlg_data;
    NEPH_prv_data *d = (NEPH_prv_data *)DISPLAY_privatedata_by_uid(p->uid);
    if (!d || !d->c.h.name[0])
        return;
    // Starting from the stored config carries over any field that the dialog has no entry for.
    NET_NEPH_Config c = d->config;
    // The K constants are the exception to that: the dialog edits K2 and K4, and elements 0 and 2
    // of each colour go out as missing instead of repeating the stored numbers.
    NEPH_set_missing(c.skb, 4);
    NEPH_set_missing(c.skg, 4);
    NEPH_set_missing(c.skr, 4);
    c.smz = int_of(p->smz);
    c.sta = int_of(p->sta);
    c.stb = int_of(p->stb);
    c.stp = int_of(p->stp);
    c.stz = int_of(p->stz);
    c.sp = int_of(p->sp);
    c.sx = int_of(p->sx);
    c.b = int_of(p->b);
    c.svb = int_of(p->svb);
    c.svg = int_of(p->svg);
    c.svr = int_of(p->svr);
    c.skb[1] = real_of(p->k2b);
    c.skg[1] = real_of(p->k2g);
    c.skr[1] = real_of(p->k2r);
    c.skb[3] = real_of(p->k4b);
    c.skg[3] = real_of(p->k4g);
    c.skr[3] = real_of(p->k4r);
    c.l = p->l;
    c.smb = p->smb;
    DISPLAY_inst_send(&d->c.h, MSG_NEPH_SETCONFIG, &c, sizeof c);
    // The valve is not part of the config and travels in its own message, sent after it and just
    // when a state was chosen.
    if (p->v != -1) {
        NET_NEPH_OverrideParams o = {p->v};
        DISPLAY_inst_send(&d->c.h, MSG_NEPH_OVERRIDEPARAMS, &o, sizeof o);
    }
}

void config_cleanup(void *data)
{
    free(data);
}

} // namespace

void NEPH_button_config_passwd(void *prv, DWORD uid, const void *)
{
    NEPH_prv_data *d = (NEPH_prv_data *)prv;
    // The passive listener shares this private data and leaves here without a dialog.
    if (d->c.make->kind != NEPH_KIND_TSI)
        return;
    NEPH_config_wdptrs *p;
    if ((p = (NEPH_config_wdptrs *)calloc(1, sizeof(NEPH_config_wdptrs))) == NULL) {
        VAK_ASSERT_FAILED_ERRNO("(p = malloc(sizeof(NEPH_config_wdptrs))) != NULL");
        return;
    }
    const NET_NEPH_Config &c = d->config;
    p->uid = uid;
    p->l = c.l;
    p->smb = c.smb;
    // Opening with no valve choice means that Apply sends no override unless the user presses that
    // button.
    p->v = -1;
    // The dialog gets p as its data and config_cleanup to free it. If creation fails there is no
    // dialog to do so, and p is freed below.
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Change paramters", 0, p, 0,
                                             NULL, config_cleanup);
    if (!dlg) {
        free(p);
        return;
    }
    p->smz = short_entry(dlg, 1, "SMZ - Number of autozero measurements to average: ", c.smz, 0, 24);
    p->sta = short_entry(dlg, 2, "STA - Length (sec) of averaging time: ", c.sta, 1, 9960);
    p->stb = short_entry(dlg, 3, "STB - Blanking time (sec): ", c.stb, 5, 999);
    // The field is a signed 16-bit number.
    p->stp = short_entry(dlg, 4, "STP - Time (sec) between autozeros: ", c.stp, 10, 32767);
    p->stz = short_entry(dlg, 5, "STZ - Duration (sec) of filter air zero check: ", c.stz, 1, 9999);
    p->sp = short_entry(dlg, 6, "SP - Lamp power (watts): ", c.sp, 0, 150);
    p->b = short_entry(dlg, 7, "B - Blower (0-255): ", c.b, 0, 255);
    p->svb = short_entry(dlg, 8, "SVB - Blue PMT voltage (0 or 800-1200): ", c.svb, 0, 1200);
    p->svg = short_entry(dlg, 9, "SVG - Green PMT voltage (0 or 800-1200): ", c.svg, 0, 1200);
    p->svr = short_entry(dlg, 10, "SVR - Red PMT voltage (0 or 800-1200): ", c.svr, 0, 1200);
    p->sx = short_entry(dlg, 11, "SX - Analog out (mv): ", c.sx, 0, 10000);
    CURSDIALOG_widget *k2[3], *k4[3];
    // The widgets come back in the order blue, green, red and are copied to the named members that
    // Apply reads.
    cal_entries(dlg, 12, "K2", c, 1, 1e-5, 0.01, "%.3e", k2);
    cal_entries(dlg, 13, "K4", c, 3, 0.3, 0.7, "%.3f", k4);
    p->k2b = k2[0];
    p->k2g = k2[1];
    p->k2r = k2[2];
    p->k4b = k4[0];
    p->k4g = k4[1];
    p->k4r = k4[2];
    CURSDIALOG_add_button(dlg, 1, 14, 0, CURSDIALOG_BUTTON_LINE, 0, smb_label(p->smb), button_smb, NULL, 0, NULL);
    CURSDIALOG_add_button(dlg, 1, 15, 0, CURSDIALOG_BUTTON_LINE, 0, lamp_label(p->l), button_lamp, NULL, 0, NULL);
    CURSDIALOG_add_button(dlg, 1, 16, 0, CURSDIALOG_BUTTON_LINE, 0, valve_label(p->v), button_valve, NULL, 0, NULL);
    CURSDIALOG_add_button(dlg, 1, 17, 26, CURSDIALOG_BUTTON_SIDE, 0, "Apply", NEPH_button_applyconfig_close, NULL, 0,
                          NULL);
    CURSDIALOG_widget *cancel = CURSDIALOG_add_button(dlg, 27, 17, 25, CURSDIALOG_BUTTON_SIDE, 0, "Cancel",
                                                      CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    // Focus starts on Cancel, so pressing Enter at once doesn't send a configuration.
    if (cancel)
        CURSDIALOG_force_widget_focus(dlg, cancel);
}

const DISPLAY_DECL DDCL_neph = {sizeof(NEPH_prv_data), NEPH_init_tsi,  NEPH_cleanup, NEPH_update,
                                NEPH_msg_proc,         NEPH_keypress, NULL};
// Differs from the active instrument's declaration in the init function alone.
const DISPLAY_DECL DDCL_neph_passive = {sizeof(NEPH_prv_data), NEPH_init_passive, NEPH_cleanup, NEPH_update,
                                        NEPH_msg_proc,         NEPH_keypress,     NULL};
