/*
 * Decides when the analyzers are bypassed and when the data counts as contaminated, and announces
 * both. Each state has a list of locks: adding one turns the state on and removing the last turns
 * it off, while an override empties the list and sets the state directly. Locks come from bus
 * messages and from the builtin's own checks of impactor pressure, wind and CNC counts. The checks
 * on channels run in the think pass, those on CNC records as the messages arrive. Contamination
 * can in turn hold a bypass lock, but bypass never causes contamination.
 */
#include "contamination.h"

#include <cmath>
#include <cstring>
#include <new>

#include "builtins.h"
#include "control.h"
#include "diag.h"
#include "io.h"
#include "net_ds/io.h"
#include "net_ds/log.h"
#include "outlet.h"
#include "settings.h"

namespace {

using Prv = CONTAMINATION_prv_data;

constexpr DWORD k_all_bits = 0xFFFFFFFFu;
// Sent to everyone and saved, so the last state sent outlives the moment; init therefore has to
// send a fresh one.
constexpr DWORD k_kept = MSGFLAG_BROADCAST | MSGFLAG_SAVE;

// Own lock numbers.
enum { BYP_IMPACTOR = 0, BYP_IMPACTOR_HELD = 1, BYP_CONTAM = 2 };
// These numbers go into the contamination list and those above into the bypass list, so 1 and 2
// may occur in both.
enum { CON_WIND_S = 1, CON_SECTOR = 2, CON_CNC = 3, CON_CNC_STARTUP = 4 };

Prv *prv_of(void *p)
{
    return static_cast<Prv *>(p);
}

bool spinup_pending(const Prv *pd, FTIME now)
{
    // A negative time means no spin-up, as with the other times kept here.
    return pd->spinup >= 0 && now < pd->spinup;
}

bool running(FTIME until, FTIME now)
{
    return until >= 0 && now < until;
}

FTIME flush_end(const Prv *pd, bool on, FTIME now)
{
    // Only turning a state off starts a flush: off at 1000 with a flush time of 30 gives 1030.
    // Otherwise it is -1.
    return !on && pd->flush_time > 0 ? now + pd->flush_time : -1;
}

void send_filter(bool on, int id)
{
    // The id keeps two reasons for a filter bypass apart: 1 follows the bypass state, 0 the
    // contamination state.
    NET_IO_LockID l{};
    l.id = id;
    OUTLET_send(on ? MSG_FILTER_BYPASSMULTI : MSG_FILTER_UNBYPASSMUTLI, MSGFLAG_BROADCAST, NULL, &l, sizeof l);
}

void set_bypass_dig(Prv *pd, bool on)
{
    // The output is inverted: 0 is the bypass position, all ones the normal one.
    OUTLET_io_set_digital(pd->bypass_mask.c_str(), on ? 0 : k_all_bits, k_all_bits);
}

void set_bypass(Prv *pd, bool on, FTIME now)
{
    // Further locks while already on change nothing, so messages and flush times come only with a
    // real change of state.
    if (pd->bypassed == on)
        return;
    NET_LOG_AVG_Bypass b{};
    b.bypassed = on ? TRUE : FALSE;
    b.flush_until = flush_end(pd, on, now);
    // During spin-up the valve stays in the bypass position.
    if (!spinup_pending(pd, now))
        set_bypass_dig(pd, on);
    send_filter(on, 1);
    OUTLET_send(MSG_LOG_AVG_BYPASS, k_kept, NULL, &b, sizeof b);
    // Set during spin-up too, although the valve was not moved: think reads it when the spin-up
    // ends and puts the valve where it belongs.
    pd->bypassed = on;
}

bool drop_lock(std::vector<CONTAMINATION_lock> &locks, const CONTAMINATION_lock &l)
{
    // Removing the first match is enough, since the add functions drop an equal lock before they
    // append one.
    for (auto it = locks.begin(); it != locks.end(); ++it)
        if (*it == l) {
            locks.erase(it);
            return true;
        }
    return false;
}

void add_bypass_lock(Prv *pd, const CONTAMINATION_lock &l, FTIME now)
{
    // A sender that asks twice still holds a single lock, so one release is enough.
    drop_lock(pd->bypass_locks, l);
    pd->bypass_locks.push_back(l);
    set_bypass(pd, true, now);
}

// With the list empty this also ends an on-override.
void remove_bypass_lock(Prv *pd, const CONTAMINATION_lock &l, FTIME now)
{
    drop_lock(pd->bypass_locks, l);
    if (pd->bypass_locks.empty())
        set_bypass(pd, false, now);
}

void internal_bypass(Prv *pd, bool on, int id, FTIME now)
{
    CONTAMINATION_lock l{id, CONTROL_NAME};
    if (on)
        add_bypass_lock(pd, l, now);
    else
        remove_bypass_lock(pd, l, now);
}

void set_contam(Prv *pd, bool on, FTIME now)
{
    if (pd->contamed == on)
        return;
    NET_LOG_AVG_Contamination c{};
    c.contaminated = on ? TRUE : FALSE;
    c.flush_until = flush_end(pd, on, now);
    // Contamination takes a lock of its own instead of switching the valve, so its end does not
    // undo a bypass that someone else still holds.
    if (pd->bypass_on_contam)
        internal_bypass(pd, on, BYP_CONTAM, now);
    if (pd->bypass_filters_on_contam)
        send_filter(on, 0);
    OUTLET_send(MSG_LOG_AVG_CONTAMINATION, k_kept, NULL, &c, sizeof c);
    pd->contamed = on;
}

void check_flags_send(Prv *pd)
{
    WORD f = 0;
    if (!pd->contam_locks.empty()) {
        // Bit 0x0001 is set for any lock, 0x0004 for the builtin's own wind locks and 0x0002 for
        // its CNC locks. A CNC lock alone gives 0x0003, a lock from another sender alone 0x0001.
        f = 0x0001;
        for (const CONTAMINATION_lock &l : pd->contam_locks) {
            if (l.name != CONTROL_NAME)
                continue;
            if (l.id == CON_WIND_S || l.id == CON_SECTOR)
                f |= 0x0004;
            if (l.id == CON_CNC || l.id == CON_CNC_STARTUP)
                f |= 0x0002;
        }
    }
    if (f == pd->contam_flags)
        return;
    NET_LOG_AVG_ContamFlags m{};
    m.flags = f;
    OUTLET_send(MSG_LOG_AVG_CONTAM_FLAGS, k_kept, NULL, &m, sizeof m);
    pd->contam_flags = f;
}

void add_contam_lock(Prv *pd, const CONTAMINATION_lock &l, FTIME now)
{
    drop_lock(pd->contam_locks, l);
    pd->contam_locks.push_back(l);
    set_contam(pd, true, now);
    // Checked even if the state was already on, since a second lock can add a bit: a wind lock on
    // top of a CNC lock turns 0x0003 into 0x0007.
    check_flags_send(pd);
}

void remove_contam_lock(Prv *pd, const CONTAMINATION_lock &l, FTIME now)
{
    drop_lock(pd->contam_locks, l);
    if (pd->contam_locks.empty())
        set_contam(pd, false, now);
    // A lock that goes while others remain can still clear its bit.
    check_flags_send(pd);
}

void internal_contam(Prv *pd, bool on, int id, FTIME now)
{
    CONTAMINATION_lock l{id, CONTROL_NAME};
    if (on)
        add_contam_lock(pd, l, now);
    else
        remove_contam_lock(pd, l, now);
}

// A channel's value, or MVC (also for a non-finite value).
double lookup(const std::string &chan)
{
    return FINITE_OR_MVC(IO_lookup(chan.c_str()));
}

// The end of a check's condition: its lock goes now or after the delay.
void end_condition(Prv *pd, double cleanup_time, FTIME *done, int id, FTIME now)
{
    // With a delay the lock stays and only the time is noted; release_due drops it later. Zero or
    // a negative setting releases at once.
    if (cleanup_time > 0)
        *done = now + cleanup_time;
    else
        internal_contam(pd, false, id, now);
}

void release_due(Prv *pd, bool contam, FTIME *done, int id, FTIME now)
{
    // A condition that has come back keeps its lock even past the noted time, and its next end
    // writes a new time. Resetting the time makes the release happen once.
    if (!contam && *done >= 0 && now >= *done) {
        *done = -1;
        internal_contam(pd, false, id, now);
    }
}

void do_neph_imp_bypass(Prv *pd, FTIME now)
{
    // Written as a negation so that NaN switches the check off too.
    if (!(pd->max_dp_neph_imp > 0))
        return;
    double dp = lookup(pd->chan_dp_neph_imp);
    if (IS_MVC(dp))
        return;
    // The two limits keep a reading near the maximum from toggling the lock: with a maximum of 10,
    // 10.5 sets it, 9.5 leaves it and 8.9 releases it. A missing reading leaves everything as it
    // is.
    if (!pd->impactor_bypass && dp > pd->max_dp_neph_imp) {
        pd->impactor_bypass = true;
        // Two locks are taken: the first goes when the pressure falls, the second keeps the
        // analyzers bypassed after that.
        internal_bypass(pd, true, BYP_IMPACTOR, now);
        internal_bypass(pd, true, BYP_IMPACTOR_HELD, now);
        OUTLET_monitor(1, now, "Neph impactor dP too high, analyzers bypassed.  Check the manual ball valve");
    } else if (pd->impactor_bypass && dp < 0.9 * pd->max_dp_neph_imp) {
        // Lock 1 stays until an operator's override.
        pd->impactor_bypass = false;
        internal_bypass(pd, false, BYP_IMPACTOR, now);
        OUTLET_monitor(1, now, "Neph impactor dP contam lock released, manual override requried for complete unbypass");
    }
}

void do_wind_s_contam(Prv *pd, FTIME now)
{
    if (IS_MVC(pd->min_wind_s) || pd->min_wind_s < 0)
        return;
    double s = lookup(pd->chan_wind_s);
    // Without a reading neither the condition nor a waiting release moves on.
    if (IS_MVC(s))
        return;
    if (!pd->wind_s_contam && s < pd->min_wind_s) {
        internal_contam(pd, true, CON_WIND_S, now);
        // This flag tracks the condition, not the lock: after the wind picks up it is false while
        // the lock may still wait out its cleanup time.
        pd->wind_s_contam = true;
    } else if (pd->wind_s_contam && s >= pd->min_wind_s) {
        end_condition(pd, pd->wind_s_cleanup_time, &pd->wind_s_cleanup_done, CON_WIND_S, now);
        pd->wind_s_contam = false;
    }
    release_due(pd, pd->wind_s_contam, &pd->wind_s_cleanup_done, CON_WIND_S, now);
}

void do_sector_contam(Prv *pd, FTIME now)
{
    if (pd->contam_sectors.empty())
        return;
    double d = lookup(pd->chan_wind_d);
    if (IS_MVC(d))
        return;
    // Brings the direction into one turn: 370 becomes 10. fmod keeps the sign, so -10 stays -10
    // and needs the 360 added to become 350.
    d = std::fmod(d, 360.0);
    if (d < 0)
        d += 360.0;
    bool in = false;
    for (const CONTAMINATION_sector &s : pd->contam_sectors)
        in = in || (d > s.min && d < s.max);
    if (!pd->sector_contam && in) {
        internal_contam(pd, true, CON_SECTOR, now);
        pd->sector_contam = true;
    } else if (pd->sector_contam && !in) {
        end_condition(pd, pd->sector_cleanup_time, &pd->sector_cleanup_done, CON_SECTOR, now);
        pd->sector_contam = false;
    }
    release_due(pd, pd->sector_contam, &pd->sector_cleanup_done, CON_SECTOR, now);
}

void do_cnc_contam(Prv *pd, FTIME now)
{
    if (pd->cnc_startup >= 0 || pd->cnc_firstavg >= 0) {
        if (pd->cnc_startup >= 0 && now >= pd->cnc_startup)
            pd->cnc_startup = -1;
        if (pd->cnc_firstavg >= 0 && now >= pd->cnc_firstavg)
            pd->cnc_firstavg = -1;
        // The startup lock taken in init goes only when both periods are over. Both times are
        // negative from then on, so this block is not entered again.
        if (pd->cnc_startup < 0 && pd->cnc_firstavg < 0)
            internal_contam(pd, false, CON_CNC_STARTUP, now);
    }
    // Cleared on release, so that lock 3 goes once.
    release_due(pd, pd->cnc_contam, &pd->cnc_cleanup_done, CON_CNC, now);
}

void add_cnc_record(Prv *pd, FTIME now, double in)
{
    // Records during startup are dropped and do not reach the average.
    if (!BUILTIN_given(in) || running(pd->cnc_startup, now))
        return;
    AVG_fixed_add(&pd->cnc_avg, in);
    // During the first averaging period records fill the average but are not judged, as there is
    // too little to compare them with.
    if (running(pd->cnc_firstavg, now))
        return;
    double avg = AVG_fixed_avg(&pd->cnc_avg);
    // Two separate tests: above a fixed limit, or a multiple of the average, which already
    // includes this record. With a risk of 3 and an average of 200, a record of 600 counts. A
    // limit that is not positive switches its test off.
    bool contam = (pd->cnc_dirty > 0 && in > pd->cnc_dirty) || (pd->cnc_risk > 0 && in >= pd->cnc_risk * avg);
    // The clean limit overrules both: with a risk of 3, an average of 20 and a clean limit of 100,
    // a record of 90 passes the risk test but is still clean.
    if (pd->cnc_clean > 0 && in < pd->cnc_clean)
        contam = false;
    if (contam == pd->cnc_contam)
        return;
    if (contam)
        internal_contam(pd, true, CON_CNC, now);
    else
        end_condition(pd, pd->cnc_cleanup_time, &pd->cnc_cleanup_done, CON_CNC, now);
    pd->cnc_contam = contam;
}

// "min;max" or "min-max"; false for a sector to ignore.
bool parse_sector(const char *v, double *min, double *max)
{
    char *end;
    *min = strtod(v, &end);
    // strtod stops at the '-' of "10-20", so either separator is found at end.
    if (end == v || (*end != ';' && *end != '-'))
        return false;
    const char *second = end + 1;
    *max = strtod(second, &end);
    if (end == second)
        return false;
    // Equal bounds would enclose nothing and are refused, as are negative ones.
    return std::isfinite(*min) && std::isfinite(*max) && *min != *max && *min >= 0 && *max >= 0;
}

void read_sectors(Prv *pd, CONF_node *dir)
{
    if (dir == NULL)
        return;
    for (size_t i = 0; i < dir->n_children; i++) {
        CONF_node *c = dir->children[i];
        // Any other child with a value is tried as a sector, whatever its name.
        if (c->value == NULL || UTIL_strcasecmp(c->name, "Chan") == 0 || UTIL_strcasecmp(c->name, "CleanupTime") == 0)
            continue;
        double lo, hi;
        if (!parse_sector(c->value, &lo, &hi))
            continue;
        // A sector across north is split in two: "350;10" becomes 350 to 360 and 0 to 10, so that
        // 355 and 5 both match a plain range test.
        if (hi < lo) {
            pd->contam_sectors.push_back({lo, 360});
            pd->contam_sectors.push_back({0, hi});
        } else if (hi > 360) {
            // The same split for an upper bound past a full turn: "300;400" becomes 300 to 360 and
            // 0 to 40.
            pd->contam_sectors.push_back({lo, 360});
            pd->contam_sectors.push_back({0, hi - 360});
        } else {
            pd->contam_sectors.push_back({lo, hi});
        }
    }
}

double cleanup_time(CONF_node *local, const char *key)
{
    // The check's own key wins, then the one shared by the Sector section, then 0 for release
    // without delay.
    return SETTING_time(local, key, SETTING_time(local, "Sector;CleanupTime", 0));
}

BOOL CONTAMINATION_init(void *prv, BUILTIN_common_params *cp, CONF_node *root, CONF_node *local,
                        BUILTIN_running *handle)
{
    FTIME now = cp->curtime;
    // The caller hands over zeroed raw memory, so the object with its strings and vectors is
    // constructed in place. Each way out of its life needs the matching destructor call: the
    // failure path below and CONTAMINATION_cleanup.
    Prv *pd = new (prv) Prv();

    bool have;
    double spin = SETTING_time(local, "SpinupTime", 0, &have);
    // The entry's own spin-up time goes before the global one; with neither set there is no
    // spin-up at all.
    if (!have)
        spin = SETTING_time(root, "Global;SpinupTime", 0, &have);
    pd->spinup = have ? now + spin : -1;
    pd->flush_time = SETTING_time(local, "FlushTime", 0);

    pd->bypass_mask = SETTING_text(local, "Bypass", "AnalyzerBypass");
    pd->bypass_on_contam = SETTING_truth(local, "BypassOnContam", false);
    pd->bypass_filters_on_contam = SETTING_truth(local, "BypassFiltersOnContam", false);

    pd->chan_dp_neph_imp = SETTING_text(local, "dP_NephImpactor;Chan", "Pd_P11");
    pd->max_dp_neph_imp = SETTING_number(local, "dP_NephImpactor;Max", -1);
    pd->chan_wind_s = SETTING_text(local, "Sector;WindSpeed;Chan", "WSRaw");
    pd->min_wind_s = SETTING_number(local, "Sector;WindSpeed;Min", -1);
    pd->wind_s_cleanup_time = cleanup_time(local, "Sector;WindSpeed;CleanupTime");

    pd->chan_wind_d = SETTING_text(local, "Sector;WindDirection;Chan", "WDRaw");
    pd->sector_cleanup_time = cleanup_time(local, "Sector;WindDirection;CleanupTime");
    read_sectors(pd, CONF_lookup_tree(local, "Sector;WindDirection"));

    unsigned n = SETTING_count(local, "CNC;Samples", 0, SETTING_MOST_SAMPLES);
    const char *tag = CONF_lookup(local, "CNC;Tag");
    pd->has_cnc_tag = tag != NULL;
    pd->cnc_tag_src = tag ? tag : "";
    pd->cnc_dirty = SETTING_number(local, "CNC;Dirty", -1);
    pd->cnc_clean = SETTING_number(local, "CNC;Clean", -1);
    pd->cnc_risk = SETTING_number(local, "CNC;Risk", -1);
    double t = SETTING_time(local, "CNC;StartupTime", 0, &have);
    pd->cnc_startup = have ? now + t : -1;
    t = SETTING_time(local, "CNC;FirstAvg", 0, &have);
    // The averaging period starts where startup ends: at 1000, with 60 for startup and 30 for the
    // average, the times are 1060 and 1090. Without startup it counts from now.
    pd->cnc_firstavg = have ? (pd->cnc_startup >= 0 ? pd->cnc_startup : now) + t : -1;
    pd->cnc_cleanup_time = SETTING_time(local, "CNC;CleanupTime", -1);
    if (n > 0) {
        AVG_fixed_init(&pd->cnc_avg, n);
        if (pd->cnc_avg.buffer == NULL) {
            // After a failed init the caller frees the block but does not call cleanup, so the
            // strings and vectors must be released here.
            pd->~Prv();
            return FALSE;
        }
        pd->cnc_enable = true;
    }

    if (pd->max_dp_neph_imp > 0 || pd->min_wind_s > 0 || !pd->contam_sectors.empty() || pd->cnc_startup >= 0 ||
        pd->cnc_firstavg >= 0 || pd->spinup >= 0)
        BUILTIN_schdule_think(handle, 0);

    // These replace what the server kept from an earlier run.
    NET_LOG_AVG_Bypass b{FALSE, -1};
    OUTLET_send(MSG_LOG_AVG_BYPASS, k_kept, NULL, &b, sizeof b);
    NET_LOG_AVG_Contamination c{FALSE, -1};
    OUTLET_send(MSG_LOG_AVG_CONTAMINATION, k_kept, NULL, &c, sizeof c);

    // Must follow the two sends above, or their "not contaminated" would replace the state
    // announced by this lock. do_cnc_contam takes the lock away again.
    if (pd->cnc_startup >= 0 || pd->cnc_firstavg >= 0)
        internal_contam(pd, true, CON_CNC_STARTUP, now);
    return TRUE;
}

void CONTAMINATION_post_init(void *prv, BUILTIN_common_params *cp, BUILTIN_running *)
{
    Prv *pd = prv_of(prv);
    // The valve follows the state announced so far, not merely the spin-up.
    set_bypass_dig(pd, spinup_pending(pd, cp->curtime) || pd->bypassed);
}

void CONTAMINATION_cleanup(void *prv, BUILTIN_running *)
{
    Prv *pd = prv_of(prv);
    // The average is set up only when CNC sampling is enabled, so only then is there a buffer to
    // delete.
    if (pd->cnc_enable)
        AVG_fixed_delete(&pd->cnc_avg);
    pd->~Prv();
}

FTIME CONTAMINATION_think(void *prv, BUILTIN_common_params *cp, BUILTIN_running *)
{
    Prv *pd = prv_of(prv);
    FTIME now = cp->curtime;
    do_neph_imp_bypass(pd, now);
    do_wind_s_contam(pd, now);
    do_sector_contam(pd, now);
    do_cnc_contam(pd, now);
    // While spin-up lasted the valve was held in bypass; now it takes the position that the locks
    // have settled on in the meantime.
    if (pd->spinup >= 0 && now >= pd->spinup) {
        pd->spinup = -1;
        set_bypass_dig(pd, pd->bypassed);
    }
    // Repeated in each pass, unlike the state messages, so a receiver that missed a change gets it
    // with the next one.
    send_filter(pd->bypassed, 1);
    if (pd->bypass_filters_on_contam)
        send_filter(pd->contamed, 0);
    // Once started, the checks run about once a second.
    return now + 1.0;
}

void CONTAMINATION_msg_proc(void *prv, BUILTIN_common_params *cp, BUILTIN_msg_params *mp, BUILTIN_running *)
{
    Prv *pd = prv_of(prv);
    VAKMSG_proc_msg *pm = mp->pm;
    if (pm == NULL || pm->msg == NULL)
        return;
    FTIME now = cp->curtime;
    NETMSG_type type = pm->msg->msg;
    if (type == MSG_COMMON_CNC_INSTANT) {
        if (pm->pds == NULL || !pd->cnc_enable)
            return;
        // Without a configured tag the records of every source count; with one, a record without a
        // source name is dropped.
        if (pd->has_cnc_tag &&
            (pm->src_name == NULL || !OUTLET_has_tag(pm->src_name, pd->cnc_tag_src.c_str())))
            return;
        add_cnc_record(pd, now, ((const NET_COMMON_CNC_Instant *)pm->pds)->in);
        return;
    }
    // Only the lock messages carry a lock number; the others have none.
    bool multi = type == MSG_CONTAMINATION_BYPASSMULTI || type == MSG_CONTAMINATION_UNBYPASSMUTLI ||
                 type == MSG_CONTAMINATION_CONTAMINATEMULTI || type == MSG_CONTAMINATION_UNCONTAMINATEMUTLI;
    CONTAMINATION_lock l{multi && pm->pds ? ((const NET_IO_LockID *)pm->pds)->id : 0, ""};
    // The sender's name is part of the lock, cut to 31 characters, so senders using the same
    // number hold separate locks. A plain message has number 0 and so means the same lock as a
    // numbered one with 0 from that sender.
    if (pm->src_name != NULL)
        l.name.assign(pm->src_name, strnlen(pm->src_name, 31));
    switch (type) {
    case MSG_CONTAMINATION_BYPASS:
    case MSG_CONTAMINATION_BYPASSMULTI:
        add_bypass_lock(pd, l, now);
        break;
    case MSG_CONTAMINATION_UNBYPASS:
    case MSG_CONTAMINATION_UNBYPASSMUTLI:
        remove_bypass_lock(pd, l, now);
        break;
    case MSG_CONTAMINATION_BYPASSOVERRIDE:
    case MSG_CONTAMINATION_UNBYPASSOVERRIDE:
        // Drops every lock, the builtin's own included, and this is how the held impactor lock
        // goes. With the list empty, a later lock turns bypass on again even after an override to
        // off.
        pd->bypass_locks.clear();
        set_bypass(pd, type == MSG_CONTAMINATION_BYPASSOVERRIDE, now);
        break;
    case MSG_CONTAMINATION_CONTAMINATE:
    case MSG_CONTAMINATION_CONTAMINATEMULTI:
        add_contam_lock(pd, l, now);
        break;
    case MSG_CONTAMINATION_UNCONTAMINATE:
    case MSG_CONTAMINATION_UNCONTAMINATEMUTLI:
        remove_contam_lock(pd, l, now);
        break;
    case MSG_CONTAMINATION_CONTAMINATEOVERRIDE:
    case MSG_CONTAMINATION_UNCONTAMINATEOVERRIDE:
        // Works like the bypass override: senders that held a lock must ask again for it to count.
        pd->contam_locks.clear();
        set_contam(pd, type == MSG_CONTAMINATION_CONTAMINATEOVERRIDE, now);
        break;
    default:
        break;
    }
}

// The size makes the caller allocate a separate block for each configured entry, so two entries
// share neither locks nor state.
constexpr BUILTIN_DECL k_decl = {sizeof(CONTAMINATION_prv_data), CONTAMINATION_init, CONTAMINATION_post_init,
                                 CONTAMINATION_cleanup, CONTAMINATION_think, CONTAMINATION_msg_proc};

} // namespace

// One builtin under two names.
const BUILTIN_DECL BDCL_CONTAMINATION = k_decl;
const BUILTIN_DECL BDCL_BYPASS = k_decl;
