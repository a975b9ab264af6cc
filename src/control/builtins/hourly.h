// Hourly schedules of the builtins: steps named by their offset in the
// hour, anchored to the start of the current UTC hour.
#pragma once

#include <cmath>
#include <initializer_list>

#include "conf.h"
#include "consts.h"
#include "eventat.h"
#include "util.h"

// The start of the UTC hour of now, in whole seconds.
inline FTIME HOURLY_hour_start(FTIME now)
{
    double s = std::floor(now);
    return s - std::fmod(s, 3600.0);
}

// A child's name as an offset in the hour; not a time reads as 0.
inline double HOURLY_offset(const char *name)
{
    double v = UTIL_parse_delimited_inc(name, ":", 60.0);
    return std::isfinite(v) ? v : 0;
}

// Picks the current step while the steps of the hour are seen: the latest
// one already passed, else the latest of the hour (the previous hour's
// last change). True when the step seen becomes the current one.
struct HOURLY_current {
    bool found = false;
    FTIME t = 0;

    bool consider(FTIME step, FTIME now)
    {
        bool take;
        if (step < now)
            take = !found || t >= now || t < step;
        else
            take = !found || (t >= now && t < step);
        if (take) {
            found = true;
            t = step;
        }
        return take;
    }
};

// The first time at or after now of a step at t, by whole hours.
inline FTIME HOURLY_first_due(FTIME t, FTIME now)
{
    while (now > t)
        t += 3600.0;
    return t;
}

// Reads the steps under sched: each child not named in skip (any case)
// whose value parse(text, &value) accepts is a step at the start of now's
// hour plus its offset plus shift; add(first due time, value) schedules it.
// True with the current step's value in *current when there is one.
template <class T, class Parse, class Add>
bool HOURLY_read_schedule(CONF_node *sched, FTIME now, double shift, std::initializer_list<const char *> skip,
                          Parse parse, Add add, T *current)
{
    if (sched == NULL)
        return false;
    FTIME secs = std::floor(now);
    FTIME hour = HOURLY_hour_start(secs);
    HOURLY_current cur;
    for (size_t i = 0; i < sched->n_children; i++) {
        CONF_node *c = sched->children[i];
        bool skipped = false;
        for (const char *name : skip)
            skipped = skipped || UTIL_strcasecmp(c->name, name) == 0;
        T v{};
        if (skipped || !parse(c->value, &v))
            continue;
        FTIME t = hour + HOURLY_offset(c->name) + shift;
        if (cur.consider(t, secs))
            *current = v;
        add(HOURLY_first_due(t, secs), v);
    }
    return cur.found;
}

// The earliest pending event of cb whose parameter begins with owner
// (the entry's private data), together with a running event of the same
// kind that comes back at next_running (-1: none). Null when neither.
struct HOURLY_owner_match {
    EVENTAT_callback cb;
    const void *owner;
};

inline BOOL HOURLY_match_owner(EVENTAT_matchparams *mps, void *pd)
{
    const HOURLY_owner_match *m = (const HOURLY_owner_match *)pd;
    return (m->cb == NULL || mps->ev_cb == m->cb) && mps->ev_pd != NULL && *(void *const *)mps->ev_pd == m->owner;
}

// Every event of the entry is deleted (at the entry's cleanup).
inline void HOURLY_delete_events(const void *owner)
{
    HOURLY_owner_match m = {NULL, owner};
    EVENTAT_event *ev;
    while ((ev = EVENTAT_findnext(HOURLY_match_owner, &m)) != NULL)
        EVENTAT_delete(ev);
}
