// Receiving side of the station's log control messages (flush, monitor
// and average records, logging on or off, file switches) and the average
// control that decides whether a sample may be averaged now.
#include <cmath>
#include <cstring>

#include "diag.h"
#include "eventat.h"
#include "log.h"
#include "log_int.h"
#include "net_ds/cutpoints.h"
#include "util.h"

namespace {

NETMSG_type type_of(const VAKMSG_proc_msg *pm)
{
    return pm->msg->msg;
}

// A scheduled writer: due at once, stamped with the time the message
// carried.
struct PendingWriter {
    LOG_message_proc_param p;
    FTIME stamp;
};

void run_mon_writer(EVENTAT_params *, EVENTAT_action *, void *param)
{
    PendingWriter *w = (PendingWriter *)param;
    if (w->p.wr_mon != NULL)
        w->p.wr_mon(w->p.pf, w->stamp);
}

void run_avg_writer(EVENTAT_params *, EVENTAT_action *, void *param)
{
    PendingWriter *w = (PendingWriter *)param;
    if (w->p.wr_avg != NULL)
        w->p.wr_avg(w->p.pf, w->stamp);
}

// One writer of each kind may wait at a time in the whole process: a
// second new-average message before the main loop ran its events would
// write the same interval twice. The writer is due at once whatever the
// stamp: a stamp ahead of this clock (a sender's clock that runs ahead, a
// bad sender) must not hold it back while later intervals are dropped.
void schedule_writer(const LOG_message_proc_param *p, FTIME stamp, EVENTAT_callback cb)
{
    if (EVENTAT_findnext(EVENTAT_match_callback, reinterpret_cast<void *>(cb)) != NULL)
        return;
    PendingWriter w = {*p, stamp};
    EVENTAT_add(0.0, cb, &w, sizeof w);
}

// A waiting writer of that kind, run now instead of at the next pass.
void run_pending(EVENTAT_callback cb)
{
    EVENTAT_event *ev = EVENTAT_findnext(EVENTAT_match_callback, reinterpret_cast<void *>(cb));
    PendingWriter *w = ev ? (PendingWriter *)EVENTAT_paramofevent(ev) : NULL;
    if (w == NULL)
        return;
    EVENTAT_delete(ev);
    cb(NULL, NULL, w);
}

// The average that ended before a switch belongs in the file that was open
// while it ran.
void run_pending_average()
{
    run_pending(run_avg_writer);
}

BOOL is_writer(EVENTAT_matchparams *mps, void *)
{
    return mps->ev_cb == run_mon_writer || mps->ev_cb == run_avg_writer;
}

// A monitor or average record for time t: written now, or from the main
// loop's timed events. A time no record line can show is refused.
void record_message(const LOG_message_proc_param *p, LOG_write_record wr, FTIME t, EVENTAT_callback cb,
                    BOOL scheduled, const VAKMSG_proc_msg *pm)
{
    if (wr == NULL)
        return;
    if (!LOG_time_ok(t)) {
        VAK_NOTE("%s with an unusable time from %s refused", pm->msg->name, pm->src_name ? pm->src_name : "?");
        return;
    }
    if (scheduled)
        schedule_writer(p, t, cb);
    else
        wr(p->pf, t);
}

void handle_log_message(const LOG_message_proc_param *p, VAKMSG_proc_msg *pm, VAKMSG_link *lnk, BOOL scheduled)
{
    if (pm == NULL || pm->msg == NULL || p->pf == NULL)
        return;
    LOG_file *pf = p->pf;
    switch (type_of(pm)) {
    case MSG_LOG_FLUSH:
        LOG_flush(pf);
        break;
    case MSG_LOG_MONITOR_RECORD:
        if (pm->pds != NULL)
            record_message(p, p->wr_mon, ((const NET_LOG_MonitorSnapshot *)pm->pds)->montime, run_mon_writer,
                           scheduled, pm);
        break;
    case MSG_LOG_NEW_AVERAGE:
        if (pm->pds != NULL)
            record_message(p, p->wr_avg, ((const NET_LOG_NewAverage *)pm->pds)->starttime, run_avg_writer,
                           scheduled, pm);
        break;
    case MSG_LOG_SET_STATE: {
        if (pm->pds == NULL)
            break;
        BOOL want = ((const NET_LOG_SetState *)pm->pds)->enable ? TRUE : FALSE;
        if (want == (pf->info.enabled ? TRUE : FALSE))
            break;
        pf->info.enabled = want;
        LOG_int_write_headers(pf);
        LOG_post_state(lnk, &pf->info);
        break;
    }
    case MSG_LOG_SWITCHFILES:
        if (pm->pds == NULL)
            break;
        if (scheduled)
            run_pending_average();
        LOG_switch(pf, (time_t)((const NET_LOG_SwitchFiles *)pm->pds)->switchtime);
        break;
    default:
        break;
    }
}

void log_lib_proc(VAKMSG_proc_msg *pm, VAKMSG_link *lnk, void *param)
{
    handle_log_message((const LOG_message_proc_param *)param, pm, lnk, TRUE);
}

void avg_lib_proc(VAKMSG_proc_msg *pm, VAKMSG_link *, void *param)
{
    LOG_avg_message_proc(*(LOG_avg_control **)param, pm);
}

// A window end that is not a time is none: kept, it would also refuse
// every later window (nothing compares greater than it).
void take_flush_window(LOG_avg_control *lac, FTIME t)
{
    if (t == -1.0 || !std::isfinite(t))
        return;
    if (lac->flush_until == -1.0 || t > lac->flush_until)
        lac->flush_until = t;
}

BOOL conf_truth(const char *s)
{
    return s != NULL && LOG_int_truth(s);
}

// Instruments whose name ends in '1' and one more digit sit on the main
// sample line, which the bypass and the flush windows concern.
BOOL on_main_line(const char *name)
{
    size_t n = name ? strlen(name) : 0;
    return n > 2 && name[n - 1] >= '0' && name[n - 1] <= '9' && name[n - 2] == '1';
}

} // namespace

