// The logging timers builtin: the station's common clock for switching
// files, averaging, monitor records and flushing.
#pragma once

#include "builtin.h"
#include "eventat.h"

struct LOG_prv_data {
    double rotate_interval;
    double avg_interval;
    double monitor_interval;
    double flush_interval; // -1 while there is no flush timer
    FTIME time_avg_start;
    EVENTAT_event *ev_rotate;
    EVENTAT_event *ev_avg;
    EVENTAT_event *ev_monitor;
    EVENTAT_event *ev_flush;
};

struct LOG_event_data {
    LOG_prv_data *pd;
};

// The first time after now on a multiple of interval counted from 00:00
// UTC of now's day, in a later second than now; for a day or more, the
// next 00:00 UTC.
FTIME LOG_align_time(FTIME now, double interval);

BOOL LOG_init(void *prv, BUILTIN_common_params *cp, CONF_node *root, CONF_node *local, BUILTIN_running *handle);
void LOG_cleanup(void *prv, BUILTIN_running *handle);
void LOG_msg_proc(void *prv, BUILTIN_common_params *cp, BUILTIN_msg_params *mp, BUILTIN_running *handle);

void LOG_event_rotate(EVENTAT_params *params, EVENTAT_action *action, void *param);
void LOG_event_avg(EVENTAT_params *params, EVENTAT_action *action, void *param);
void LOG_event_monitor(EVENTAT_params *params, EVENTAT_action *action, void *param);
void LOG_event_flush(EVENTAT_params *params, EVENTAT_action *action, void *param);
