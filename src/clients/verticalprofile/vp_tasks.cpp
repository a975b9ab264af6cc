/*
 * Runs a list of flight tasks, each of which fires once when the tasks it requires are done and
 * its own condition holds. VP_init() must come first, then VP_configure() builds the list,
 * VP_message() keeps the latest GPS and nephelometer reports, and VP_pass() tests the tasks
 * against them. A task that fires clears the done mark of those it invalidates, which lets legs
 * and whole flights repeat. Everything lives in one VP_sequencer, and effects on the outside go
 * through the functions of its VP_io.
 */
#include "vp_tasks.h"

#include <cstring>

#include "diag.h"
#include "net_ds/log.h"
#include "net_ds/pils.h"
#include "netpack.h"
#include "util.h"

// The fixed behaviour of a kind of task; tasks of one kind share it and differ in their settings.
// The two lists at the end are defaults that a task's configuration can replace.
struct event_type {
    const char *name;
    // NULL: the task runs as soon as its requirements hold.
    BOOL (*condition)(VP_sequencer *s, event_instance *e, FTIME now);
    void (*execute)(VP_sequencer *s, event_instance *e, FTIME now);
    void (*create)(VP_sequencer *s, event_instance *e, CONF_node *root, CONF_node *node);
    const char *requires_list;
    const char *invalidates;
};

