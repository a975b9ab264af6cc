/*
 * Keeps timed callbacks in one list and calls those that are due. EVENTAT_init must run before the
 * other functions. The list is in order of addition, not of time, so EVENTAT_run scans it whole
 * and due events fire in the order they were added. Each event owns a copy of its parameter, freed
 * together with the event.
 */
#include "eventat.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "util.h"

LL_TYPE g_eventats;

namespace {

inline EVENTAT_internal *rec(EVENTAT_event *ev)
{
    return (EVENTAT_internal *)ev->data;
}

void free_event(EVENTAT_event *ev)
{
    // The parameter is reachable only through the event's record, so it has to go before the event
    // does.
    free(rec(ev)->param);
    LL_delete_specfic(&g_eventats, ev);
}

} // namespace

BOOL EVENTAT_init(void)
{
    LL_init(&g_eventats);
    return TRUE;
}

void EVENTAT_cleanup(void)
{
    while (g_eventats.head)
        free_event(g_eventats.head);
}

EVENTAT_event *EVENTAT_add(FTIME at_time, EVENTAT_callback cb, const void *param, size_t sz_param)
{
    if (!VAK_CHECK_NOERR(cb != NULL))
        return NULL;
    EVENTAT_internal in;
    memset(&in, 0, sizeof in);
    in.cb = cb;
    in.sched_time = at_time;
    if (param && sz_param) {
        in.param = malloc(sz_param);
        if (!VAK_CHECK(in.param != NULL))
            return NULL;
        memcpy(in.param, param, sz_param);
    }
    EVENTAT_event *ev = LL_insert_tail(&g_eventats, &in, sizeof in);
    if (!ev)
        free(in.param);
    return ev;
}

// Only marks the event, so a callback may delete any event, its own included, while EVENTAT_run
// walks the list. The next run to reach it, or EVENTAT_cleanup, frees it.
void EVENTAT_delete(EVENTAT_event *ev)
{
    if (ev)
        rec(ev)->deleted = TRUE;
}

void EVENTAT_reschedule(EVENTAT_event *ev, FTIME new_time)
{
    if (ev)
        rec(ev)->sched_time = new_time;
}

FTIME EVENTAT_timeofevent(EVENTAT_event *ev)
{
    if (!ev || rec(ev)->deleted)
        return -1.0;
    return rec(ev)->sched_time;
}

void *EVENTAT_paramofevent(EVENTAT_event *ev)
{
    if (!ev || rec(ev)->deleted)
        return NULL;
    return rec(ev)->param;
}

EVENTAT_event *EVENTAT_findnext(EVENTAT_match match, void *pd)
{
    if (!VAK_CHECK_NOERR(match != NULL))
        return NULL;
    EVENTAT_event *best = NULL;
    for (EVENTAT_event *ev = g_eventats.head; ev; ev = ev->next) {
        EVENTAT_internal *in = rec(ev);
        if (in->deleted || in->sched_time == -1.0)
            continue;
        // Equal times pass this test, so of several matching events due at the same earliest time
        // the one added last is returned.
        if (best && in->sched_time > rec(best)->sched_time)
            continue;
        EVENTAT_matchparams mps = {ev, in->cb, in->param, in->sched_time};
        if (match(&mps, pd))
            best = ev;
    }
    return best;
}

BOOL EVENTAT_match_callback(EVENTAT_matchparams *mps, void *pd)
{
    return reinterpret_cast<void *>(mps->ev_cb) == pd;
}

void EVENTAT_run(FTIME curtime)
{
    if (curtime <= 0)
        curtime = UTIL_ftime();
    EVENTAT_event *ev = g_eventats.head;
    while (ev) {
        EVENTAT_internal *in = rec(ev);
        if (in->deleted) {
            EVENTAT_event *next = ev->next;
            free_event(ev);
            ev = next;
            continue;
        }
        if (in->sched_time > curtime) {
            ev = ev->next;
            continue;
        }
        EVENTAT_params params = {in->sched_time, curtime};
        EVENTAT_action action = {-1.0};
        // While its callback runs the event has no time, and EVENTAT_findnext passes over it.
        in->sched_time = -1.0;
        in->cb(&params, &action, in->param);
        // The callback may have appended events: take the successor now.
        EVENTAT_event *next = ev->next;
        // The repeat time is an absolute time, not an interval, and the preset -1.0 makes an event
        // fire once. A deletion made inside the callback wins over a repeat.
        if (action.repeat_time >= 0 && !in->deleted)
            in->sched_time = action.repeat_time;
        else
            free_event(ev);
        ev = next;
    }
}
