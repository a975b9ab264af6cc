// Timed callbacks of the program's main thread. EVENTAT_run calls what is
// due; a callback asks to run again by writing its next absolute time.
#pragma once

#include <cstddef>

#include "consts.h"
#include "ll.h"

typedef LL_NODE EVENTAT_event;

typedef struct {
    FTIME sched_time; // the time the event was due
    FTIME cur_time;   // the time EVENTAT_run was called for
} EVENTAT_params;

typedef struct {
    FTIME repeat_time; // preset -1.0; 0 or more: the next absolute due time
} EVENTAT_action;

typedef void (*EVENTAT_callback)(EVENTAT_params *params, EVENTAT_action *action, void *param);

typedef struct {
    EVENTAT_callback cb;
    void *param; // the library's copy, or null
    BOOL deleted;
    FTIME sched_time; // -1.0 while the callback runs
} EVENTAT_internal;

typedef struct {
    EVENTAT_event *ev;
    EVENTAT_callback ev_cb;
    void *ev_pd;
    FTIME ev_sched_time;
} EVENTAT_matchparams;

typedef BOOL (*EVENTAT_match)(EVENTAT_matchparams *mps, void *pd);

extern LL_TYPE g_eventats;

BOOL EVENTAT_init(void);
void EVENTAT_cleanup(void);

// Keeps its own copy of sz_param bytes of param.
EVENTAT_event *EVENTAT_add(FTIME at_time, EVENTAT_callback cb, const void *param, size_t sz_param);
// The event never runs again; it is freed at the next EVENTAT_run.
void EVENTAT_delete(EVENTAT_event *ev);
void EVENTAT_reschedule(EVENTAT_event *ev, FTIME new_time);
FTIME EVENTAT_timeofevent(EVENTAT_event *ev);
void *EVENTAT_paramofevent(EVENTAT_event *ev);

// The pending event with the earliest due time that match accepts; among
// equal times the one added last.
EVENTAT_event *EVENTAT_findnext(EVENTAT_match match, void *pd);
// pd is the callback's address, as in EVENTAT_findnext(EVENTAT_match_callback,
// (void *)my_callback).
BOOL EVENTAT_match_callback(EVENTAT_matchparams *mps, void *pd);

// One pass in the order of adding; curtime <= 0 means now. Not reentrant:
// a callback must not call EVENTAT_run or EVENTAT_cleanup.
void EVENTAT_run(FTIME curtime);
