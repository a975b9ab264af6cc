// The filter sampler's window: pressure drop and volume of each filter,
// bypass, ball valve, rack heat, sample conditions, the active and the
// next filter; its menu changes the filters and sets or releases the
// bypass, behind the operator password.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "conf.h"
#include "cursdialog.h"
#include "displays.h"
#include "frame.h"
#include "generated/msg_list.h"
#include "io.h"
#include "net_ds/filter.h"
#include "passwd.h"
#include "util.h"

namespace {

typedef char FILTER_chan[32];

typedef struct {
    DISPLAY_inst_head h;
    NET_FILTER_Status status;
    NET_FILTER_RackHeat rackheat;
    FILTER_chan dp_channels[8];
    FILTER_chan Q_sample_chan, T_sample_chan, T_rack_chan, RH_sample_chan;
    BOOL override_locks;
} FILTER_prv_data;

constexpr int k_cols = 55, k_rows = 17;

// The station digit: the second character of the name after its last ';'.
int station_digit(const char *src)
{
    const char *s = strrchr(src, ';');
    s = s ? s + 1 : src;
    int d;
    if (sscanf(s, "%*c%01d%*01d", &d) != 1)
        return 2;
    return d;
}

void override_name(CONF_node *vars, const char *key, FILTER_chan out)
{
    const char *v = vars ? CONF_lookup(vars, key) : NULL;
    if (v != NULL && v[0] != '\0')
        UTIL_strncpynt(out, v, sizeof(FILTER_chan));
}

void FILTER_names(FILTER_prv_data *p, const char *src)
{
    int d = station_digit(src);
    for (int n = 1; n <= 8; n++)
        snprintf(p->dp_channels[n - 1], sizeof p->dp_channels[0], "Pd_P%d%d", d, n);
    snprintf(p->Q_sample_chan, sizeof p->Q_sample_chan, "Q_Q%d1", d);
    snprintf(p->T_sample_chan, sizeof p->T_sample_chan, "T_V%d1", d);
    snprintf(p->RH_sample_chan, sizeof p->RH_sample_chan, "U_V%d1", d);
    // The digit alone, zero-padded like the other names' station digit.
    snprintf(p->T_rack_chan, sizeof p->T_rack_chan, "T_V%02d", d);
    CONF_node *vars = g_conf ? CONF_lookup_tree_va(g_conf, "DisplayVariables", src, (const char *)NULL) : NULL;
    for (int n = 1; n <= 8; n++) {
        char key[16];
        snprintf(key, sizeof key, "dP;%d", n);
        override_name(vars, key, p->dp_channels[n - 1]);
    }
    override_name(vars, "Q_sample", p->Q_sample_chan);
    override_name(vars, "T_sample", p->T_sample_chan);
    override_name(vars, "T_rack", p->T_rack_chan);
    override_name(vars, "U_sample", p->RH_sample_chan);
}

BOOL FILTER_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    FILTER_prv_data *p = (FILTER_prv_data *)prv;
    p->status.bypassed = TRUE;
    p->status.done = TRUE;
    p->status.changing = FALSE;
    p->status.current_filter = 0;
    p->status.time_started = -1;
    p->status.time_next = -1;
    for (double &v : p->status.volumes)
        v = MVC;
    p->status.V_bypass = MVC;
    p->rackheat.watts = MVC;
    FILTER_names(p, mps && mps->src_name ? mps->src_name : "");
    return DISPLAY_inst_init(&p->h, mps, k_cols, k_rows);
}

void FILTER_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((FILTER_prv_data *)prv)->h);
}