namespace {

const char k_dep_seps[] = ";, ";

double hms(const char *text, double dflt)
{
    return text ? UTIL_parse_delimited_inc(text, ":", 60) : dflt;
}

double number(CONF_node *node, const char *key, double dflt)
{
    const char *v = CONF_lookup(node, key);
    return v ? UTIL_atofv(v) : dflt;
}

// A missing key gives the default, while a text that is not a number gives 0 from atoi(). For the
// PILS counts 0 means that nothing is queued.
int integer(CONF_node *node, const char *key, int dflt)
{
    const char *v = CONF_lookup(node, key);
    return v ? atoi(v) : dflt;
}

void waypoint(CONF_node *node, const char *dflt, char *out)
{
    const char *v = CONF_lookup(node, "Waypoint");
    UTIL_strncpynt(out, v ? v : dflt, VP_WAYPOINT_SIZE);
}

// The definition index of a waypoint name, -1 when none.
int find_waypoint(const VP_sequencer *s, const char *name)
{
    // An empty name never matches, not even a definition whose own name is blank.
    if (name[0] == '\0')
        return -1;
    // The count comes from a bus message, so it is held to 8; zero or a negative count skips the
    // loop.
    int n = s->wp_defs.n_waypoints < 8 ? s->wp_defs.n_waypoints : 8;
    for (int i = 0; i < n; i++) {
        // One byte longer than the field, so that a name filling the whole field still gets its
        // terminator.
        char def[sizeof s->wp_defs.wp[i].name + 1];
        UTIL_strncpynt(def, s->wp_defs.wp[i].name, sizeof def);
        if (UTIL_strcasecmp(def, name) == 0)
            return i;
    }
    return -1;
}

// The stored distance to a waypoint; FALSE when it is unknown or missing.
BOOL distance_to(const VP_sequencer *s, const char *name, double *d)
{
    // The index found among the definitions is used on the status table, which relies on both GPS
    // messages listing the waypoints in the same order.
    int i = find_waypoint(s, name);
    if (i < 0 || IS_MVC(s->wp_status.wp[i].distance))
        return FALSE;
    *d = s->wp_status.wp[i].distance;
    return TRUE;
}

// A condition that must hold for min_time from available_time; a miss
// starts the timing again.
BOOL held(event_instance *e, BOOL holds, double min_time, FTIME now)
{
    // A miss sets -1, and the next VP_pass() with the requirements met puts its own time there.
    // With a minimum of 30, timing from 100 and a miss at 110, a pass at 111 restarts it and the
    // task can run from 141.
    if (!holds) {
        e->available_time = -1;
        return FALSE;
    }
    // VP_pass() has replaced -1 with a time before it calls a condition, so the sum is meaningful
    // here.
    return now >= e->available_time + min_time;
}

void send_acquire(VP_sequencer *s, NETMSG_type type, int n)
{
    NET_PILS_Acquire a;
    memset(&a, 0, sizeof a);
    a.n = n;
    s->io->send(type, &a, sizeof a);
}

void send_interval(VP_sequencer *s, double interval)
{
    // An interval of 0 leaves the logging average as it is.
    if (interval == 0)
        return;
    NET_LOG_SetInterval si;
    memset(&si, 0, sizeof si);
    si.interval = interval;
    s->io->send(MSG_LOG_SET_INTERVAL_AVG, &si, sizeof si);
}

void record(VP_sequencer *s, event_instance *e, FTIME now, const char *data)
{
    s->io->record(now, e->type->name, data, e->tag);
}

// Unchecked cast: T must be the struct that the create function of this task's type allocated.
template <class T> T *data_of(event_instance *e)
{
    return (T *)e->data.get();
}

// Conditions.

BOOL cond_takeoff(VP_sequencer *s, event_instance *e, FTIME now)
{
    takeoff_data *d = data_of<takeoff_data>(e);
    double v = s->fix.ground_speed;
    // An unknown speed counts as a miss, so losing the fix during the hold time starts the timing
    // again.
    return held(e, !IS_MVC(v) && v >= d->min_speed, d->min_time, now);
}

BOOL cond_landing(VP_sequencer *s, event_instance *e, FTIME now)
{
    landing_data *d = data_of<landing_data>(e);
    double v = s->fix.ground_speed;
    // The missing-value test keeps a lost fix from being taken for standing still.
    return held(e, !IS_MVC(v) && v <= d->max_speed, d->min_time, now);
}

BOOL cond_enroutesite(VP_sequencer *s, event_instance *e, FTIME)
{
    enroutesite_data *d = data_of<enroutesite_data>(e);
    double dist;
    // No hold time here: the first pass with a known distance at or beyond the minimum is enough.
    return distance_to(s, d->waypoint, &dist) && dist >= d->min_distance;
}

BOOL cond_enroutehome(VP_sequencer *s, event_instance *e, FTIME now)
{
    enroutehome_data *d = data_of<enroutehome_data>(e);
    double dist;
    // An unknown distance counts as not near and restarts the hold time.
    BOOL near = distance_to(s, d->waypoint, &dist) && dist <= d->max_distance;
    return held(e, near, d->min_time, now);
}

BOOL cond_onsite(VP_sequencer *s, event_instance *e, FTIME)
{
    onsite_data *d = data_of<onsite_data>(e);
    double dist;
    return distance_to(s, d->waypoint, &dist) && dist <= d->max_distance;
}

BOOL cond_ready(VP_sequencer *s, event_instance *e, FTIME now)
{
    // Only the first letter of the mode is compared. VP_init() presets "N", so before any
    // nephelometer report this holds as well; leaving the mode restarts the hold time.
    return held(e, s->modes.mode[0] == 'N', data_of<ready_data>(e)->min_time, now);
}

// Executes.

void exec_systemstarted(VP_sequencer *s, event_instance *e, FTIME now)
{
    int n = data_of<systemstarted_data>(e)->pils_acquire_filter;
    if (n > 0)
        send_acquire(s, MSG_PILS_QUEUE_FILTER, n);
    // "Z" is logged as the data of tasks that have no waypoint.
    record(s, e, now, "Z");
}

void exec_takeoff(VP_sequencer *s, event_instance *e, FTIME now)
{
    send_interval(s, data_of<takeoff_data>(e)->avg_time);
    record(s, e, now, "Z");
}

void exec_landing(VP_sequencer *s, event_instance *e, FTIME now)
{
    send_interval(s, data_of<landing_data>(e)->avg_time);
    record(s, e, now, "Z");
}

void exec_enroutesite(VP_sequencer *s, event_instance *e, FTIME now)
{
    enroutesite_data *d = data_of<enroutesite_data>(e);
    // The zero is issued on the way out; with the default lists READYTOSAMPLE waits for this task
    // and then for the nephelometer's mode.
    s->io->send(MSG_NEPH_ISSUE_ZERO, NULL, 0);
    if (d->pils_acquire_filter > 0)
        send_acquire(s, MSG_PILS_QUEUE_FILTER, d->pils_acquire_filter);
    record(s, e, now, d->waypoint);
}

void exec_enroutehome(VP_sequencer *s, event_instance *e, FTIME now)
{
    s->io->send(MSG_NEPH_ISSUE_ZERO, NULL, 0);
    s->io->send(MSG_PILS_SHUTDOWN, NULL, 0);
    record(s, e, now, data_of<enroutehome_data>(e)->waypoint);
}

void exec_onsite(VP_sequencer *s, event_instance *e, FTIME now)
{
    onsite_data *d = data_of<onsite_data>(e);
    // The shutdown is queued behind the sample, and only when a sample was requested; a count of 0
    // leaves the PILS alone.
    if (d->pils_acquire_sample > 0) {
        send_acquire(s, MSG_PILS_QUEUE_SAMPLE, d->pils_acquire_sample);
        s->io->send(MSG_PILS_QUEUE_SHUTDOWN, NULL, 0);
    }
    record(s, e, now, d->waypoint);
}

void exec_ready(VP_sequencer *s, event_instance *e, FTIME now)
{
    record(s, e, now, "Z");
}

// Creates: the settings, then the dependency lists.

void create_systemstarted(VP_sequencer *, event_instance *e, CONF_node *, CONF_node *node)
{
    auto d = std::make_shared<systemstarted_data>();
    d->pils_acquire_filter = integer(node, "PILS;Filter", 15);
    e->data = d;
}

void create_takeoff(VP_sequencer *, event_instance *e, CONF_node *, CONF_node *node)
{
    auto d = std::make_shared<takeoff_data>();
    d->min_speed = number(node, "MinSpeed", 20);
    d->min_time = hms(CONF_lookup(node, "MinTime"), 1);
    d->avg_time = hms(CONF_lookup(node, "AvgTime"), 1);
    e->data = d;
}

void create_landing(VP_sequencer *, event_instance *e, CONF_node *root, CONF_node *node)
{
    auto d = std::make_shared<landing_data>();
    d->max_speed = number(node, "MaxSpeed", 5);
    d->min_time = hms(CONF_lookup(node, "MinTime"), 30);
    // The averaging time falls back from the task's own setting to the general logging interval,
    // then to 60. This ends the short average, 1 by default, that takeoff set.
    const char *avg = CONF_lookup(node, "AvgTime");
    d->avg_time = hms(avg ? avg : CONF_lookup(root, "Control;Logging;AvgInterval"), 60);
    e->data = d;
}

void create_enroutesite(VP_sequencer *s, event_instance *e, CONF_node *, CONF_node *node)
{
    auto d = std::make_shared<enroutesite_data>();
    // The name is copied into the task, so a later change of s->home does not reach it unless
    // VP_message() updates the copy.
    waypoint(node, s->home, d->waypoint);
    d->min_distance = number(node, "MinDistance", 5);
    d->pils_acquire_filter = integer(node, "PILS;Filter", 5);
    e->data = d;
}

void create_enroutehome(VP_sequencer *s, event_instance *e, CONF_node *, CONF_node *node)
{
    auto d = std::make_shared<enroutehome_data>();
    waypoint(node, s->home, d->waypoint);
    d->max_distance = number(node, "MaxDistance", 5);
    d->min_time = number(node, "MinTime", 10);
    e->data = d;
}

void create_onsite(VP_sequencer *s, event_instance *e, CONF_node *, CONF_node *node)
{
    auto d = std::make_shared<onsite_data>();
    waypoint(node, s->site, d->waypoint);
    d->max_distance = number(node, "MaxDistance", 5);
    d->pils_acquire_sample = integer(node, "PILS;Sample", 52);
    e->data = d;
}

void create_ready(VP_sequencer *, event_instance *e, CONF_node *, CONF_node *node)
{
    auto d = std::make_shared<ready_data>();
    d->min_time = hms(CONF_lookup(node, "MinTime"), 5);
    e->data = d;
}

// The last two columns are the required and the invalidated types. By default a flight runs
// TAKEOFF, ENROUTESITE, READYTOSAMPLE, ONSITE, ENROUTEHOME, READYTOLAND. LANDING needs only
// TAKEOFF, so a flight cut short can still end, and TAKEOFF clears LANDING for the next one.
const event_type k_types[] = {
    {"SYSTEMSTARTED", NULL, exec_systemstarted, create_systemstarted, "", ""},
    {"TAKEOFF", cond_takeoff, exec_takeoff, create_takeoff, "", "LANDING"},
    {"LANDING", cond_landing, exec_landing, create_landing, "TAKEOFF",
     "TAKEOFF;ENROUTESITE;ONSITE;ENROUTEHOME;READYTOSAMPLE;READYTOLAND"},
    {"ENROUTESITE", cond_enroutesite, exec_enroutesite, create_enroutesite, "TAKEOFF", "ENROUTEHOME"},
    {"ENROUTEHOME", cond_enroutehome, exec_enroutehome, create_enroutehome, "TAKEOFF;ONSITE", "ONSITE;ENROUTESITE"},
    {"ONSITE", cond_onsite, exec_onsite, create_onsite, "TAKEOFF;READYTOSAMPLE", ""},
    {"READYTOSAMPLE", cond_ready, exec_ready, create_ready, "TAKEOFF;ENROUTESITE", "READYTOLAND"},
    {"READYTOLAND", cond_ready, exec_ready, create_ready, "ENROUTEHOME", ""},
};
constexpr int k_n_types = sizeof k_types / sizeof k_types[0];

// Used as both type and tag; the mixed case is fine because types are compared without case. This
// is also the order in which a pass visits them.
const char *const k_default_tasks[] = {"SystemStarted", "TakeOff",     "EnrouteSite", "ReadyToSample",
                                       "OnSite",        "EnrouteHome", "ReadyToLand", "Landing"};

std::vector<event_dep> default_deps(const char *list)
{
    std::vector<event_dep> out;
    char f[VP_TAG_SIZE];
    for (int i = 0; UTIL_stringfield(list, k_dep_seps, i, f, sizeof f); i++) {
        if (f[0] == '\0')
            continue;
        event_dep d;
        // Built-in lists name types, never tags.
        d.is_type = TRUE;
        UTIL_strncpynt(d.name, f, sizeof d.name);
        out.push_back(d);
    }
    return out;
}

// A configured list replaces the default; only children with a value count.
std::vector<event_dep> deps(CONF_node *node, const char *key, const char *dflt)
{
    std::vector<event_dep> out;
    CONF_node *t = CONF_lookup_tree(node, key);
    // An absent block skips the loop and ends in the default list.
    for (size_t i = 0; t != NULL && i < t->n_children; i++) {
        CONF_node *c = t->children[i];
        if (c->value == NULL)
            continue;
        event_dep d;
        // A child called "Tag" picks one task by its tag; any other child name makes the value a
        // type.
        d.is_type = UTIL_strcasecmp(c->name, "Tag") != 0;
        UTIL_strncpynt(d.name, c->value, sizeof d.name);
        out.push_back(d);
    }
    return out.empty() ? default_deps(dflt) : out;
}

BOOL dep_matches(const event_dep &d, const event_instance &e)
{
    return UTIL_strcasecmp(d.is_type ? e.type->name : e.tag, d.name) == 0;
}

// One finished match is enough, even if other tasks of that type are still open. A requirement
// that matches no configured task is never met and keeps its task waiting.
BOOL satisfied(const VP_sequencer *s, const event_dep &d)
{
    for (const event_instance &e : s->tasks)
        if (e.done && dep_matches(d, e))
            return TRUE;
    return FALSE;
}

// Marks the task done only after the invalidation, so a task whose list matches itself still ends
// up done and does not run again on the next pass.
void run_task(VP_sequencer *s, event_instance &e, FTIME now)
{
    UTIL_strncpynt(s->last_task, e.tag, sizeof s->last_task);
    s->last_task_time = now;
    for (const event_dep &d : e.invalidates)
        for (event_instance &o : s->tasks)
            if (o.done && dep_matches(d, o)) {
                o.done = FALSE;
                // The invalidated task must be timed afresh; with its old time kept, its hold time
                // would already have passed.
                o.available_time = -1;
            }
    e.done = TRUE;
    if (e.dio_on[0])
        s->io->set_digital(e.dio_on, 0xFFFFFFFFu, 0xFFFFFFFFu);
    // Set after the "on" channels, so a channel named in both lists ends up off.
    if (e.dio_off[0])
        s->io->set_digital(e.dio_off, 0, 0xFFFFFFFFu);
    e.type->execute(s, &e, now);
}

BOOL from_source(const VP_sequencer *s, const char *tag, const VAKMSG_proc_msg *pm)
{
    // An empty tag accepts any source.
    return tag[0] == '\0' || s->io->has_tag(pm->src_name, tag);
}

// A waypoint name of a command payload, bounded by its field.
void payload_name(const char *field, size_t sz, char *out)
{
    // The field may lack a terminator, so the search stops at its end; the result is then cut to
    // fit the waypoint buffer.
    size_t n = strnlen(field, sz);
    if (n > VP_WAYPOINT_SIZE - 1)
        n = VP_WAYPOINT_SIZE - 1;
    memcpy(out, field, n);
    out[n] = '\0';
}

void waypoint_state(const VP_sequencer *s, const char *name, NET_VERTICALPROFILE_Waypoint *w)
{
    memset(w, 0, sizeof *w);
    int i = find_waypoint(s, name);
    // An unknown waypoint is reported with an empty name, from the memset, and missing distance
    // and bearing.
    if (i < 0) {
        w->distance = MVC;
        w->bearing = MVC;
        return;
    }
    UTIL_strncpynt(w->name, name, sizeof w->name);
    w->distance = s->wp_status.wp[i].distance;
    w->bearing = s->wp_status.wp[i].bearing;
}

} // namespace