void LOG_register_link(LOG_file *pf, VAKMSG_link *lnk, LOG_write_record wr_mon, LOG_write_record wr_avg)
{
    LOG_message_proc_param p = {pf, wr_mon, wr_avg};
    VAKMSG_register_library_msg_proc(lnk, log_lib_proc, &p, sizeof p);
}

void LOG_internal_message_proc(LOG_file *pf, VAKMSG_proc_msg *pm, VAKMSG_link *lnk, LOG_write_record wr_mon,
                               LOG_write_record wr_avg)
{
    LOG_message_proc_param p = {pf, wr_mon, wr_avg};
    handle_log_message(&p, pm, lnk, FALSE);
}

BOOL LOG_avg_control_init(LOG_avg_control *lac, CONF_node *root, CONF_node *local)
{
    return LOG_avg_control_init_at(lac, root, local, UTIL_ftime());
}

BOOL LOG_avg_control_init_at(LOG_avg_control *lac, CONF_node *root, CONF_node *local, FTIME now)
{
    memset(lac, 0, sizeof *lac);
    lac->contaminated = FALSE;
    lac->bypassed = FALSE;
    lac->flush_until = -1.0;
    lac->spinup_done = -1.0;
    lac->cp_val = 0;
    lac->avg_on_contam = TRUE;

    const char *s = local ? CONF_lookup(local, "AverageOnContam") : NULL;
    if (s != NULL && !LOG_int_truth(s))
        lac->avg_on_contam = FALSE;

    const char *name = local ? CONF_lookup(local, "fil;Name") : NULL;
    if (name == NULL && local != NULL)
        name = local->name;
    lac->avg_on_bypass = on_main_line(name) ? FALSE : TRUE;
    s = local ? CONF_lookup(local, "AverageOnBypass") : NULL;
    if (s != NULL)
        lac->avg_on_bypass = conf_truth(s);

    lac->ignore_flush = lac->avg_on_bypass;
    s = local ? CONF_lookup(local, "IgnoreFlush") : NULL;
    if (s != NULL)
        lac->ignore_flush = conf_truth(s);

    s = local ? CONF_lookup(local, "SpinupTime") : NULL;
    if (s == NULL && root != NULL)
        s = CONF_lookup(root, "Global;SpinupTime");
    if (s != NULL)
        lac->spinup_done = now + UTIL_parse_delimited_inc(s, ":", 60.0);
    return TRUE;
}