void FILTER_update(void *prv, DISPLAY_common_params *, void *)
{
    FILTER_prv_data *p = (FILTER_prv_data *)prv;
    if (!p->h.win || !p->h.win->win)
        return;
    DISPLAY_inst_frame(&p->h);
    WINDOW *w = p->h.win->win;
    SFMT_buffer *bf = &p->h.sbfr;
    const NET_FILTER_Status &st = p->status;
    for (int n = 1; n <= 8; n++) {
        SFMT_altprintf(bf, "dP_%d (hPa):      *~4.1f", n, IO_lookup(p->dp_channels[n - 1]));
        mvwaddstr(w, n, 1, SFMT_get_buffer(bf));
        SFMT_altprintf(bf, "Volume %d (m3):    *~3.3f", n, st.volumes[n - 1]);
        mvwaddstr(w, n, 27, SFMT_get_buffer(bf));
    }
    int frame = p->h.win->focused && !CURSDIALOG_active() ? FRAME_attr_focused() : FRAME_attr_normal();
    wattrset(w, frame);
    mvwaddch(w, 9, 0, ACS_LTEE);
    mvwhline(w, 9, 1, ACS_HLINE, k_cols - 2);
    mvwaddch(w, 9, k_cols - 1, ACS_RTEE);
    wattrset(w, FRAME_attr_normal());

    SFMT_altprintf(bf, "Bypassed:           %s", st.bypassed ? " TRUE" : "FALSE");
    mvwaddstr(w, 10, 1, SFMT_get_buffer(bf));
    SFMT_altprintf(bf, "Bypass volume (m3): *~3.3f", st.V_bypass);
    mvwaddstr(w, 10, 27, SFMT_get_buffer(bf));
    SFMT_altprintf(bf, "Manual ball valve: %s", st.changing ? "CLOSED" : "  OPEN");
    mvwaddstr(w, 11, 1, SFMT_get_buffer(bf));
    SFMT_altprintf(bf, "Sample T (c):       *~3.1f", IO_lookup(p->T_sample_chan));
    mvwaddstr(w, 11, 27, SFMT_get_buffer(bf));
    SFMT_altprintf(bf, "Rack Heater (watts):  *~3.0f", p->rackheat.watts);
    mvwaddstr(w, 12, 1, SFMT_get_buffer(bf));
    SFMT_altprintf(bf, "Rack T (c):          *~3.1f", IO_lookup(p->T_rack_chan));
    mvwaddstr(w, 12, 27, SFMT_get_buffer(bf));
    SFMT_altprintf(bf, "Sample RH (%%):      *~3.1f", IO_lookup(p->RH_sample_chan));
    mvwaddstr(w, 13, 1, SFMT_get_buffer(bf));

    if (st.changing)
        SFMT_copystr(bf, "Active Filter:   CHANGING");
    else if (st.done)
        SFMT_copystr(bf, "Active Filter:       DONE");
    else
        SFMT_printf(bf, "Active Filter:          %d", st.current_filter + 1);
    mvwaddstr(w, 14, 1, SFMT_get_buffer(bf));
    SFMT_altprintf(bf, "Q Filter (slpm):     *~2.1f", IO_lookup(p->Q_sample_chan));
    mvwaddstr(w, 14, 27, SFMT_get_buffer(bf));

    struct tm tm;
    time_t next = (time_t)st.time_next;
    if (st.changing) {
        SFMT_copystr(bf, "Next Filter:     CHANGING");
    } else if (st.time_next > 0 && !IS_MVC(st.time_next) && gmtime_r(&next, &tm) != NULL) {
        SFMT_printf(bf, "Next Filter:            %d at ", st.current_filter + 2);
        SFMT_printfcat(bf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
    } else {
        SFMT_copystr(bf, "Next Filter:         DONE");
    }
    mvwaddstr(w, 15, 1, SFMT_get_buffer(bf));
}

void FILTER_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    FILTER_prv_data *p = (FILTER_prv_data *)prv;
    if (!DISPLAY_inst_own_message(&p->h, mp))
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    if (!pm->msg || !pm->pds)
        return;
    if (pm->msg->msg == MSG_FILTER_STATUS)
        memcpy(&p->status, pm->pds, sizeof p->status);
    else if (pm->msg->msg == MSG_FILTER_RACK_HEAT)
        memcpy(&p->rackheat, pm->pds, sizeof p->rackheat);
}

// ---------------------------------------------------------------- commands

FILTER_prv_data *live(const void *uid_data)
{
    DWORD uid;
    memcpy(&uid, uid_data, sizeof uid);
    FILTER_prv_data *p = (FILTER_prv_data *)DISPLAY_privatedata_by_uid(uid);
    return p && p->h.name[0] ? p : NULL;
}

void send(FILTER_prv_data *p, NETMSG_type type)
{
    VAKMSG_queue_message(&g_lnk.msg_lnk, type, 0, p->h.name, NULL, 0, NULL);
}

void FILTER_button_changefinal_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                     CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    if (FILTER_prv_data *p = live(dlg_data))
        send(p, p->status.changing ? MSG_FILTER_CHANGE_END : MSG_FILTER_CHANGE_BEGIN);
}

void FILTER_button_toggleoverride(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *w, void *,
                                  CURSDIALOG_button_action *act)
{
    act->close_dialog = FALSE;
    FILTER_prv_data *p = live(dlg_data);
    if (!p)
        return;
    p->override_locks = !p->override_locks;
    CURSDIALOG_setlabel(w, p->override_locks ? "[*] Override locks" : "[ ] Override locks");
}