// Returns NULL outside the table, so a caller can count up from 0 until it gets NULL.
const char *VP_type_name(int i)
{
    return i >= 0 && i < k_n_types ? k_types[i].name : NULL;
}

void VP_init(VP_sequencer *s, const VP_io *io)
{
    s->io = io;
    NETPACK_fill_mvc(&s->fix, "NET_GPS_Fixinfo", sizeof s->fix);
    NETPACK_fill_mvc(&s->wp_defs, "NET_GPS_AllWaypointInfo", sizeof s->wp_defs);
    // The fill marks everything as missing, but the count has to be a real number for
    // find_waypoint(), so it is set to none.
    s->wp_defs.n_waypoints = 0;
    NETPACK_fill_mvc(&s->wp_status, "NET_GPS_AllWaypointStatus", sizeof s->wp_status);
    NETPACK_fill_mvc(&s->modes, "NET_NEPH_Modes", sizeof s->modes);
    UTIL_strncpynt(s->modes.mode, "N", sizeof s->modes.mode);
    s->gps_tag[0] = s->neph_tag[0] = '\0';
    s->home[0] = s->site[0] = '\0';
    s->enabled = TRUE;
    s->last_task[0] = '\0';
    s->last_task_time = -1;
    s->tasks.clear();
}

// Builds a task from its type and settings and appends it; an unknown type is noted and adds
// nothing. node is NULL for the default tasks, which then run on built-in values.
BOOL VP_add_event(VP_sequencer *s, const char *type_text, const char *tag, CONF_node *root, CONF_node *node)
{
    const event_type *t = NULL;
    for (int i = 0; i < k_n_types && t == NULL; i++)
        if (UTIL_strcasecmp(k_types[i].name, type_text) == 0)
            t = &k_types[i];
    if (t == NULL) {
        VAK_NOTE("Unknown even type %s", type_text);
        return FALSE;
    }
    event_instance e;
    e.type = t;
    // Without a tag the type text serves as one, so the task can still be named in a "Tag"
    // dependency.
    UTIL_strncpynt(e.tag, tag ? tag : type_text, sizeof e.tag);
    e.done = FALSE;
    e.available_time = -1;
    const char *on = CONF_lookup(node, "DIO;On");
    const char *off = CONF_lookup(node, "DIO;Off");
    UTIL_strncpynt(e.dio_on, on ? on : "", sizeof e.dio_on);
    UTIL_strncpynt(e.dio_off, off ? off : "", sizeof e.dio_off);
    t->create(s, &e, root, node);
    e.requires_list = deps(node, "Require", t->requires_list);
    e.invalidates = deps(node, "Invalidate", t->invalidates);
    s->tasks.push_back(std::move(e));
    return TRUE;
}

