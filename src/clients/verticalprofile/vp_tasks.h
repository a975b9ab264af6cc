// The flight-profile task sequencer without its program: the task table,
// the tasks built from the configuration, the stored GPS and nephelometer
// state, the pass over the tasks and the state broadcast. What it sends,
// switches and logs goes through VP_io, so it runs on an injected clock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "conf.h"
#include "consts.h"
#include "net_ds/gps.h"
#include "net_ds/neph.h"
#include "net_ds/verticalprofile.h"
#include "netmsg.h"
#include "vakmsg.h"

#define VP_TAG_SIZE 32
#define VP_WAYPOINT_SIZE 16
#define VP_DIO_SIZE 256

struct event_type;

struct event_dep {
    BOOL is_type; // TRUE: name is a type name; FALSE: a task tag
    char name[VP_TAG_SIZE];
};

struct event_instance {
    const event_type *type;
    char tag[VP_TAG_SIZE];
    std::shared_ptr<void> data; // the type's settings record
    char dio_on[VP_DIO_SIZE];
    char dio_off[VP_DIO_SIZE];
    BOOL done;
    FTIME available_time; // -1: not counting
    std::vector<event_dep> requires_list; // "requires" is a keyword of the language
    std::vector<event_dep> invalidates;
};

struct systemstarted_data {
    int pils_acquire_filter;
};
struct takeoff_data {
    double min_speed, min_time, avg_time;
};
struct landing_data {
    double max_speed, min_time, avg_time;
};
struct enroutesite_data {
    char waypoint[VP_WAYPOINT_SIZE];
    double min_distance;
    int pils_acquire_filter;
};
struct enroutehome_data {
    char waypoint[VP_WAYPOINT_SIZE];
    double max_distance, min_time;
};
struct onsite_data {
    char waypoint[VP_WAYPOINT_SIZE];
    double max_distance;
    int pils_acquire_sample;
};
struct ready_data {
    double min_time;
};

// What the sequencer does to the world.
struct VP_io {
    // A broadcast (flags 1); sz 0 for none.
    void (*send)(NETMSG_type type, const void *data, size_t sz);
    void (*set_digital)(const char *chans, DWORD val, DWORD mask);
    // Record "t" of one executed task.
    void (*record)(FTIME t, const char *task_type, const char *data, const char *tag);
    // TRUE when source registered with tag.
    BOOL (*has_tag)(const char *src, const char *tag);
};

struct VP_sequencer {
    const VP_io *io;
    NET_GPS_Fixinfo fix;
    NET_GPS_AllWaypointInfo wp_defs;
    NET_GPS_AllWaypointStatus wp_status;
    NET_NEPH_Modes modes;
    char gps_tag[VP_TAG_SIZE];
    char neph_tag[VP_TAG_SIZE];
    char home[VP_WAYPOINT_SIZE];
    char site[VP_WAYPOINT_SIZE];
    BOOL enabled;
    char last_task[VP_TAG_SIZE];
    FTIME last_task_time;
    std::vector<event_instance> tasks;
};

// The type name of row i of the table (NULL past its end).
const char *VP_type_name(int i);

// Fresh state: missing readings, no tasks, enabled.
void VP_init(VP_sequencer *s, const VP_io *io);
// Tags, waypoint names and tasks from the client's section (root holds the
// station keys).
void VP_configure(VP_sequencer *s, CONF_node *root, CONF_node *local);
// Builds one task and appends it; FALSE (with a diagnostic) for a type
// text that names no row.
BOOL VP_add_event(VP_sequencer *s, const char *type_text, const char *tag, CONF_node *root, CONF_node *node);
void VP_message(VP_sequencer *s, const VAKMSG_proc_msg *pm);
// One pass over the tasks at now, when enabled.
void VP_pass(VP_sequencer *s, FTIME now);
void VP_state(const VP_sequencer *s, NET_VERTICALPROFILE_All *out);
void VP_cleanup(VP_sequencer *s);