void FILTER_button_dobypass_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                  CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    if (FILTER_prv_data *p = live(dlg_data))
        send(p, p->override_locks ? MSG_FILTER_BYPASSOVERRIDE : MSG_FILTER_BYPASS);
}

void FILTER_button_dounbypass_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                    CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    if (FILTER_prv_data *p = live(dlg_data))
        send(p, p->override_locks ? MSG_FILTER_UNBYPASSOVERRIDE : MSG_FILTER_UNBYPASS);
}

CURSDIALOG_type *dialog(const char *title, DWORD uid)
{
    return CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), title, 0, &uid, sizeof uid, NULL, NULL);
}

// Takes the uid copy that the password gate was given.
FILTER_prv_data *granted(BOOL ok, void *param, DWORD *uid)
{
    memcpy(uid, param, sizeof *uid);
    free(param);
    return ok ? live(uid) : NULL;
}

void FILTER_button_change_passwd(BOOL ok, void *param)
{
    DWORD uid;
    FILTER_prv_data *p = granted(ok, param, &uid);
    if (!p)
        return;
    CURSDIALOG_type *dlg = dialog("Manual ball valve position", uid);
    if (!dlg)
        return;
    BOOL changing = p->status.changing;
    CURSDIALOG_add_button(dlg, 1, 1, 18, CURSDIALOG_BUTTON_SIDE, 0, changing ? "Open" : "Closed",
                          FILTER_button_changefinal_close, NULL, 0, NULL);
    CURSDIALOG_widget *cancel = CURSDIALOG_add_button(dlg, 19, 1, 18, CURSDIALOG_BUTTON_SIDE, 0,
                                                      changing ? "Closed" : "Open", CURSDIALOG_DEFAULT_button_close,
                                                      NULL, 0, NULL);
    if (cancel)
        CURSDIALOG_force_widget_focus(dlg, cancel);
}

void FILTER_button_bypass_passwd(BOOL ok, void *param)
{
    DWORD uid;
    FILTER_prv_data *p = granted(ok, param, &uid);
    if (!p)
        return;
    p->override_locks = FALSE;
    CURSDIALOG_type *dlg = dialog("Set bypass", uid);
    if (!dlg)
        return;
    CURSDIALOG_add_button(dlg, 1, 1, 0, CURSDIALOG_BUTTON_LINE, 0, "[ ] Override locks",
                          FILTER_button_toggleoverride, NULL, 0, NULL);
    CURSDIALOG_add_button(dlg, 1, 2, 18, CURSDIALOG_BUTTON_SIDE, 0, "Bypass", FILTER_button_dobypass_close, NULL,
                          0, NULL);
    CURSDIALOG_add_button(dlg, 19, 2, 18, CURSDIALOG_BUTTON_SIDE, 0, "Unbypass", FILTER_button_dounbypass_close,
                          NULL, 0, NULL);
    CURSDIALOG_widget *cancel = CURSDIALOG_add_button(dlg, 19, 3, 18, CURSDIALOG_BUTTON_SIDE, 0, "Cancel",
                                                      CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    if (cancel)
        CURSDIALOG_force_widget_focus(dlg, cancel);
}

void ask_password(const void *w_data, PASSWD_callback cb)
{
    DWORD *copy = (DWORD *)malloc(sizeof(DWORD));
    if (!copy)
        return;
    memcpy(copy, w_data, sizeof *copy);
    PASSWD_checkpass(cb, copy);
}

void FILTER_button_change(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    ask_password(w_data, FILTER_button_change_passwd);
}

void FILTER_button_bypass(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    ask_password(w_data, FILTER_button_bypass_passwd);
}

void FILTER_open_menu(CURSDIALOG_type *dlg, void *prv, DWORD uid, int row)
{
    FILTER_prv_data *p = (FILTER_prv_data *)prv;
    CURSDIALOG_add_button(dlg, 1, row, 0, CURSDIALOG_BUTTON_LINE, '2',
                          p->status.changing ? "2 Filter start" : "2 Filter change", FILTER_button_change, &uid,
                          sizeof uid, NULL);
    CURSDIALOG_add_button(dlg, 1, row + 1, 0, CURSDIALOG_BUTTON_LINE, '3', "3 Set bypass", FILTER_button_bypass, &uid,
                          sizeof uid, NULL);
}

BOOL FILTER_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    return DISPLAY_inst_keypress(&((FILTER_prv_data *)prv)->h, cps->uid, kp->key, NULL, 0, FILTER_open_menu);
}

} // namespace

const DISPLAY_DECL DDCL_filter = {sizeof(FILTER_prv_data), FILTER_init, FILTER_cleanup, FILTER_update,
                                  FILTER_msg_proc, FILTER_keypress, NULL};