void LOG_avg_register_link(LOG_avg_control *lac, VAKMSG_link *lnk)
{
    VAKMSG_register_library_msg_proc(lnk, avg_lib_proc, &lac, sizeof lac);
}

void LOG_avg_message_proc(LOG_avg_control *lac, const VAKMSG_proc_msg *pm)
{
    if (lac == NULL || pm == NULL || pm->msg == NULL || pm->pds == NULL)
        return;
    switch (type_of(pm)) {
    case MSG_LOG_AVG_CONTAMINATION: {
        const NET_LOG_AVG_Contamination *c = (const NET_LOG_AVG_Contamination *)pm->pds;
        lac->contaminated = c->contaminated ? TRUE : FALSE;
        if (!lac->avg_on_contam)
            take_flush_window(lac, c->flush_until);
        break;
    }
    case MSG_LOG_AVG_BYPASS: {
        const NET_LOG_AVG_Bypass *b = (const NET_LOG_AVG_Bypass *)pm->pds;
        lac->bypassed = b->bypassed ? TRUE : FALSE;
        if (!lac->avg_on_bypass)
            take_flush_window(lac, b->flush_until);
        break;
    }
    case MSG_LOG_AVG_FLUSH:
        take_flush_window(lac, ((const NET_LOG_AVG_Flush *)pm->pds)->flush_until);
        break;
    case MSG_LOG_AVG_CONTAM_FLAGS: {
        if (!lac->contaminated)
            break;
        WORD flags = ((const NET_LOG_AVG_ContamFlags *)pm->pds)->flags;
        lac->persistflags |= (flags & 0x0006) ? LOG_AVGFLAG_CONTAM_AUTO : LOG_AVGFLAG_CONTAM_OTHER;
        if (flags & 0x0004)
            lac->persistflags |= LOG_AVGFLAG_CONTAM_KIND2;
        break;
    }
    case MSG_CUTPOINTS_STATUS: {
        int cp = ((const NET_CUTPOINTS_Status *)pm->pds)->cp_cur.val;
        if (cp == 1)
            lac->persistflags |= LOG_AVGFLAG_CUTPOINT;
        lac->cp_val = cp;
        break;
    }
    case MSG_LOG_NEW_AVERAGE:
        lac->systemflags = lac->persistflags;
        if (!lac->contaminated)
            lac->persistflags &= (WORD)~0x0007u;
        if (lac->cp_val == 0)
            lac->persistflags &= (WORD)~LOG_AVGFLAG_CUTPOINT;
        else if (lac->cp_val == 2)
            lac->persistflags |= LOG_AVGFLAG_CUTPOINT;
        break;
    default:
        break;
    }
}

BOOL LOG_avg_averaging(LOG_avg_control *lac)
{
    return LOG_avg_averaging_at(lac, UTIL_ftime());
}

BOOL LOG_avg_averaging_at(LOG_avg_control *lac, FTIME now)
{
    if (lac->contaminated && !lac->avg_on_contam)
        return FALSE;
    if (lac->bypassed && !lac->avg_on_bypass)
        return FALSE;
    if (lac->flush_until != -1.0 && lac->flush_until > now && !lac->ignore_flush)
        return FALSE;
    if (lac->spinup_done != -1.0 && lac->spinup_done > now)
        return FALSE;
    return TRUE;
}

WORD LOG_avg_effective_flags(LOG_avg_control *lac)
{
    WORD f = (WORD)(lac->systemflags & 0xFFE8u);
    if (lac->contaminated)
        f |= (WORD)(lac->persistflags & 0x0007u);
    if (lac->cp_val != 0)
        f |= LOG_AVGFLAG_CUTPOINT;
    return f;
}

void LOG_avg_control_delete(LOG_avg_control *)
{
}

void LOG_write_pending_records()
{
    // In the order the messages came, as the next pass would have run them:
    // among writers due alike the search finds the one added last.
    EVENTAT_event *last = EVENTAT_findnext(is_writer, NULL);
    if (last == NULL)
        return;
    BOOL avg_last = EVENTAT_findnext(EVENTAT_match_callback, reinterpret_cast<void *>(run_avg_writer)) == last;
    run_pending(avg_last ? run_mon_writer : run_avg_writer);
    run_pending(avg_last ? run_avg_writer : run_mon_writer);
}