// The waypoints must be read before the events, since the create functions copy home and site into
// the tasks as their defaults.
void VP_configure(VP_sequencer *s, CONF_node *root, CONF_node *local)
{
    const char *v;
    UTIL_strncpynt(s->gps_tag, (v = CONF_lookup(local, "Tag;GPS")) ? v : "", sizeof s->gps_tag);
    UTIL_strncpynt(s->neph_tag, (v = CONF_lookup(local, "Tag;Neph")) ? v : "", sizeof s->neph_tag);
    UTIL_strncpynt(s->home, (v = CONF_lookup(local, "Waypoint;Home")) ? v : "", sizeof s->home);
    UTIL_strncpynt(s->site, (v = CONF_lookup(local, "Waypoint;Site")) ? v : "", sizeof s->site);
    CONF_node *events = CONF_lookup_tree(local, "Events");
    if (events == NULL || events->n_children == 0) {
        for (const char *t : k_default_tasks)
            VP_add_event(s, t, t, root, NULL);
        return;
    }
    for (size_t i = 0; i < events->n_children; i++) {
        CONF_node *c = events->children[i];
        // The child's name is the tag, and also the type when no "Type" is given. Two tasks of one
        // type therefore need different names and an explicit type.
        const char *type = CONF_lookup(c, "Type");
        VP_add_event(s, type ? type : c->name, c->name, root, c);
    }
}

