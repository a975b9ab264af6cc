/*
 * Drives the outputs a, b, pump and range from steps that repeat every hour. A step arrives as a
 * timed event, exec_setpoint merges it into sp_last, and set_outputs writes the channels and
 * broadcasts the status. During start-up, a span check or switched-off scanning, steps are only
 * remembered, and sp_last goes out once scanning runs again. Span checks are locks by source name;
 * the earlier state returns when the last one goes. Change scanning before calling set_outputs,
 * because the status reads it.
 */
#include "humidograph.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "builtins.h"
#include "hourly.h"
#include "io.h"
#include "net_ds/common.h"
#include "net_ds/humidograph.h"
#include "outlet.h"
#include "settings.h"

namespace {

using Prv = HUMIDOGRAPH_prv_data;
using Setpoint = HUMIDOGRAPH_setpoint;

constexpr DWORD k_all_bits = 0xFFFFFFFFu;
constexpr DWORD k_kept = MSGFLAG_BROADCAST | MSGFLAG_SAVE;
// Zero is a real value in these fields, so "nothing given" needs its own values; a
// value-initialised Setpoint would drive the outputs.
constexpr Setpoint k_none = {MVC, MVC, MVC, -1};

NET_HUMIDOGRAPH_Setpoint to_net(const Setpoint &sp)
{
    NET_HUMIDOGRAPH_Setpoint n{};
    n.a = sp.a;
    n.b = sp.b;
    n.pump = sp.pump;
    n.range = sp.range;
    return n;
}

// With scanning off or no step to come, the next time stays -1 and the next set-point k_none.
void broadcast_output_change(Prv *pd)
{
    NET_HUMIDOGRAPH_Status st{};
    st.sp_cur = to_net(pd->sp_output);
    st.time_cur = pd->output_change_time;
    st.sp_next = to_net(k_none);
    st.time_next = -1;
    if (pd->scanning) {
        HOURLY_owner_match m = {HUMIDOGRAPH_setpoint_schedule, pd};
        EVENTAT_event *ev = EVENTAT_findnext(HOURLY_match_owner, &m);
        FTIME t = ev ? EVENTAT_timeofevent(ev) : -1;
        Setpoint sp = ev ? ((HUMIDOGRAPH_schedule_data *)EVENTAT_paramofevent(ev))->sp : k_none;
        // The step now running is invisible to the search: it counts at
        // its next time.
        if (pd->running_next >= 0 && (t < 0 || pd->running_next < t)) {
            // With steps at 10:00 and 10:30, the one running at 10:00 is next due at 11:00 and
            // loses to 10:30; a lone step reports itself at 11:00.
            t = pd->running_next;
            sp = pd->running_sp;
        }
        if (t >= 0) {
            st.sp_next = to_net(sp);
            st.time_next = t;
        }
    }
    OUTLET_send(MSG_HUMIDOGRAPH_STATUS, k_kept, NULL, &st, sizeof st);
}

void broadcast_scanning(Prv *pd)
{
    NET_HUMIDOGRAPH_Scanning sc{};
    sc.enable = pd->scanning ? TRUE : FALSE;
    OUTLET_send(MSG_HUMIDOGRAPH_SCANNING, k_kept, NULL, &sc, sizeof sc);
}

// Writes just the fields sp gives and gathers them in sp_output. It leaves sp_last alone, which
// keeps idle, span-check and console values out of the schedule's memory.
void set_outputs(Prv *pd, const Setpoint &sp, FTIME now)
{
    pd->output_change_time = now;
    if (BUILTIN_given(sp.a)) {
        pd->sp_output.a = sp.a;
        OUTLET_io_set(pd->chan_a.c_str(), sp.a);
    }
    if (BUILTIN_given(sp.b)) {
        pd->sp_output.b = sp.b;
        OUTLET_io_set(pd->chan_b.c_str(), sp.b);
    }
    if (BUILTIN_given(sp.pump)) {
        pd->sp_output.pump = sp.pump;
        OUTLET_io_set(pd->chan_pump.c_str(), HUMIDOGRAPH_pump_volts(sp.pump));
    }
    if (sp.range != -1) {
        pd->sp_output.range = sp.range;
        OUTLET_io_set_digital(pd->range_mask.c_str(), sp.range != 0 ? k_all_bits : 0, k_all_bits);
    }
    broadcast_output_change(pd);
}

// Fields a step leaves out keep their earlier value: with {40, 50, 0, 1} in sp_last, a step giving
// only pump 20 makes {40, 50, 20, 1}.
void exec_setpoint(Prv *pd, const Setpoint &sp, FTIME now)
{
    if (BUILTIN_given(sp.a))
        pd->sp_last.a = sp.a;
    if (BUILTIN_given(sp.b))
        pd->sp_last.b = sp.b;
    if (BUILTIN_given(sp.pump))
        pd->sp_last.pump = sp.pump;
    if (sp.range != -1)
        pd->sp_last.range = sp.range;
    // A step held back is still remembered above. Otherwise all of sp_last is sent, not just this
    // step, which also brings back fields a console change has moved.
    if (pd->startup || !pd->scanning)
        broadcast_output_change(pd);
    else
        set_outputs(pd, pd->sp_last, now);
}

// The state from before the span checks, once the last lock is gone.
void restore_after_spancheck(Prv *pd, FTIME now)
{
    if (pd->spancheck_scanning) {
        pd->scanning = true;
        set_outputs(pd, pd->sp_last, now);
        broadcast_scanning(pd);
    } else {
        // Needs no scanning message: off was already announced when the check began or when
        // scanning was switched off during it.
        pd->scanning = false;
        set_outputs(pd, pd->sp_idle, now);
    }
}

bool drop_lock(Prv *pd, const char *name)
{
    auto it = std::find(pd->spancheck_locks.begin(), pd->spancheck_locks.end(), name);
    if (it == pd->spancheck_locks.end())
        return false;
    pd->spancheck_locks.erase(it);
    return true;
}

// A source holds at most one lock, as its old one is dropped first. If X starts, then Y, the end
// of X changes nothing while Y still holds; the end of Y restores.
void spancheck_phase(Prv *pd, const char *src, const NET_COMMON_Neph_SpancheckPhase *ph, FTIME now)
{
    bool held = drop_lock(pd, src);
    if (ph->phase != NET_COMMON_NEPH_SC_NONE) {
        if (pd->spancheck_locks.empty()) {
            // An empty list with held true means the sole holder moved to another phase. Its own
            // check has turned scanning off, so saving again would lose the state to return to.
            if (!held)
                pd->spancheck_scanning = pd->scanning;
            pd->scanning = false;
            set_outputs(pd, pd->sp_spancheck, now);
            broadcast_scanning(pd);
        }
        pd->spancheck_locks.push_back(src);
        return;
    }
    // A phase 0 of a source holding no lock (the kept one the server
    // replays at connect) ends nothing.
    if (!held || !pd->spancheck_locks.empty())
        return;
    restore_after_spancheck(pd, now);
}

Setpoint read_setpoint(CONF_node *local, const char *key)
{
    Setpoint sp = k_none;
    if (!HUMIDOGRAPH_setpoint_parse(CONF_lookup(local, key), &sp))
        sp = k_none;
    return sp;
}

BOOL HUMIDOGRAPH_init(void *prv, BUILTIN_common_params *cp, CONF_node *, CONF_node *local, BUILTIN_running *handle)
{
    // prv is raw memory, so the strings and the vector are constructed in place here and destroyed
    // by hand in HUMIDOGRAPH_cleanup.
    Prv *pd = new (prv) Prv();
    FTIME now = cp->curtime;
    pd->sp_output = pd->sp_last = k_none;
    pd->chan_a = SETTING_text(local, "Chan;A", "HumidographA");
    pd->chan_b = SETTING_text(local, "Chan;B", "HumidographB");
    pd->chan_pump = SETTING_text(local, "Chan;Pump", "HumidographPump");
    pd->range_mask = SETTING_text(local, "Chan;PumpRange", "PumpRange");
    pd->sp_idle = read_setpoint(local, "Setpoint;Idle");
    pd->sp_init = read_setpoint(local, "Setpoint;Init");
    pd->sp_spancheck = read_setpoint(local, "Setpoint;Spancheck");
    pd->scanning = SETTING_truth(local, "Scanning", true);
    pd->chan_flow = SETTING_text(local, "Chan;Flow", "");
    pd->flow_shutoff = SETTING_number(local, "MinimumFlow", -1);
    pd->flow_check_time = now + 10.0;
    pd->spancheck_scanning = pd->scanning;

    if (pd->scanning) {
        // Must be set before exec_setpoint gets the current step below, which is then only stored;
        // the init set-point stays until HUMIDOGRAPH_event_startupdone.
        pd->startup = true;
        HUMIDOGRAPH_schedule_data sd = {pd, k_none};
        EVENTAT_add(now + SETTING_time(local, "StartupTime", 60), HUMIDOGRAPH_event_startupdone, &sd, sizeof sd);
        set_outputs(pd, pd->sp_init, now);
    } else {
        set_outputs(pd, pd->sp_idle, now);
    }

    Setpoint current = k_none;
    auto add = [pd](FTIME t, const Setpoint &sp) {
        HUMIDOGRAPH_schedule_data sd = {pd, sp};
        EVENTAT_add(t, HUMIDOGRAPH_setpoint_schedule, &sd, sizeof sd);
    };
    if (HOURLY_read_schedule(CONF_lookup_tree(local, "Setpoint"), now, 0, {"Init", "Idle", "Spancheck"},
                             HUMIDOGRAPH_setpoint_parse, add, &current))
        exec_setpoint(pd, current, now);

    broadcast_scanning(pd);
    BUILTIN_schdule_think(handle, 0);
    return TRUE;
}

void HUMIDOGRAPH_cleanup(void *prv, BUILTIN_running *)
{
    Prv *pd = (Prv *)prv;
    // The timed events hold pd, so they have to go before it is destroyed.
    HOURLY_delete_events(pd);
    pd->~Prv();
}

FTIME HUMIDOGRAPH_think(void *prv, BUILTIN_common_params *cp, BUILTIN_running *)
{
    Prv *pd = (Prv *)prv;
    FTIME now = cp->curtime;
    // Without a MinimumFlow above 0 and a flow channel there is no check. With a minimum of 10, a
    // reading of 9.5 stops the schedule, 10 does not, and a missing one is ignored.
    if (pd->scanning && !pd->startup && now > pd->flow_check_time && pd->flow_shutoff > 0 && !pd->chan_flow.empty()) {
        double flow = IO_lookup(pd->chan_flow.c_str());
        if (BUILTIN_given(flow) && flow < pd->flow_shutoff) {
            // With scanning off, the monitor message is not repeated at the next pass. Clearing
            // spancheck_scanning too keeps the end of a span check from turning the schedule back
            // on.
            pd->scanning = false;
            pd->spancheck_scanning = false;
            set_outputs(pd, pd->sp_idle, now);
            broadcast_scanning(pd);
            OUTLET_monitor(1, now, "Low analyzer flow, setpoint scanning disabled");
        }
    }
    // Long past: due again at every pass.
    return 1.0;
}

void HUMIDOGRAPH_msg_proc(void *prv, BUILTIN_common_params *cp, BUILTIN_msg_params *mp, BUILTIN_running *)
{
    Prv *pd = (Prv *)prv;
    VAKMSG_proc_msg *pm = mp->pm;
    if (pm == NULL || pm->msg == NULL)
        return;
    FTIME now = cp->curtime;
    switch (pm->msg->msg) {
    case MSG_COMMON_NEPH_SPANCHECK_PHASE:
        if (pm->pds != NULL && pm->src_name != NULL)
            spancheck_phase(pd, pm->src_name, (const NET_COMMON_Neph_SpancheckPhase *)pm->pds, now);
        break;
    case MSG_HUMIDOGRAPH_CHANGE_SETPOINT:
        if (pm->pds != NULL) {
            const NET_HUMIDOGRAPH_Setpoint *n = (const NET_HUMIDOGRAPH_Setpoint *)pm->pds;
            // Not stored in sp_last, so a console change lasts only until the next step or change
            // of state sends other values.
            set_outputs(pd, {n->a, n->b, n->pump, n->range}, now);
        }
        break;
    case MSG_HUMIDOGRAPH_SET_SCANNING:
        if (pm->pds != NULL) {
            bool on = ((const NET_HUMIDOGRAPH_Scanning *)pm->pds)->enable != FALSE;
            bool was = pd->scanning;
            // The new state first, so that the status names the next step
            // only while the schedule runs.
            pd->scanning = pd->spancheck_scanning = on;
            if (on && !was)
                set_outputs(pd, pd->sp_last, now);
            else if (!on && was)
                set_outputs(pd, pd->sp_idle, now);
            broadcast_scanning(pd);
        }
        break;
    case MSG_NOTIFY_CLIENT_TERMINATE:
        // A client that has left cannot end its own check. Without the test for held locks, the
        // departure of a client while no check runs would find the list empty and reset the
        // outputs.
        if (pm->src_name != NULL && !pd->spancheck_locks.empty()) {
            drop_lock(pd, pm->src_name);
            if (pd->spancheck_locks.empty())
                restore_after_spancheck(pd, now);
        }
        break;
    default:
        break;
    }
}

const BUILTIN_DECL k_decl = {sizeof(HUMIDOGRAPH_prv_data), HUMIDOGRAPH_init, NULL, HUMIDOGRAPH_cleanup,
                             HUMIDOGRAPH_think, HUMIDOGRAPH_msg_proc};

} // namespace

