/*
 * Runs up to four repeating timers that broadcast messages for file switching, averaging, monitor
 * records and flushing; it writes no log itself. LOG_init places each timer on a grid counted from
 * 00:00 UTC, and each handler sends its message and sets its next time from the interval then
 * stored in LOG_prv_data. LOG_msg_proc changes an interval and moves the pending event to the new
 * grid, using the event pointers that LOG_cleanup later deletes.
 */
#include "logging.h"

#include <cmath>
#include <ctime>
#include <initializer_list>

#include "builtins.h"
#include "diag.h"
#include "net_ds/log.h"
#include "outlet.h"
#include "util.h"

namespace {

constexpr double k_day = 86400.0;
// A timer due sooner than this would fire at every pass of the main loop.
constexpr double k_min_interval = 1.0;

// A positive interval under the minimum, reported; the caller refuses it.
bool too_short(double t, const char *what)
{
    // Zero, negative and NaN values give false without a note, so callers have to deal with them:
    // 0.5 is reported here, 0 is not.
    if (!(t > 0 && t < k_min_interval))
        return false;
    VAK_NOTE("%s of %g s is below %g s; refused", what, t, k_min_interval);
    return true;
}

// A time setting in seconds, m:s or h:m:s; nothing usable is 0, and
// neither is a refused one.
double read_interval(CONF_node *local, const char *key, bool *present)
{
    const char *v = CONF_lookup(local, key);
    *present = v != NULL;
    if (v == NULL)
        return 0;
    double t = UTIL_parse_delimited_inc(v, ":", 60.0);
    // A negative time comes back as it is, so callers test for above 0. "1:30" gives 90; "0.5" is
    // noted and gives 0, with present still true.
    return std::isfinite(t) && !too_short(t, key) ? t : 0;
}

double interval_or(CONF_node *local, const char *key, double dflt)
{
    bool present;
    double t = read_interval(local, key, &present);
    return t > 0 ? t : dflt;
}

EVENTAT_event *add_event(LOG_prv_data *pd, FTIME now, double interval, EVENTAT_callback cb)
{
    LOG_event_data ed = {pd};
    return EVENTAT_add(LOG_align_time(now, interval), cb, &ed, sizeof ed);
}

LOG_prv_data *pd_of(void *param)
{
    return ((LOG_event_data *)param)->pd;
}

void broadcast(NETMSG_type type, const void *data, size_t size)
{
    OUTLET_send(type, MSGFLAG_BROADCAST, NULL, data, size);
}

} // namespace

FTIME LOG_align_time(FTIME now, double interval)
{
    time_t secs = (time_t)std::floor(now);
    struct tm tm;
    gmtime_r(&secs, &tm);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    FTIME midnight = UTIL_timegm(&tm);
    // An interval of several days also starts at the next midnight; its full length counts only
    // from the first firing.
    if (interval >= k_day)
        return midnight + k_day;
    // At 10:07:30 with an interval of 900, 36450 s have passed since midnight; 40.5 rounds up to
    // 41, giving 10:15:00.
    FTIME t = midnight + std::ceil((now - midnight) / interval) * interval;
    // At exactly 10:15:00 the rounding gives now itself, so the result moves on to 10:30:00. One
    // interval is enough to reach a later second because callers refuse intervals below 1 s.
    if (std::floor(t) == std::floor(now))
        t += interval;
    return t;
}

BOOL LOG_init(void *prv, BUILTIN_common_params *cp, CONF_node *, CONF_node *local, BUILTIN_running *)
{
    // No constructor runs on this memory; every field is assigned below.
    LOG_prv_data *pd = (LOG_prv_data *)prv;
    FTIME now = cp->curtime;
    // Events due at the same time run in the order added: the average that
    // ends at a switch goes out first, so that it lands in the file that was
    // open while it ran.
    pd->avg_interval = interval_or(local, "AvgInterval", 60.0);
    pd->time_avg_start = now - pd->avg_interval;
    pd->ev_avg = add_event(pd, now, pd->avg_interval, LOG_event_avg);
    pd->rotate_interval = interval_or(local, "RotateInterval", k_day);
    pd->ev_rotate = add_event(pd, now, pd->rotate_interval, LOG_event_rotate);
    pd->monitor_interval = interval_or(local, "MonitorInterval", 900.0);
    pd->ev_monitor = add_event(pd, now, pd->monitor_interval, LOG_event_monitor);
    // A flush interval of 0 or less would be due at every pass: no timer.
    bool present;
    double fl = read_interval(local, "FlushInterval", &present);
    pd->flush_interval = present && fl > 0 ? fl : -1;
    pd->ev_flush = pd->flush_interval > 0 ? add_event(pd, now, pd->flush_interval, LOG_event_flush) : NULL;
    return TRUE;
}