void VP_message(VP_sequencer *s, const VAKMSG_proc_msg *pm)
{
    if (pm->msg == NULL)
        return;
    const void *p = pm->pds;
    switch (pm->msg->msg) {
    case MSG_GPS_INSTANT:
        if (p && from_source(s, s->gps_tag, pm))
            memcpy(&s->fix, p, sizeof s->fix);
        break;
    case MSG_GPS_WAYPOINT_DEF:
        if (p && from_source(s, s->gps_tag, pm))
            memcpy(&s->wp_defs, p, sizeof s->wp_defs);
        break;
    case MSG_GPS_WAYPOINT_STATUS:
        if (p && from_source(s, s->gps_tag, pm))
            memcpy(&s->wp_status, p, sizeof s->wp_status);
        break;
    case MSG_NEPH_MODES:
        if (p && from_source(s, s->neph_tag, pm))
            memcpy(&s->modes, p, sizeof s->modes);
        break;
    // Needs no payload. With the done marks gone, the tasks have to meet their requirements again
    // from the start.
    case MSG_VERTICALPROFILE_RESETTASKS:
        for (event_instance &e : s->tasks)
            e.done = FALSE;
        s->last_task[0] = '\0';
        s->last_task_time = -1;
        break;
    case MSG_VERTICALPROFILE_SET_ENABLED:
        if (p)
            s->enabled = ((const NET_VERTICALPROFILE_SetEnabled *)p)->enabled ? TRUE : FALSE;
        break;
    case MSG_VERTICALPROFILE_SET_HOME:
    case MSG_VERTICALPROFILE_SET_SITE: {
        if (!p)
            break;
        const NET_VERTICALPROFILE_SetWaypoint *w = (const NET_VERTICALPROFILE_SetWaypoint *)p;
        BOOL home = pm->msg->msg == MSG_VERTICALPROFILE_SET_HOME;
        char *name = home ? s->home : s->site;
        payload_name(w->name, sizeof w->name, name);
        // The tasks hold their own copies, so the new name is written into each one concerned,
        // replacing even a waypoint from its own settings. Comparing the create function also
        // proves which struct data_of() may cast to.
        for (event_instance &e : s->tasks) {
            if (home && e.type->create == create_enroutehome)
                UTIL_strncpynt(data_of<enroutehome_data>(&e)->waypoint, name, VP_WAYPOINT_SIZE);
            else if (home && e.type->create == create_enroutesite)
                UTIL_strncpynt(data_of<enroutesite_data>(&e)->waypoint, name, VP_WAYPOINT_SIZE);
            else if (!home && e.type->create == create_onsite)
                UTIL_strncpynt(data_of<onsite_data>(&e)->waypoint, name, VP_WAYPOINT_SIZE);
        }
        break;
    }
    default:
        break;
    }
}

