/*
 * Drives the impactor's digital outputs between cut points, on hourly events read from the
 * configuration and on messages. Init queues the events; when one fires, run_change re-arms it for
 * the next hour and hands the cut point through exec_cutpoint to set_outputs, which sets the
 * outputs and broadcasts the status. With scanning off the events still run but are only
 * remembered in cp_last, so switching it on again resumes where the schedule stands. The events
 * point into the private block, so cleanup deletes them before destroying it.
 */
#include "cutpoints.h"

#include <new>

#include "builtins.h"
#include "hourly.h"
#include "net_ds/cutpoints.h"
#include "net_ds/log.h"
#include "outlet.h"
#include "settings.h"

namespace {

using Prv = CUTPOINTS_prv_data;

constexpr DWORD k_all_bits = 0xFFFFFFFFu;
constexpr DWORD k_kept = MSGFLAG_BROADCAST | MSGFLAG_SAVE;
// A change takes effect this much before its nominal time; a change to
// fine holds value 2 for twice as long.
constexpr double k_lead = 1.1;
constexpr double k_fine_hold = 2.2;

// The search matches CUTPOINTS_cutpoint_schedule alone, so the second half of a change to fine and
// the periodic broadcast are not reported as the next change. Adding k_lead gives back the nominal
// time: an event at 598.9 is announced as 600.
void broadcast_output_change(Prv *pd)
{
    NET_CUTPOINTS_Status st{};
    st.cp_cur.val = pd->cp_output.val;
    st.time_cur = pd->output_change_time;
    st.cp_next.val = -1;
    st.time_next = -1;
    if (pd->scanning) {
        HOURLY_owner_match m = {CUTPOINTS_cutpoint_schedule, pd};
        EVENTAT_event *ev = EVENTAT_findnext(HOURLY_match_owner, &m);
        FTIME t = ev ? EVENTAT_timeofevent(ev) : -1;
        int v = ev ? ((CUTPOINTS_schedule_data *)EVENTAT_paramofevent(ev))->cp.val : -1;
        // The change now running is invisible to the search: it counts at
        // its next time.
        if (pd->running_next >= 0 && (t < 0 || pd->running_next < t)) {
            t = pd->running_next;
            v = pd->running_cp.val;
        }
        if (t >= 0) {
            st.cp_next.val = v;
            st.time_next = t + k_lead;
        }
    }
    OUTLET_send(MSG_CUTPOINTS_STATUS, k_kept, NULL, &st, sizeof st);
}

void broadcast_scanning(Prv *pd)
{
    NET_CUTPOINTS_Scanning sc{};
    sc.enable = pd->scanning ? TRUE : FALSE;
    OUTLET_send(MSG_CUTPOINTS_SCANNING, k_kept, NULL, &sc, sizeof sc);
}

void set_outputs(Prv *pd, CUTPOINTS_cutpoint cp, FTIME now)
{
    // A value of -1 leaves the outputs as they are, yet the time is stamped and the status sent.
    pd->output_change_time = now;
    if (cp.val != -1) {
        // Compared before cp_output is overwritten. A scheduled change from 0 to fine flushes
        // twice, at 0 to 2 and at 2 to 1, the second message moving flush_until on.
        if (cp.val != pd->cp_output.val && pd->flush_time > 0) {
            NET_LOG_AVG_Flush f{};
            f.flush_until = now + pd->flush_time;
            OUTLET_send(MSG_LOG_AVG_FLUSH, MSGFLAG_BROADCAST, NULL, &f, sizeof f);
        }
        pd->cp_output = cp;
        bool fine = cp.val == 1 || cp.val == 2;
        OUTLET_io_set_digital(pd->val_mask.c_str(), fine ? k_all_bits : 0, k_all_bits);
    }
    broadcast_output_change(pd);
}

void exec_cutpoint(Prv *pd, CUTPOINTS_cutpoint cp, FTIME now)
{
    pd->cp_last = cp;
    if (pd->scanning)
        set_outputs(pd, pd->cp_last, now);
    else
        broadcast_output_change(pd);
}

void run_change(EVENTAT_params *params, EVENTAT_action *action, void *param, bool counted)
{
    CUTPOINTS_schedule_data *sd = (CUTPOINTS_schedule_data *)param;
    // Counted from the scheduled time, so that a late run does not shift the later hours.
    action->repeat_time = params->sched_time + 3600.0;
    if (counted) {
        // Set before exec_cutpoint, whose broadcast reads them; a schedule with a single step
        // would otherwise report no next change.
        sd->pd->running_next = action->repeat_time;
        sd->pd->running_cp = sd->cp;
    }
    exec_cutpoint(sd->pd, sd->cp, params->cur_time);
    sd->pd->running_next = -1;
}

void add_change(Prv *pd, FTIME t, int val, EVENTAT_callback cb)
{
    // pd has to be the first member: HOURLY_match_owner finds an entry's events by the first
    // pointer in their parameter.
    CUTPOINTS_schedule_data sd = {pd, {val}};
    EVENTAT_add(t, cb, &sd, sizeof sd);
}

BOOL CUTPOINTS_init(void *prv, BUILTIN_common_params *cp, CONF_node *, CONF_node *local, BUILTIN_running *)
{
    Prv *pd = new (prv) Prv();
    FTIME now = cp->curtime;
    pd->flush_time = SETTING_time(local, "FlushTime", 0);
    pd->val_mask = SETTING_text(local, "Chan;Impactor", "AnalyzerImpactor");
    if (!CUTPOINTS_cutpoint_parse(CONF_lookup(local, "Cutpoint;Idle"), &pd->cp_idle))
        pd->cp_idle.val = -1;
    pd->scanning = SETTING_truth(local, "Scanning", true);

    // Idle goes out first and stays when there is no current step or scanning is off; otherwise
    // the step replaces it below.
    set_outputs(pd, pd->cp_idle, now);

    CUTPOINTS_cutpoint current{-1};
    auto add = [pd](FTIME t, CUTPOINTS_cutpoint v) {
        // For a fine step 600 s into the hour t is 598.9: value 2 is due then and value 1 at
        // 601.1.
        if (v.val == 1) {
            add_change(pd, t, 2, CUTPOINTS_cutpoint_schedule);
            add_change(pd, t + k_fine_hold, 1, CUTPOINTS_cutpoint_schedule_nodisplay);
        } else {
            add_change(pd, t, 0, CUTPOINTS_cutpoint_schedule);
        }
    };
    if (HOURLY_read_schedule(CONF_lookup_tree(local, "Cutpoint"), now, -k_lead, {"Idle"}, CUTPOINTS_cutpoint_parse,
                             add, &current))
        exec_cutpoint(pd, current, now);

    broadcast_scanning(pd);
    CUTPOINTS_schedule_data sd = {pd, {-1}};
    EVENTAT_add(now + 10.0, CUTPOINTS_broadcast_schedule, &sd, sizeof sd);
    return TRUE;
}

void CUTPOINTS_cleanup(void *prv, BUILTIN_running *)
{
    Prv *pd = (Prv *)prv;
    HOURLY_delete_events(pd);
    pd->~Prv();
}

void CUTPOINTS_msg_proc(void *prv, BUILTIN_common_params *cp, BUILTIN_msg_params *mp, BUILTIN_running *)
{
    Prv *pd = (Prv *)prv;
    VAKMSG_proc_msg *pm = mp->pm;
    if (pm == NULL || pm->msg == NULL || pm->pds == NULL)
        return;
    if (pm->msg->msg == MSG_CUTPOINTS_CHANGE_CUTPOINT) {
        // cp_last stays untouched, so switching scanning off and on brings back the schedule's
        // value, not this one.
        set_outputs(pd, {((const NET_CUTPOINTS_Cutpoint *)pm->pds)->val}, cp->curtime);
    } else if (pm->msg->msg == MSG_CUTPOINTS_SET_SCANNING) {
        bool on = ((const NET_CUTPOINTS_Scanning *)pm->pds)->enable != FALSE;
        bool was = pd->scanning;
        // The new state first, so that the status sent with the outputs
        // names the next change only while the schedule runs.
        pd->scanning = on;
        // A request for the state already in force leaves the outputs alone and only repeats the
        // broadcast.
        if (on && !was)
            set_outputs(pd, pd->cp_last, cp->curtime);
        else if (!on && was)
            set_outputs(pd, pd->cp_idle, cp->curtime);
        broadcast_scanning(pd);
    }
}

const BUILTIN_DECL k_decl = {sizeof(CUTPOINTS_prv_data), CUTPOINTS_init, NULL, CUTPOINTS_cleanup, NULL,
                             CUTPOINTS_msg_proc};

} // namespace

bool CUTPOINTS_cutpoint_parse(const char *text, CUTPOINTS_cutpoint *cp)
{
    char field[64];
    if (text == NULL || !UTIL_stringfield(text, ";,", 0, field, sizeof field) || field[0] == '\0')
        return false;
    cp->val = UTIL_strcasecmp(field, "FINE") == 0 ? 1 : 0;
    return true;
}

void CUTPOINTS_cutpoint_schedule(EVENTAT_params *params, EVENTAT_action *action, void *param)
{
    run_change(params, action, param, true);
}

// Ends the hold of a change to fine. It is not counted, as the change was already announced by the
// event that set value 2.
void CUTPOINTS_cutpoint_schedule_nodisplay(EVENTAT_params *params, EVENTAT_action *action, void *param)
{
    run_change(params, action, param, false);
}

void CUTPOINTS_broadcast_schedule(EVENTAT_params *params, EVENTAT_action *action, void *param)
{
    Prv *pd = ((CUTPOINTS_schedule_data *)param)->pd;
    broadcast_output_change(pd);
    broadcast_scanning(pd);
    action->repeat_time = params->sched_time + 15.0;
}

const BUILTIN_DECL BDCL_CUTPOINTS = k_decl;
