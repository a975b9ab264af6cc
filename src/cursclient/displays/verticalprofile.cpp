// The flight-profile display ("Schedule"): the state the task sequencer
// broadcasts, and behind the password its enable switch, the site waypoint
// and the reset of its tasks. The waypoint choice comes from every GPS
// client's definitions, kept console-wide by the match operation.
#include <cstdlib>
#include <cstring>

#include "displays.h"
#include "frame.h"
#include "general_util.h"
#include "net_ds/gps.h"
#include "net_ds/verticalprofile.h"
#include "netpack.h"
#include "util.h"
#include "passwd.h"

// Shared by all schedule displays. The match operation writes it, and the waypoint dialog reads it
// once the valid flag is set. Each definition message replaces the whole set, so the latest sender
// wins.
NET_GPS_AllWaypointInfo g_verticalprofile_waypoints;
BOOL g_verticalprofile_waypoints_valid;

namespace {

// A distance of 100 km becomes 53.99568 nautical miles and is drawn without decimals.
constexpr double k_nm_per_km = 0.5399568;
const char k_title[] = "Schedule";

struct VERTICALPROFILE_prv_data {
    DISPLAY_inst_head h;
    NET_VERTICALPROFILE_All vpa;
};

using Prv = VERTICALPROFILE_prv_data;

// The frame and the menu carry "Schedule" where other displays carry the
// instrument's name.
class ScheduleTitle {
public:
    // Swaps the title in for the lifetime of the object. The whole array is saved, and the
    // destructor puts it back on every way out of the scope.
    explicit ScheduleTitle(DISPLAY_inst_head *h) : h_(h)
    {
        memcpy(saved_, h->display_name, sizeof saved_);
        UTIL_strncpynt(h->display_name, k_title, sizeof h->display_name);
    }
    ~ScheduleTitle() { memcpy(h_->display_name, saved_, sizeof saved_); }

private:
    DISPLAY_inst_head *h_;
    char saved_[sizeof(DISPLAY_inst_head::display_name)];
};

int n_waypoints()
{
    // The count comes from a message, so it is capped at 8 before it bounds a loop over the
    // waypoints.
    int n = g_verticalprofile_waypoints.n_waypoints;
    return n < 8 ? n : 8;
}

void send(const Prv *pd, NETMSG_type type, const void *data, size_t sz)
{
    // The entry supplies the ds_tie that goes with the payload; a type without an entry is queued
    // with NULL.
    const NETMSG_entry *e = NETPACK_find_msg_by_type(type);
    VAKMSG_queue_message(&g_lnk.msg_lnk, type, 0, pd->h.name, data, sz, e ? e->ds_tie : NULL);
}

// The display of uid when it still exists with a source to command.
Prv *commandable(DWORD uid)
{
    Prv *pd = (Prv *)DISPLAY_privatedata_by_uid(uid);
    return pd && pd->h.name[0] ? pd : NULL;
}

// Builds the opposite of the enabled state last broadcast. A result of 0 means that buf was too
// small and nothing was written.
size_t enabled_payload(void *prv, void *buf, size_t sz)
{
    NET_VERTICALPROFILE_SetEnabled se;
    memset(&se, 0, sizeof se);
    se.enabled = ((Prv *)prv)->vpa.enabled ? FALSE : TRUE;
    if (sz < sizeof se)
        return 0;
    memcpy(buf, &se, sizeof se);
    return sizeof se;
}

// This and k_enable differ in their label only. The direction comes from vpa.enabled at the time
// the payload is built.
const DISPLAY_command k_disable = {"Disable scheduled tasks", MSG_VERTICALPROFILE_SET_ENABLED, enabled_payload};
const DISPLAY_command k_enable = {"Enable scheduled tasks", MSG_VERTICALPROFILE_SET_ENABLED, enabled_payload};
const DISPLAY_command k_reset = {"Reset tasks to preflight state", MSG_VERTICALPROFILE_RESETTASKS, NULL};

BOOL VERTICALPROFILE_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    Prv *pd = (Prv *)prv;
    memset(&pd->vpa, 0, sizeof pd->vpa);
    // With these missing, "GPS INVALID" blinks until the first broadcast brings real positions.
    pd->vpa.wp_home.distance = pd->vpa.wp_home.bearing = MVC;
    pd->vpa.wp_site.distance = pd->vpa.wp_site.bearing = MVC;
    pd->vpa.enabled = FALSE;
    UTIL_strncpynt(pd->vpa.last_task, "NONE", sizeof pd->vpa.last_task);
    pd->vpa.last_task_time = -1;
    return DISPLAY_inst_init(&pd->h, mps, 29, 9);
}

