// The filter sampler: eight filters and a bypass switched through other
// programs' digital outputs, the sampled volume of each from a shared flow
// variable, a schedule aligned to UTC days, bypass locks, filter changes,
// rack heaters and the state kept at the server across restarts.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client.h"
#include "diag.h"
#include "eventat.h"
#include "filter_calc.h"
#include "io.h"
#include "ll.h"
#include "net_ds/filter.h"
#include "net_ds/io.h"
#include "sfmt.h"
#include "util.h"

namespace {

struct heater_defn {
    double watts;
};

struct bypass_lock {
    NET_IO_LockID lid;
    char name[32];
};

struct advance_param {
    BOOL align;
};

// Zero-based index, 0 to 7, into g_filter_volumes. g_filter_id is the logged form: index + 1 while
// sampling, 0 in bypass and -1 during a filter change.
int g_current_filter;
BOOL g_bypassed, g_done, g_changing;
int16_t g_filter_id;
FTIME g_filter_start, g_filter_next;
double g_filter_volumes[8];
double g_bypass_volume;
// Volume the running segment started from. The live total is this plus the mean flow times the
// duration of the segment, so it can be recomputed at any moment without adding anything twice.
double g_filter_oldvolume;
FTIME g_filter_starttime, g_filter_lasttime;
double g_filter_lpmsum;
long long g_filter_nsamples;
char g_chan_Q_Filter[32] = "Q_Filter";
FILTER_schedule g_schedule;
double g_cfg_blanktime;
char *g_filter_mask_all;
LL_TYPE g_heaters;
char *g_filter_mask_heaters;
double g_heaters_max_output;
LL_TYPE g_bypass_locks;
// The pending advance, or NULL when the rotation is done or filters are being changed.
EVENTAT_event *g_eva_advance_filter;
// Set once a state has been sent. From then on a saved status coming back from the server is
// ignored, because the running state is newer.
BOOL g_got_state;
BOOL g_running;

constexpr DWORD k_rack_mask = 0x1FF; // bypass output and eight filters

// ---------------------------------------------------------------- log

const LOG_map_defn g_lmd[] = {
    {"Fn", "%hd", "-9", LVT_WORD, &g_filter_id, nullptr, nullptr, nullptr,
     "Filter ID (0 bypass, -1 changing 1-8 filters)"},
    {"Qt0", "*01.3.02E", nullptr, LVT_DOUBLE, &g_bypass_volume, nullptr, nullptr, nullptr, "Bypass volume (m3)"},
    {"Qt1", "*01.3.02E", nullptr, LVT_DOUBLE, &g_filter_volumes[0], nullptr, nullptr, nullptr,
     "Filter 1 (blank) volume (m3)"},
    {"Qt2", "*01.3.02E", nullptr, LVT_DOUBLE, &g_filter_volumes[1], nullptr, nullptr, nullptr, "Filter 2 volume (m3)"},
    {"Qt3", "*01.3.02E", nullptr, LVT_DOUBLE, &g_filter_volumes[2], nullptr, nullptr, nullptr, "Filter 3 volume (m3)"},
    {"Qt4", "*01.3.02E", nullptr, LVT_DOUBLE, &g_filter_volumes[3], nullptr, nullptr, nullptr, "Filter 4 volume (m3)"},
    {"Qt5", "*01.3.02E", nullptr, LVT_DOUBLE, &g_filter_volumes[4], nullptr, nullptr, nullptr, "Filter 5 volume (m3)"},
    {"Qt6", "*01.3.02E", nullptr, LVT_DOUBLE, &g_filter_volumes[5], nullptr, nullptr, nullptr, "Filter 6 volume (m3)"},
    {"Qt7", "*01.3.02E", nullptr, LVT_DOUBLE, &g_filter_volumes[6], nullptr, nullptr, nullptr, "Filter 7 volume (m3)"},
    {"Qt8", "*01.3.02E", nullptr, LVT_DOUBLE, &g_filter_volumes[7], nullptr, nullptr, nullptr, "Filter 8 volume (m3)"},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const CLIENT_record g_records[] = {
    {"s", "Fn;Qt0;Qt1;Qt2;Qt3;Qt4;Qt5;Qt6;Qt7;Qt8", nullptr},
    {nullptr, nullptr, nullptr},
};

void state_change()
{
    LOG_write(&g_logfile, &g_lnk, "s", UTIL_ftime());
}

// ---------------------------------------------------------------- volumes

double calc_accum()
{
    return FILTER_segment_volume(g_filter_oldvolume, g_filter_starttime, g_filter_lasttime, g_filter_lpmsum,
                                 g_filter_nsamples);
}

// Air is credited to one place at a time: the bypass total while bypassed, otherwise the current
// filter. The result therefore changes with g_bypassed and g_current_filter, so a segment has to
// be closed before either of them moves.
double *current_accumulator()
{
    return g_bypassed ? &g_bypass_volume : &g_filter_volumes[g_current_filter];
}

void update_volumes()
{
    *current_accumulator() = calc_accum();
}

// Starts from the last sample time and not from now, so the stretch since that sample falls to the
// new segment and no time is lost between the two.
void new_segment(double old_volume)
{
    g_filter_starttime = g_filter_lasttime;
    g_filter_lpmsum = 0;
    g_filter_nsamples = 0;
    g_filter_oldvolume = old_volume;
}

void reset_accumulators()
{
    for (double &v : g_filter_volumes)
        v = 0;
    g_bypass_volume = 0;
    // Must come before new_segment, which takes its start time from g_filter_lasttime.
    g_filter_lasttime = UTIL_ftime();
    new_segment(0);
}

// Runs as the client's loop step. Adds one flow reading to the segment's sum and count.
void accumulate_volume()
{
    double q = IO_lookup(g_chan_Q_Filter);
    // A missing, non-finite or negative flow counts as a zero sample. It still raises the count,
    // so it lowers the mean and does not stretch the good readings over the gap.
    if (IS_MVC(q) || !std::isfinite(q) || q < 0)
        q = 0;
    g_filter_lpmsum += q;
    g_filter_nsamples++;
    g_filter_lasttime = UTIL_ftime();
}

// ---------------------------------------------------------------- outputs

void set_rack_outputs()
{
    if (g_filter_mask_all == NULL)
        return;
    DWORD val = 0;
    // Bit 0 goes on together with the filter's own bit: filter 3 gives 1 | 8 = 9. In bypass or
    // during a change the value is 0, which switches off the nine outputs in the mask.
    if (!g_bypassed && !g_changing && g_filter_id >= 1 && g_filter_id <= 8)
        val = 1u | (1u << g_filter_id);
    IO_set_digital(&g_lnk.msg_lnk, g_filter_mask_all, val, k_rack_mask);
}

// Brings the current accumulator up to date first, so the volumes sent include the running
// segment.
void send_state(DWORD flags)
{
    update_volumes();
    NET_FILTER_Status st;
    // Clears the padding too, since the struct is sent as raw bytes.
    memset(&st, 0, sizeof st);
    st.bypassed = g_bypassed;
    st.done = g_done;
    st.changing = g_changing;
    st.current_filter = g_current_filter;
    st.time_started = g_filter_start;
    st.time_next = g_filter_next;
    memcpy(st.volumes, g_filter_volumes, sizeof st.volumes);
    st.V_bypass = g_bypass_volume;
    CLIENT_send(MSG_FILTER_STATUS, flags, &st, sizeof st);
    g_got_state = TRUE;
}

// The two sets differ in MSGFLAG_WRITE_STATE alone. Real changes of state use this one; the
// once-a-second repeat and a state just taken back use the other.
constexpr DWORD k_state_now = MSGFLAG_BROADCAST | MSGFLAG_SAVE | MSGFLAG_PERSIST | MSGFLAG_WRITE_STATE;
constexpr DWORD k_state_kept = MSGFLAG_BROADCAST | MSGFLAG_SAVE | MSGFLAG_PERSIST;

// ---------------------------------------------------------------- heaters

void set_rack_heat(double w)
{
    // The order of the list is the order of the output names, so index n here is also the bit
    // number in the mask.
    double watts[FILTER_MAX_HEATERS] = {};
    int n = 0;
    for (LL_NODE *nd = g_heaters.head; nd != NULL && n < FILTER_MAX_HEATERS; nd = nd->next)
        watts[n++] = ((heater_defn *)nd->data)->watts;
    double total = 0;
    DWORD on = FILTER_heater_choice(watts, n, w, &total);
    if (g_filter_mask_heaters != NULL && n > 0) {
        // Shifting a 32-bit value by 32 is undefined, hence the separate case for a full set of
        // heaters.
        DWORD mask = n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1u);
        IO_set_digital(&g_lnk.msg_lnk, g_filter_mask_heaters, on, mask);
    }
    NET_FILTER_RackHeat rh;
    // Reports the power actually switched on, which can differ from the power requested.
    rh.watts = total;
    CLIENT_send(MSG_FILTER_RACK_HEAT, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &rh, sizeof rh);
}

// ---------------------------------------------------------------- bypass

void set_bypass(BOOL bypass)
{
    // Both sides are reduced to TRUE or FALSE, as a BOOL may hold any nonzero value. Without a
    // change nothing is logged, sent or split into a new segment.
    if ((bypass ? TRUE : FALSE) == (g_bypassed ? TRUE : FALSE))
        return;
    if (bypass) {
        // The finished total has to be stored before new_segment clears the sum and count that
        // calc_accum reads.
        g_filter_volumes[g_current_filter] = calc_accum();
        new_segment(g_bypass_volume);
        g_filter_id = g_changing ? -1 : 0;
    } else {
        g_bypass_volume = calc_accum();
        new_segment(g_filter_volumes[g_current_filter]);
        g_filter_id = g_changing ? -1 : (int16_t)(g_current_filter + 1);
    }
    g_bypassed = bypass ? TRUE : FALSE;
    set_rack_outputs();
    state_change();
    // Before the first state is out, this stays silent: send_state sets g_got_state, which would
    // shut out a saved state still on its way.
    if (g_got_state)
        send_state(k_state_now);
}

// A lock belongs to a program name plus an id, so one program can hold several locks and release
// them separately.
bool same_lock(const bypass_lock *a, const bypass_lock *b)
{
    return a->lid.id == b->lid.id && strcmp(a->name, b->name) == 0;
}

BOOL lock_matches(void *data, void *param)
{
    return same_lock((const bypass_lock *)data, (const bypass_lock *)param) ? TRUE : FALSE;
}

bypass_lock make_lock(const char *name, int id)
{
    bypass_lock l;
    // Zeroes the whole struct, so an unused tail of the name never carries stray bytes.
    memset(&l, 0, sizeof l);
    l.lid.id = id;
    UTIL_strncpynt(l.name, name ? name : "", sizeof l.name);
    return l;
}

void drop_lock(const bypass_lock *l)
{
    LL_selective_delete(&g_bypass_locks, lock_matches, (void *)l);
}

// An equal lock is removed before the new one goes in. A program that asks twice thus holds one
// lock, and a single release is enough.
void add_lock(const char *name, int id)
{
    bypass_lock l = make_lock(name, id);
    drop_lock(&l);
    LL_insert_tail(&g_bypass_locks, &l, sizeof l);
    set_bypass(TRUE);
}

// Sampling resumes when the last lock has gone. With locks A and B held, releasing A leaves the
// rack bypassed.
void remove_lock(const char *name, int id)
{
    bypass_lock l = make_lock(name, id);
    drop_lock(&l);
    if (g_bypass_locks.count == 0)
        set_bypass(FALSE);
}

// ---------------------------------------------------------------- rotation

void advance_filter(EVENTAT_params *params, EVENTAT_action *action, void *param);

// Clears the pointer as well, so a second call does nothing instead of deleting the same event
// again.
void drop_advance()
{
    if (g_eva_advance_filter != NULL)
        EVENTAT_delete(g_eva_advance_filter);
    g_eva_advance_filter = NULL;
}

void schedule_advance(FTIME at, BOOL align)
{
    drop_advance();
    advance_param p = {align};
    g_eva_advance_filter = EVENTAT_add(at, advance_filter, &p, sizeof p);
}

// Starts a fresh rotation with zeroed volumes, at start-up and after a filter change. It removes
// this program's own lock with id 0, the one that marks a finished rotation; locks held by others
// stay in force.
void begin_rotation()
{
    reset_accumulators();
    bypass_lock own = make_lock(g_logname, 0);
    drop_lock(&own);
    g_done = FALSE;
    g_changing = FALSE;
    // Set directly and not through set_bypass, which would store a segment, log and broadcast in
    // the middle of the reset.
    if (g_bypass_locks.count == 0)
        g_bypassed = FALSE;
    FTIME now = UTIL_ftime();
    FTIME at;
    // With a blank time and an open rack, filter 1 is sampled first for that long. Otherwise the
    // rotation starts at index 1, filter 2, and its end is put on the schedule's grid.
    if (g_cfg_blanktime > 0 && !g_bypassed) {
        g_current_filter = 0;
        at = now + g_cfg_blanktime;
    } else {
        g_current_filter = 1;
        at = FILTER_align_next_time(&g_schedule, now);
    }
    // A rack still held by another lock is bypassed, not changing.
    if (g_bypassed) {
        g_filter_id = 0;
    } else {
        g_filter_id = (int16_t)(g_current_filter + 1);
        set_rack_outputs();
    }
    g_filter_start = now;
    g_filter_next = at;
    schedule_advance(at, TRUE);
}

// Event handler that moves to the next filter, or ends the rotation after index 7. It reschedules
// itself through action->repeat_time.
void advance_filter(EVENTAT_params *params, EVENTAT_action *action, void *param)
{
    advance_param *p = (advance_param *)param;
    if (g_current_filter >= 7) {
        // This event is the one now running and gets no repeat time, so the pointer is dropped
        // without a delete.
        g_eva_advance_filter = NULL;
        // Has to run before g_current_filter is zeroed: set_bypass stores the last segment under
        // the current index, which must still be 7.
        add_lock(g_logname, 0);
        g_filter_next = MVC_FTIME;
        g_current_filter = 0;
        g_done = TRUE;
        send_state(k_state_now);
        return;
    }
    FTIME next;
    // The first advance lands on the grid and later ones add the plain period. With a 24 h period
    // and no offset, a blank ending at 10:00:10 is followed by an advance at 00:00 and then one
    // each midnight.
    if (p->align)
        next = FILTER_align_next_time(&g_schedule, params->sched_time);
    else
        next = params->sched_time + (g_schedule.filtertime > 0 ? g_schedule.filtertime : 60.0);
    p->align = FALSE;
    // While bypassed, the bypass segment simply runs on and only the filter index moves.
    if (!g_bypassed) {
        g_filter_volumes[g_current_filter] = calc_accum();
        new_segment(g_filter_volumes[g_current_filter + 1]);
    }
    g_current_filter++;
    // Uses the scheduled time, not the clock, so a late call doesn't shift the following advances.
    g_filter_start = params->sched_time;
    g_filter_next = next;
    action->repeat_time = next;
    if (!g_bypassed) {
        g_filter_id = (int16_t)(g_current_filter + 1);
        set_rack_outputs();
        state_change();
    }
    send_state(k_state_now);
}

void change_begin()
{
    if (g_changing)
        return;
    // Set before add_lock so that set_bypass logs the id as -1 instead of 0.
    g_changing = TRUE;
    g_filter_id = -1;
    add_lock(g_logname, 1);
    // Already bypassed (the rotation done, another lock): the valves are shut.
    drop_advance();
    g_filter_next = MVC_FTIME;
}

// Ends a change: the old filters' final volumes are logged, a new rotation begins, and the new
// state is sent and logged.
void change_end()
{
    if (!g_changing)
        return;
    bypass_lock own = make_lock(g_logname, 1);
    // Removed with drop_lock, not remove_lock, which could open the rack before the old volumes
    // are logged and reset.
    drop_lock(&own);
    // This and the log record must precede begin_rotation, which zeroes the volumes.
    update_volumes();
    state_change();
    begin_rotation();
    send_state(k_state_now);
    state_change();
}

void periodic_state(EVENTAT_params *params, EVENTAT_action *action, void *)
{
    send_state(k_state_kept);
    action->repeat_time = params->sched_time + 1.0;
    // A late pass does not pile up broadcasts.
    if (action->repeat_time < params->cur_time)
        action->repeat_time = params->cur_time + 1.0;
}

// ---------------------------------------------------------------- saved state

void take_back_state(const NET_FILTER_Status *st)
{
    // The index comes from a stored message and is used on an eight-entry array, so anything
    // outside 0 to 7 is refused before any state is touched.
    if (st->current_filter < 0 || st->current_filter > 7) {
        VAK_NOTE("Saved filter state with filter index %d ignored", st->current_filter);
        return;
    }
    reset_accumulators();
    g_bypass_volume = IS_MVC(st->V_bypass) ? 0 : st->V_bypass;
    for (int i = 0; i < 8; i++)
        g_filter_volumes[i] = IS_MVC(st->volumes[i]) ? 0 : st->volumes[i];
    g_current_filter = st->current_filter;
    g_done = st->done ? TRUE : FALSE;
    g_bypassed = st->bypassed ? TRUE : FALSE;
    g_changing = st->changing ? TRUE : FALSE;
    // Without a usable next time the rotation can't be continued, so it counts as done. The
    // negated test catches NaN as well.
    if (!(st->time_next > 0))
        g_done = TRUE;
    if (g_done || g_changing)
        g_bypassed = TRUE;
    // Needs the flags and index set above, as they decide which restored volume the new segment
    // continues from.
    new_segment(*current_accumulator());
    g_filter_id = g_bypassed ? 0 : (int16_t)(g_current_filter + 1);
    if (g_changing)
        g_filter_id = -1;
    drop_advance();
    if (!g_done && !g_changing) {
        // The saved time already lies on the schedule, so the advances after it just add the
        // period.
        advance_param p = {FALSE};
        g_eva_advance_filter = EVENTAT_add(st->time_next, advance_filter, &p, sizeof p);
        g_filter_next = st->time_next;
    } else {
        g_filter_next = MVC_FTIME;
    }
    // g_bypassed is already TRUE here, so the lock is put straight into the list. It keeps the
    // rack bypassed until begin_rotation removes it.
    if (g_done) {
        bypass_lock own = make_lock(g_logname, 0);
        drop_lock(&own);
        LL_insert_tail(&g_bypass_locks, &own, sizeof own);
        g_current_filter = 0;
    }
    if (g_changing) {
        bypass_lock own = make_lock(g_logname, 1);
        drop_lock(&own);
        LL_insert_tail(&g_bypass_locks, &own, sizeof own);
    }
    set_rack_outputs();
    send_state(k_state_kept);
    state_change();
}

// ---------------------------------------------------------------- messages

bool is(const VAKMSG_proc_msg *pm, NETMSG_type t)
{
    return pm->msg != NULL && pm->msg->msg == t;
}

// A message without data stands for lock id 0.
int lock_id(const VAKMSG_proc_msg *pm)
{
    return pm->pds ? ((const NET_IO_LockID *)pm->pds)->id : 0;
}

bool from_self(const VAKMSG_proc_msg *pm)
{
    return pm->src_name != NULL && strcmp(pm->src_name, g_logname) == 0;
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    // Messages are ignored before post_init has set up the lists and after cleanup has emptied
    // them.
    if (!g_running || pm->msg == NULL)
        return;
    const char *src = pm->src_name ? pm->src_name : "";
    if (is(pm, MSG_FILTER_BYPASS) || is(pm, MSG_FILTER_BYPASSMULTI)) {
        add_lock(src, lock_id(pm));
    } else if (is(pm, MSG_FILTER_UNBYPASS) || is(pm, MSG_FILTER_UNBYPASSMUTLI)) {
        remove_lock(src, lock_id(pm));
    } else if (is(pm, MSG_FILTER_BYPASSOVERRIDE)) {
        // The overrides empty the list whoever holds the locks, then force the valves one way.
        LL_clear(&g_bypass_locks);
        set_bypass(TRUE);
    } else if (is(pm, MSG_FILTER_UNBYPASSOVERRIDE)) {
        LL_clear(&g_bypass_locks);
        set_bypass(FALSE);
    } else if (is(pm, MSG_FILTER_CHANGE_BEGIN)) {
        change_begin();
    } else if (is(pm, MSG_FILTER_CHANGE_END)) {
        change_end();
    } else if (is(pm, MSG_FILTER_RACK_HEAT)) {
        // set_rack_heat broadcasts this same message type, so acting on our own copy would answer
        // itself without end.
        if (pm->pds && !from_self(pm))
            set_rack_heat(((const NET_FILTER_RackHeat *)pm->pds)->watts);
    } else if (is(pm, MSG_FILTER_STATUS)) {
        // Accepts a status sent under this program's own name, and only while it has not yet sent
        // one itself. That is how a restart resumes the earlier rotation.
        if (pm->pds && from_self(pm) && !g_got_state)
            take_back_state((const NET_FILTER_Status *)pm->pds);
    }
}

// ---------------------------------------------------------------- set-up

double time_key(CONF_node *local, const char *key, double def)
{
    const char *v = CONF_lookup(local, key);
    return v ? FILTER_parse_time(v) : def;
}

// The names joined by ';' into a buffer of the heap; NULL when it cannot be
// had (the failure is reported with what).
char *join_names(SFMT_buffer *sbfr, const char *what)
{
    const char *s = SFMT_get_buffer(sbfr);
    char *out = (char *)malloc(strlen(s) + 1);
    if (out == NULL) {
        VAK_ASSERT_FAILED(what);
        return NULL;
    }
    strcpy(out, s);
    return out;
}

// Fills g_heaters and the joined output names in the same pass, so that heater k and name k share
// bit k. Entries without a positive wattage are skipped in both.
void read_heaters(CONF_node *local, SFMT_buffer *sbfr)
{
    // The buffer still holds the filter output names from post_init.
    SFMT_copystr(sbfr, "");
    CONF_node *chans = CONF_lookup_tree(local, "RackHeaters;chan");
    int n = 0, extra = 0;
    for (size_t i = 0; chans != NULL && i < chans->n_children; i++) {
        CONF_node *c = chans->children[i];
        double w = c->value ? UTIL_atofv(c->value) : 0;
        if (IS_MVC(w) || !(w > 0))
            continue;
        // The choice of heaters works on a 32-bit mask, so further entries could not be switched.
        if (n >= FILTER_MAX_HEATERS) {
            extra++;
            continue;
        }
        heater_defn h = {w};
        LL_insert_tail(&g_heaters, &h, sizeof h);
        g_heaters_max_output += w;
        SFMT_printfcat(sbfr, "%s%s", n ? ";" : "", c->name);
        n++;
    }
    if (extra > 0)
        VAK_NOTE("%d rack heaters beyond the first %d have no output and are left out", extra,
                 FILTER_MAX_HEATERS);
}

void post_init(CONF_node *, CONF_node *local, const char *)
{
    g_bypassed = g_done = g_changing = FALSE;
    g_filter_id = 0;
    g_got_state = FALSE;
    g_current_filter = 0;
    g_filter_next = MVC_FTIME;
    LL_init(&g_bypass_locks);
    LL_init(&g_heaters);
    g_running = TRUE;

    const char *q = CONF_lookup(local, "chan;Q_Filter");
    if (q != NULL)
        UTIL_strncpynt(g_chan_Q_Filter, q, sizeof g_chan_Q_Filter);
    // Defaults: one day per filter, a 10 s blank, a grid starting at 00:00 UTC and no minimum
    // lead.
    g_schedule.filtertime = time_key(local, "FilterTime", 86400.0);
    g_cfg_blanktime = time_key(local, "BlankTime", 10.0);
    g_schedule.starttime = time_key(local, "StartTime", 0.0);
    g_schedule.mintime = time_key(local, "MinTime", 0.0);

    SFMT_buffer sbfr;
    SFMT_init_buffer(&sbfr);
    // The order of the names fixes the bits used in set_rack_outputs: the bypass is bit 0 and
    // Filter1 to Filter8 are bits 1 to 8.
    const char *bp = CONF_lookup(local, "DIO;FilterBypass");
    SFMT_copystr(&sbfr, bp ? bp : "FilterBypass");
    for (int n = 1; n <= 8; n++) {
        char key[32];
        snprintf(key, sizeof key, "Filter%d", n);
        const char *name = CONF_lookup_va(local, "DIO", key, (const char *)NULL);
        SFMT_appendstr(&sbfr, ";");
        SFMT_appendstr(&sbfr, name ? name : key);
    }
    g_filter_mask_all = join_names(&sbfr, "(g_filter_mask_all=(char *)malloc(strlen(SFMT_get_buffer(&sbfr))+1)) != NULL");
    if (g_filter_mask_all == NULL) {
        SFMT_destroy_buffer(&sbfr);
        return;
    }
    read_heaters(local, &sbfr);
    if (g_heaters.count > 0) {
        g_filter_mask_heaters =
            join_names(&sbfr, "(g_filter_mask_heaters=(char *)malloc(strlen(SFMT_get_buffer(&sbfr))+1)) != NULL");
        if (g_filter_mask_heaters == NULL) {
            SFMT_destroy_buffer(&sbfr);
            return;
        }
    }
    SFMT_destroy_buffer(&sbfr);

    const char *rh = CONF_lookup(local, "RackHeaters;Default");
    set_rack_heat(rh ? UTIL_atofv(rh) : 0.0);
    // Begins a new rotation at once; a saved state arriving later replaces it.
    begin_rotation();
    // The periodic broadcast holds off for 10 s because its first send_state ends the chance to
    // take back a saved state.
    EVENTAT_add(UTIL_ftime() + 10.0, periodic_state, NULL, 0);
}

void instrument_cleanup()
{
    // Makes a second call harmless, as the lists and masks are released below.
    if (!g_running)
        return;
    g_running = FALSE;
    // The last segment is closed and logged before the outputs go off.
    update_volumes();
    state_change();
    LL_clear(&g_bypass_locks);
    if (g_filter_mask_all != NULL)
        IO_set_digital(&g_lnk.msg_lnk, g_filter_mask_all, 0, k_rack_mask);
    LL_clear(&g_heaters);
    free(g_filter_mask_all);
    free(g_filter_mask_heaters);
    g_filter_mask_all = g_filter_mask_heaters = NULL;
}

const char *const g_groups[] = {"io", "filter", nullptr};

} // namespace

int main(int argc, char **argv)
{
    static CLIENT_def def;
    def.inst_type = "filter";
    def.revision = "!fil;vak2;revision,$Revision: 3892 $ Aug 21 2014 14:24:05";
    def.lmd = g_lmd;
    def.records = g_records;
    def.filter_groups = g_groups;
    def.post_init = post_init;
    def.message_proc = message_proc;
    def.loop_step = accumulate_volume;
    def.instrument_cleanup = instrument_cleanup;
    def.no_port = TRUE;
    def.no_avg_control = TRUE;
    def.shared_io = TRUE;
    def.io_fail_text = "Unable to initialize IO system";
    def.exit_io = 7;
    def.exit_log = 8;
    return CLIENT_main(argc, argv, &def);
}
