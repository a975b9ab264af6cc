// The GPS display: the last fix of one GPS client and the distance and
// bearing to the waypoint the operator picks from that client's list.
#include <cstring>

#include "displays.h"
#include "frame.h"
#include "general_util.h"
#include "net_ds/gps.h"
#include "netpack.h"
#include "util.h"

namespace {

// An altitude of 1000 in the instant message is drawn as 3280.8 ft, and a waypoint distance of 10
// as 5 nm, since that row prints no decimals.
constexpr double k_ft_per_m = 3.280839895;
constexpr double k_nm_per_km = 0.5399568;

// Holds the latest copy of each of the four GPS messages plus the operator's choice. GPS_msg_proc
// overwrites the copies whole and GPS_update only reads them. One index addresses the same
// waypoint in wp_defs and wp_status.
struct GPS_prv_data {
    DISPLAY_inst_head h;
    NET_GPS_Fixinfo instant;
    NET_GPS_Status status;
    NET_GPS_AllWaypointInfo wp_defs;
    NET_GPS_AllWaypointStatus wp_status;
    // Index into wp_defs.wp and wp_status.wp, or -1 when nothing is selected.
    int i_activewaypoint;
};

using Prv = GPS_prv_data;

// The definitions the arrays hold.
int n_defs(const Prv *pd)
{
    // The count arrives in the message and may be larger than the array: 12 gives 8 here. Code
    // that indexes wp must take its limit from this function, not from n_waypoints.
    return pd->wp_defs.n_waypoints < 8 ? pd->wp_defs.n_waypoints : 8;
}

// MVC marks a missing value. Multiplying it would turn it into an ordinary number that IS_MVC no
// longer recognises, so it passes through unchanged.
double scaled(double v, double f)
{
    return IS_MVC(v) ? MVC : v * f;
}

BOOL GPS_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    Prv *pd = (Prv *)prv;
    NETPACK_fill_mvc(&pd->instant, "NET_GPS_Fixinfo", sizeof pd->instant);
    memset(&pd->status, 0, sizeof pd->status);
    NETPACK_fill_mvc(&pd->wp_defs, "NET_GPS_AllWaypointInfo", sizeof pd->wp_defs);
    // Must follow the fill, which covers the whole structure including the count. Zero makes
    // n_defs report an empty list until a definition message arrives.
    pd->wp_defs.n_waypoints = 0;
    NETPACK_fill_mvc(&pd->wp_status, "NET_GPS_AllWaypointStatus", sizeof pd->wp_status);
    pd->i_activewaypoint = -1;
    return DISPLAY_inst_init(&pd->h, mps, 24, 12);
}

void GPS_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((Prv *)prv)->h);
}

void row(Prv *pd, int r, const char *fmt, double v)
{
    SFMT_altprintf(&pd->h.sbfr, fmt, v);
    mvwaddstr(pd->h.win->win, r, 1, SFMT_get_buffer(&pd->h.sbfr));
}

void GPS_update(void *prv, DISPLAY_common_params *, void *)
{
    Prv *pd = (Prv *)prv;
    if (!pd->h.win || !pd->h.win->win)
        return;
    DISPLAY_inst_frame(&pd->h);
    WINDOW *w = pd->h.win->win;
    row(pd, 1, "Latitude:    *~4.4f", pd->instant.latitude);
    row(pd, 2, "Longitude:  *~5.4f", pd->instant.longitude);
    row(pd, 3, "Alt ft msl:  *~4.1f", scaled(pd->instant.altitude, k_ft_per_m));
    row(pd, 4, "Gnd spd kts: *~4.1f", pd->instant.ground_speed);
    row(pd, 5, "Course true:  *~3.1f", pd->instant.course_true);
    FTIME ft = pd->instant.fixtime;
    // A missing time or one that is not positive is shown as NONE instead of being formatted as a
    // clock time.
    if (!IS_MVC(ft) && ft > 0) {
        char t[16];
        GENERAL_hms(ft, t, sizeof t);
        mvwprintw(w, 6, 1, "Time of fix:  %s", t);
    } else {
        mvwaddstr(w, 6, 1, "Time of fix:  NONE");
    }
    int i = pd->i_activewaypoint;
    if (i >= 0 && i < n_defs(pd)) {
        // One byte longer than the message field, so a name that fills the field still has room
        // for its terminator.
        char name[sizeof pd->wp_defs.wp[i].name + 1];
        UTIL_strncpynt(name, pd->wp_defs.wp[i].name, sizeof name);
        GENERAL_printable(name);
        // Cut to the window: a long name would run over the border.
        mvwprintw(w, 7, 1, "Waypoint:%8.13s", name);
        row(pd, 8, " Dist nm:    *~4.0f", scaled(pd->wp_status.wp[i].distance, k_nm_per_km));
        row(pd, 9, " Bearing:     *~3.0f", pd->wp_status.wp[i].bearing);
    } else {
        mvwaddstr(w, 7, 1, "Waypoint:     NONE");
    }
    // Both warnings share row 10 and lost communication wins, because the fix flag says nothing
    // current without it. The zeroed status from GPS_init therefore shows the communication
    // warning first.
    if (!pd->status.have_comms) {
        DISPLAY_inst_nocomms(&pd->h, 10);
    } else if (!pd->status.valid_fix) {
        wattrset(w, (int)COLOR_PAIR(CP_RED_BLUE));
        WINS_center_string(pd->h.win, "INVALID FIX", 10);
        // Puts the frame's normal attribute back, otherwise later drawing in this window would
        // stay in the warning colours.
        wattrset(w, FRAME_attr_normal());
    }
}