// An empty field keeps its place: "40;;-20" gives a 40, pump -20, and leaves b and range not
// given.
bool HUMIDOGRAPH_setpoint_parse(const char *text, HUMIDOGRAPH_setpoint *sp)
{
    *sp = k_none;
    if (text == NULL)
        return false;
    bool any = false;
    char field[64];
    for (int i = 0; i < 4 && UTIL_stringfield(text, ";,", i, field, sizeof field); i++) {
        UTIL_strip_lead_trail_space(field);
        if (field[0] == '\0')
            continue;
        any = true;
        double v = UTIL_atofv(field);
        // Text such as "L" means low: it reads as MVC, which the non-zero test alone would take
        // for high.
        if (i == 3)
            sp->range = field[0] == 'H' || field[0] == 'h' || (!IS_MVC(v) && v != 0) ? 1 : 0;
        else
            (i == 0 ? sp->a : i == 1 ? sp->b : sp->pump) = v;
    }
    return any;
}

// The slope is 0.04 V per unit, so 50 gives 7 V; the limits act beyond 95 either way, and 100
// gives 8.8 V.
double HUMIDOGRAPH_pump_volts(double pump)
{
    // 1 V at -100, 9 V at +100, kept 0.2 V inside those ends.
    return std::clamp(5.0 + pump * (9.0 - 1.0) / 200.0, 1.2, 8.8);
}