void LOG_cleanup(void *prv, BUILTIN_running *)
{
    LOG_prv_data *pd = (LOG_prv_data *)prv;
    // The events carry pd, so none may outlive it. ev_flush is NULL when no flush timer was made.
    for (EVENTAT_event **ev : {&pd->ev_rotate, &pd->ev_avg, &pd->ev_monitor, &pd->ev_flush}) {
        if (*ev != NULL)
            EVENTAT_delete(*ev);
        *ev = NULL;
    }
}

void LOG_msg_proc(void *prv, BUILTIN_common_params *cp, BUILTIN_msg_params *mp, BUILTIN_running *)
{
    LOG_prv_data *pd = (LOG_prv_data *)prv;
    VAKMSG_proc_msg *pm = mp->pm;
    if (pm == NULL || pm->msg == NULL || pm->pds == NULL)
        return;
    double *interval;
    EVENTAT_event *ev;
    switch (pm->msg->msg) {
    case MSG_LOG_SET_INTERVAL_AVG:
        interval = &pd->avg_interval;
        ev = pd->ev_avg;
        break;
    case MSG_LOG_SET_INTERVAL_FLS:
        interval = &pd->flush_interval;
        ev = pd->ev_flush;
        break;
    case MSG_LOG_SET_INTERVAL_MON:
        interval = &pd->monitor_interval;
        ev = pd->ev_monitor;
        break;
    case MSG_LOG_SET_INTERVAL_ROT:
        interval = &pd->rotate_interval;
        ev = pd->ev_rotate;
        break;
    default:
        return;
    }
    double nv = ((const NET_LOG_SetInterval *)pm->pds)->interval;
    // Written this way round, a NaN is refused too.
    if (!(nv > 0) || !std::isfinite(nv) || nv == *interval || too_short(nv, pm->msg->name))
        return;
    // Going from 60 to 300 at 10:02:30 moves the next event to 10:05:00. For averages
    // time_avg_start stays, so the running average just ends at the new time.
    if (ev != NULL)
        EVENTAT_reschedule(ev, LOG_align_time(cp->curtime, nv));
    *interval = nv;
}

void LOG_event_rotate(EVENTAT_params *params, EVENTAT_action *action, void *param)
{
    LOG_prv_data *pd = pd_of(param);
    NET_LOG_SwitchFiles sw = {};
    sw.switchtime = (TIME32)(time_t)std::floor(params->sched_time);
    broadcast(MSG_LOG_SWITCHFILES, &sw, sizeof sw);
    // Adding to the scheduled time and not the current one keeps the timer on its grid however
    // late a pass runs; the interval is read afresh, so a changed one applies here.
    action->repeat_time = params->sched_time + pd->rotate_interval;
}

void LOG_event_avg(EVENTAT_params *params, EVENTAT_action *action, void *param)
{
    LOG_prv_data *pd = pd_of(param);
    NET_LOG_NewAverage na = {};
    // Sent before time_avg_start moves on: the event due at 10:02:00 reports a start of 10:01:00,
    // then stores 10:02:00 for the next average.
    na.starttime = pd->time_avg_start;
    broadcast(MSG_LOG_NEW_AVERAGE, &na, sizeof na);
    pd->time_avg_start = params->sched_time;
    action->repeat_time = params->sched_time + pd->avg_interval;
}

void LOG_event_monitor(EVENTAT_params *params, EVENTAT_action *action, void *param)
{
    LOG_prv_data *pd = pd_of(param);
    NET_LOG_MonitorSnapshot ms = {};
    // The scheduled time, so records carry the grid time even when the event runs late.
    ms.montime = params->sched_time;
    broadcast(MSG_LOG_MONITOR_RECORD, &ms, sizeof ms);
    action->repeat_time = params->sched_time + pd->monitor_interval;
}

void LOG_event_flush(EVENTAT_params *params, EVENTAT_action *action, void *param)
{
    LOG_prv_data *pd = pd_of(param);
    broadcast(MSG_LOG_FLUSH, NULL, 0);
    // The interval is above 0 whenever this event exists: LOG_init adds it only then, and
    // LOG_msg_proc stores no other value.
    action->repeat_time = params->sched_time + pd->flush_interval;
}

// The two NULLs are post-init and think: events and messages do all the work.
const BUILTIN_DECL BDCL_LOGGING = {sizeof(LOG_prv_data), LOG_init, NULL, LOG_cleanup, NULL, LOG_msg_proc};