void GPS_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    Prv *pd = (Prv *)prv;
    if (!DISPLAY_inst_own_message(&pd->h, mp))
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    if (!pm->msg || !pm->pds)
        return;
    switch (pm->msg->msg) {
    case MSG_GPS_INSTANT:
        memcpy(&pd->instant, pm->pds, sizeof pd->instant);
        break;
    case MSG_GPS_STATUS:
        memcpy(&pd->status, pm->pds, sizeof pd->status);
        break;
    case MSG_GPS_WAYPOINT_DEF:
        memcpy(&pd->wp_defs, pm->pds, sizeof pd->wp_defs);
        // Tested after the copy, so the limit is that of the new list. With index 5 selected, a
        // list of 3 moves the selection to 0; the first list to arrive turns -1 into 0, so a
        // waypoint shows before anyone picks one.
        if (n_defs(pd) == 0)
            pd->i_activewaypoint = -1;
        else if (pd->i_activewaypoint < 0 || pd->i_activewaypoint >= n_defs(pd))
            pd->i_activewaypoint = 0;
        break;
    case MSG_GPS_WAYPOINT_STATUS:
        memcpy(&pd->wp_status, pm->pds, sizeof pd->wp_status);
        break;
    default:
        break;
    }
}

// Carries the display's uid rather than a pointer to its data, because the display may be gone by
// the time the button is pressed.
struct WaypointChoice {
    DWORD uid;
    int index;
};

// Looks the display up again and checks the index against the list as it is now. If the list
// shrank while the dialog was open, the selection becomes -1 and the row reads NONE.
void GPS_button_select_waypoint_close(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data,
                                      CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    const WaypointChoice *c = (const WaypointChoice *)w_data;
    Prv *pd = (Prv *)DISPLAY_privatedata_by_uid(c->uid);
    if (pd)
        pd->i_activewaypoint = c->index < n_defs(pd) ? c->index : -1;
}

void GPS_button_waypoints_close(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data,
                                CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    DWORD uid = *(const DWORD *)w_data;
    Prv *pd = (Prv *)DISPLAY_privatedata_by_uid(uid);
    // The list may have emptied since menu_extra offered the button, so the count is tested again.
    if (!pd || n_defs(pd) == 0)
        return;
    CURSDIALOG_type *dlg =
        CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Waypoints", 0, &uid, sizeof uid, NULL, NULL);
    if (!dlg)
        return;
    // The limit of 8 in n_defs keeps the hot keys single digits, '1' to '8'. The index stored in
    // the choice is one less than the digit shown.
    for (int i = 0; i < n_defs(pd); i++) {
        char name[sizeof pd->wp_defs.wp[i].name + 1], label[32];
        UTIL_strncpynt(name, pd->wp_defs.wp[i].name, sizeof name);
        snprintf(label, sizeof label, "%c %s", '1' + i, name);
        WaypointChoice c = {uid, i};
        CURSDIALOG_add_button(dlg, 1, 1 + i, 0, CURSDIALOG_BUTTON_LINE, '1' + i, label,
                              GPS_button_select_waypoint_close, &c, sizeof c, NULL);
    }
}

// Adds the waypoint entry only while there is something to choose from, at the row the caller
// passes in.
void menu_extra(CURSDIALOG_type *dlg, void *prv, DWORD uid, int r)
{
    if (n_defs((Prv *)prv) > 0)
        CURSDIALOG_add_button(dlg, 1, r, 0, CURSDIALOG_BUTTON_LINE, '2', "2 Waypoints", GPS_button_waypoints_close,
                              &uid, sizeof uid, NULL);
}

BOOL GPS_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    return DISPLAY_inst_keypress(&((Prv *)prv)->h, cps->uid, kp->key, NULL, 0, menu_extra);
}

} // namespace

const DISPLAY_DECL DDCL_gps = {sizeof(GPS_prv_data), GPS_init, GPS_cleanup, GPS_update,
                               GPS_msg_proc, GPS_keypress, NULL};