void VERTICALPROFILE_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((Prv *)prv)->h);
}

// The time of day of t in UTC, then eight blanks; only the blanks for -1
// or a missing time.
void VERTICALPROFILE_time(FTIME t, char *out, size_t sz)
{
    char hms[16] = "";
    if (t != -1 && !IS_MVC(t))
        GENERAL_hms(t, hms, sizeof hms);
    snprintf(out, sz, "%s        ", hms);
}

void waypoint_row(Prv *pd, int r, const char *label, const NET_VERTICALPROFILE_Waypoint *w)
{
    // Room for a terminator even when the name fills its whole field.
    char name[sizeof w->name + 1];
    UTIL_strncpynt(name, w->name, sizeof name);
    GENERAL_printable(name);
    // A missing distance stays missing; scaled, it would be drawn as a number.
    double nm = IS_MVC(w->distance) ? MVC : w->distance * k_nm_per_km;
    SFMT_altprintf(&pd->h.sbfr, "%s  %8s *~3.0f/*~-4.0f", label, name, w->bearing, nm);
    mvwaddstr(pd->h.win->win, r, 1, SFMT_get_buffer(&pd->h.sbfr));
}

void VERTICALPROFILE_update(void *prv, DISPLAY_common_params *cps, void *)
{
    Prv *pd = (Prv *)prv;
    if (!pd->h.win || !pd->h.win->win)
        return;
    {
        // The title lives only in this block, so the display has its own name back before the rest
        // is drawn.
        ScheduleTitle t(&pd->h);
        DISPLAY_inst_frame(&pd->h);
    }
    WINDOW *w = pd->h.win->win;
    const NET_VERTICALPROFILE_All &a = pd->vpa;
    waypoint_row(pd, 1, "Home:", &a.wp_home);
    waypoint_row(pd, 2, "Site:", &a.wp_site);
    mvwaddstr(w, 3, 1, a.enabled ? "Events:    ENABLED" : "Events:    DISABLED");
    char task[sizeof a.last_task + 1];
    UTIL_strncpynt(task, a.last_task, sizeof task);
    GENERAL_printable(task);
    mvwprintw(w, 4, 1, "Last task: %-16.16s", task);
    char t[32];
    VERTICALPROFILE_time(a.last_task_time, t, sizeof t);
    mvwprintw(w, 5, 1, "Task time: %s", t);
    // Takes the time from the common parameters when there are any, otherwise from the system.
    VERTICALPROFILE_time(cps ? cps->curtime : UTIL_ftime(), t, sizeof t);
    mvwprintw(w, 6, 1, "Sys time:  %s", t);
    // One missing value out of the four is enough to raise the mark.
    if (IS_MVC(a.wp_home.distance) || IS_MVC(a.wp_home.bearing) || IS_MVC(a.wp_site.distance) ||
        IS_MVC(a.wp_site.bearing))
        DISPLAY_inst_blink(&pd->h, "GPS INVALID", 7);
}

void VERTICALPROFILE_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    Prv *pd = (Prv *)prv;
    const VAKMSG_proc_msg *pm = mp->pm;
    // Only broadcasts whose source name equals this display's name exactly are taken.
    if (!pm || !pm->msg || !pm->pds || !pm->src_name || strcmp(pm->src_name, pd->h.name) != 0)
        return;
    if (pm->msg->msg == MSG_VERTICALPROFILE_ALL)
        memcpy(&pd->vpa, pm->pds, sizeof pd->vpa);
}

// Collects waypoint definitions on the way through, whoever sent them, and returns prv unchanged,
// so it has no influence on the matching.
void *VERTICALPROFILE_match(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    const VAKMSG_proc_msg *pm = mp ? mp->pm : NULL;
    if (pm && pm->msg && pm->pds && pm->msg->msg == MSG_GPS_WAYPOINT_DEF) {
        memcpy(&g_verticalprofile_waypoints, pm->pds, sizeof g_verticalprofile_waypoints);
        g_verticalprofile_waypoints_valid = TRUE;
    }
    return prv;
}

