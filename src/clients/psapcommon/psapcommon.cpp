/*
 * Turns readings into filter-change decisions, sample length and flag bits, and formats values for
 * the log. The two detection tests judge a new reading against averaging rings and change nothing;
 * acting on the answer is left to the caller, through the change state, whose callbacks clear the
 * rings and reset the length. Length is accumulated between successive calls from a time mark that
 * the caller keeps. The remaining functions bind these parts to the running client's link, log and
 * configuration.
 */
#include "psapcommon.h"

#include <cmath>
#include <cstdio>

#include "client.h"
#include "util.h"
#include "vakmsg.h"

PSAP_detect PSAP_detect_from(const char *t)
{
    if (!t)
        return FC_NONE;
    if (!UTIL_strcasecmp(t, "START"))
        return FC_START;
    if (!UTIL_strcasecmp(t, "END") || !UTIL_strcasecmp(t, "STOP"))
        return FC_END;
    if (!UTIL_strcasecmp(t, "BOTH"))
        return FC_BOTH;
    return FC_NONE;
}

static bool full(const AVG_fixed *r)
{
    return AVG_fixed_n_full(r) >= r->sz_bufffer;
}

BOOL PSAP_end_detected(const AVG_fixed *tr_ring, const AVG_fixed *ref_ring, double tr, double ref, bool need_ref)
{
    if (!full(tr_ring) || IS_MVC(tr) || (need_ref && (!full(ref_ring) || IS_MVC(ref))))
        return FALSE;
    // The mean must lie between 0.98 and 1.02 while the reference's relative spread stays under
    // 0.0005, so a passing value near 1 with an unsteady lamp signal does not end the change.
    double m = AVG_fixed_avg(tr_ring), rsd = AVG_fixed_rsd(ref_ring);
    return !IS_MVC(m) && !IS_MVC(rsd) && fabs(m - 1.0) < 0.02 && rsd < 0.0005;
}

BOOL PSAP_start_detected(const AVG_fixed *ref_ring, double ref, bool rise_too)
{
    if (!full(ref_ring) || IS_MVC(ref) || ref == 0)
        return FALSE;
    double m = AVG_fixed_avg(ref_ring);
    if (IS_MVC(m))
        return FALSE;
    // With a ring mean of 1000, a reference under 500 counts as a start, and with rise_too so does
    // one over 2000.
    return ref < 0.5 * m || (rise_too && ref > m / 0.5);
}

void PSAP_set_change_state(PSAP_change *c, BOOL state, BOOL manual)
{
    // Both sides are negated so that any nonzero BOOL counts as the same state.
    if (!state == !c->changing)
        return;
    // The rings go first, so readings from before the switch cannot enter averages of the new
    // state.
    if (c->clear_rings)
        c->clear_rings();
    c->changing = state ? TRUE : FALSE;
    if (c->send_status)
        c->send_status(c->changing);
    char text[128];
    snprintf(text, sizeof text, "Filter change %s (%s)", state ? "start" : "end", manual ? "manual" : "autodetect");
    if (c->monitor)
        c->monitor(text);
    if (state) {
        c->persist_flags |= 0x0001;
    } else {
        c->persist_flags &= (WORD)~0x0001;
        if (c->reset_length)
            c->reset_length();
    }
}

BOOL PSAP_set_command_accepted(DWORD flags, const char *src, const char *prefix)
{
    if ((flags & MSGFLAG_BROADCAST) && (!src || UTIL_strcasecmp(src, prefix)))
        return FALSE;
    return TRUE;
}

void PSAP_length_add(double *length, FTIME *last, FTIME t, double Qa, double area)
{
    if (*last >= 0) {
        double dT = t - *last;
        if (dT > 0 && !IS_MVC(Qa))
            *length = PSAP_length_grown(*length, dT, Qa, area);
    }
    *last = t;
}

double PSAP_length_grown(double length, double dT, double Qa, double area)
{
    // Dividing by 60000 turns litres per minute into cubic metres per second: 60 s at 1 l/min over
    // 1.781e-5 m2 adds about 56.1 m.
    const double grown = length + dT * (Qa / 60000.0) / area;
    return std::isfinite(grown) ? grown : length;
}

WORD PSAP_tr_flags(const double tr[], int n)
{
    WORD f = 0;
    for (int i = 0; i < n; i++) {
        if (IS_MVC(tr[i]))
            continue;
        if (tr[i] < 0.5)
            f |= (WORD)(0x000C << (2 * i));
        else if (tr[i] < 0.7)
            f |= (WORD)(0x0004 << (2 * i));
    }
    return f;
}

BOOL PSAP_start_comms(double read_timeout, BOOL (*process)(const char *line), void (*before)())
{
    // A line arriving now is discarded whole, not cut to a tail.
    if (!CLIENT_flush(-1, SERIALCOM_burst_timeout(&g_lnk.sc_lnk)))
        return FALSE;
    if (before)
        before();
    char line[256];
    if (!CLIENT_read_line(read_timeout, 1.0, line, sizeof line))
        return FALSE;
    g_bad_reports = 0;
    return process(line);
}

static BOOL scaled(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf, double k)
{
    double v = *(const double *)pd;
    // Tested before scaling, since a multiplied missing value would no longer be recognised.
    if (IS_MVC(v) || !std::isfinite(v))
        return FALSE;
    SFMT_altprintf(bf, var->format, v * k);
    return TRUE;
}

BOOL PSAP_scale_e6(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf)
{
    return scaled(pd, var, bf, 1e6);
}

BOOL PSAP_scale_plain(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf)
{
    return scaled(pd, var, bf, 1.0);
}

BOOL PSAP_map_filter(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf)
{
    long long v = *(const long long *)pd;
    if (v < 0)
        return FALSE;
    SFMT_printf(bf, var->format, (unsigned)v);
    return TRUE;
}

PSAP_ops PSAP_client_ops()
{
    PSAP_ops ops;
    ops.now = [] { return UTIL_ftime(); };
    ops.send = [](NETMSG_type t, DWORD flags, const void *d, size_t sz, const char *dest) {
        CLIENT_send(t, flags, d, sz, dest);
    };
    ops.monitor = [](int flags, const std::string &text) {
        VAKMSG_writemonitor(&g_lnk.msg_lnk, (BYTE)flags, (FTIME)(time_t)UTIL_ftime(), "%s: %s", g_logname,
                            text.c_str());
    };
    ops.log = [](const char *code, FTIME t) { LOG_write(&g_logfile, &g_lnk, code, t); };
    ops.averaging = [] { return LOG_avg_averaging(&g_lac); };
    ops.system_flags = [] { return (WORD)g_lac.systemflags; };
    return ops;
}

double PSAP_conf_num(CONF_node *local, const char *key, double def)
{
    const char *s = CONF_lookup(local, key);
    return s ? UTIL_atofv(s) : def;
}