void HUMIDOGRAPH_setpoint_schedule(EVENTAT_params *params, EVENTAT_action *action, void *param)
{
    HUMIDOGRAPH_schedule_data *sd = (HUMIDOGRAPH_schedule_data *)param;
    // Counted from the scheduled time, so a late pass does not shift the step within the hour.
    action->repeat_time = params->sched_time + 3600.0;
    // Needed only for the status sent inside exec_setpoint, and reset afterwards so that a stale
    // time does not compete with the pending events.
    sd->pd->running_next = action->repeat_time;
    sd->pd->running_sp = sd->sp;
    exec_setpoint(sd->pd, sd->sp, params->cur_time);
    sd->pd->running_next = -1;
}

void HUMIDOGRAPH_event_startupdone(EVENTAT_params *params, EVENTAT_action *, void *param)
{
    Prv *pd = ((HUMIDOGRAPH_schedule_data *)param)->pd;
    if (!pd->startup)
        return;
    pd->startup = false;
    // A span check still running keeps its set-point; its end restores.
    if (!pd->spancheck_locks.empty())
        return;
    // sp_last now includes the steps that came during start-up; idle applies if scanning was
    // turned off meanwhile.
    set_outputs(pd, pd->scanning ? pd->sp_last : pd->sp_idle, params->cur_time);
}

const BUILTIN_DECL BDCL_HUMIDOGRAPH = k_decl;