// Holds the waypoint's name, not its index, so a new set of definitions arriving while the dialog
// is open cannot turn the choice into another site.
struct SiteChoice {
    DWORD uid;
    char name[sizeof(NET_GPS_WaypointDef::name) + 1];
};

void VERTICALPROFILE_button_swp_selected_close(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data,
                                               CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    const SiteChoice *c = (const SiteChoice *)w_data;
    // Looked up again, since the display may have closed or have no source by the time a site is
    // picked.
    Prv *pd = commandable(c->uid);
    if (!pd)
        return;
    NET_VERTICALPROFILE_SetWaypoint sw;
    memset(&sw, 0, sizeof sw);
    UTIL_strncpynt(sw.name, c->name, sizeof sw.name);
    send(pd, MSG_VERTICALPROFILE_SET_SITE, &sw, sizeof sw);
}

void VERTICALPROFILE_button_setwaypoint_passwd(BOOL ok, void *param)
{
    // This callback owns param: the uid is read first, then the block is freed before any return,
    // so a refused password does not leak it.
    DWORD uid = *(DWORD *)param;
    free(param);
    // Everything is checked after the password, because the display may have gone while the prompt
    // was open. Without definitions no dialog appears.
    if (!ok || !commandable(uid) || !g_verticalprofile_waypoints_valid || n_waypoints() == 0)
        return;
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Select waypoint", 0, &uid,
                                             sizeof uid, NULL, NULL);
    if (!dlg)
        return;
    // The first definition is home; it is not offered as a site.
    int r = 1;
    // Row r runs level with index i, and Cancel takes the row after the last site. Three
    // definitions give sites in rows 1 and 2 and Cancel in row 3; a single one gives Cancel alone.
    for (int i = 1; i < n_waypoints(); i++, r++) {
        SiteChoice c;
        c.uid = uid;
        UTIL_strncpynt(c.name, g_verticalprofile_waypoints.wp[i].name, sizeof c.name);
        CURSDIALOG_add_button(dlg, 1, r, 0, CURSDIALOG_BUTTON_LINE, 0, c.name,
                              VERTICALPROFILE_button_swp_selected_close, &c, sizeof c, NULL);
    }
    CURSDIALOG_widget *cancel = CURSDIALOG_add_button(dlg, 1, r, 0, CURSDIALOG_BUTTON_LINE, 0, "Cancel",
                                                      CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    if (cancel)
        CURSDIALOG_force_widget_focus(dlg, cancel);
}

void VERTICALPROFILE_button_setwaypoint_close(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data,
                                              CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    // The uid goes into a heap block because the password prompt may answer after this function
    // has returned. If malloc fails, the dialog just closes.
    DWORD *uid = (DWORD *)malloc(sizeof(DWORD));
    if (!uid)
        return;
    *uid = *(const DWORD *)w_data;
    // The block now belongs to the password callback, which frees it.
    PASSWD_checkpass(VERTICALPROFILE_button_setwaypoint_passwd, uid);
}

void menu_extra(CURSDIALOG_type *dlg, void *, DWORD uid, int r)
{
    // The hot key follows the row while the label has a fixed 3, so the two agree when r is 3: '0'
    // + 3 is '3'.
    CURSDIALOG_add_button(dlg, 1, r, 0, CURSDIALOG_BUTTON_LINE, '0' + r, "3 Select site waypoint",
                          VERTICALPROFILE_button_setwaypoint_close, &uid, sizeof uid, NULL);
    DISPLAY_inst_command_button(dlg, uid, r + 1, &k_reset);
}

BOOL VERTICALPROFILE_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    Prv *pd = (Prv *)prv;
    // Lives through the whole call, so a menu opened by this key is titled "Schedule"; the
    // display's name returns when the function ends.
    ScheduleTitle t(&pd->h);
    // Passes a single command, the one whose label reverses the state last broadcast.
    return DISPLAY_inst_keypress(&pd->h, cps->uid, kp->key, pd->vpa.enabled ? &k_disable : &k_enable, 1,
                                 menu_extra);
}

} // namespace

// The last entry is the match operation; without it the waypoint definitions would stay empty and
// the site dialog would not open.
const DISPLAY_DECL DDCL_verticalprofile = {sizeof(VERTICALPROFILE_prv_data), VERTICALPROFILE_init,
                                           VERTICALPROFILE_cleanup, VERTICALPROFILE_update,
                                           VERTICALPROFILE_msg_proc, VERTICALPROFILE_keypress,
                                           VERTICALPROFILE_match};