// Tasks are visited in list order and marked done at once, so one that fires can satisfy a later
// one in the same pass; an earlier one has to wait for the next pass.
void VP_pass(VP_sequencer *s, FTIME now)
{
    if (!s->enabled)
        return;
    for (event_instance &e : s->tasks) {
        if (e.done)
            continue;
        BOOL ready = TRUE;
        for (const event_dep &d : e.requires_list)
            if (!satisfied(s, d))
                ready = FALSE;
        if (!ready)
            continue;
        // The hold time starts at the first pass on which the requirements are met, not when the
        // condition first holds.
        if (e.available_time == -1)
            e.available_time = now;
        if (e.type->condition && !e.type->condition(s, &e, now))
            continue;
        run_task(s, e, now);
    }
}

void VP_state(const VP_sequencer *s, NET_VERTICALPROFILE_All *out)
{
    // Zeroed as a whole because the struct is sent byte by byte, padding included.
    memset(out, 0, sizeof *out);
    waypoint_state(s, s->home, &out->wp_home);
    waypoint_state(s, s->site, &out->wp_site);
    out->enabled = s->enabled;
    UTIL_strncpynt(out->last_task, s->last_task, sizeof out->last_task);
    out->last_task_time = s->last_task_time;
}

void VP_cleanup(VP_sequencer *s)
{
    // Also drops the tasks' references to their settings; a pass after this finds nothing to run.
    s->tasks.clear();
}
