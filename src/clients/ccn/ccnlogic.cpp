/*
 * Turns text from an instrument line, a model answer or the configuration into checked values, and
 * decides which setpoint applies. Record lines are split at commas, then read by functions that
 * call each other through record_at, because one line can chain count and housekeeping records.
 * The schedule, takeover and calibration code returns plans or actions for the caller to carry out
 * and performs no device I/O itself. The takeover state lives in the caller's CCN_tdma, which must
 * pass through CCN_tdma_init before the value and watchdog calls.
 */
#include "ccnlogic.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util.h"

namespace {

using Fields = std::vector<std::string>;

// Empty fields are kept, so "C,,5" gives three entries. The record readers address fields by fixed
// offset and depend on this.
Fields split(const char *line)
{
    Fields f;
    const char *s = line;
    for (;;) {
        const char *c = strchr(s, ',');
        if (c == NULL) {
            f.emplace_back(s);
            return f;
        }
        f.emplace_back(s, (size_t)(c - s));
        s = c + 1;
    }
}

bool begins(const Fields &f, size_t i, char tag)
{
    return i < f.size() && !f[i].empty() && f[i][0] == tag;
}

// Field i as a number; false when it is not there.
bool number(const Fields &f, size_t i, double *v)
{
    if (i >= f.size() || f[i].empty())
        return false;
    *v = UTIL_atofv(f[i].c_str());
    return true;
}

// Only a missing or empty field fails; text without leading digits reads as 0, and "12x" as 12.
bool integer(const Fields &f, size_t i, long *v)
{
    if (i >= f.size() || f[i].empty())
        return false;
    *v = strtol(f[i].c_str(), NULL, 10);
    return true;
}

bool record_at(const Fields &f, size_t k, std::vector<CCN_record> *out, int depth);

// Field k + 3 belongs to the last bin, while the fields from k + 4 fill the bins from 0 upward. A
// chained record is stored before this one, so out runs from the end of the line to its start.
bool count_at(const Fields &f, size_t k, std::vector<CCN_record> *out, int depth)
{
    CCN_record r{};
    r.kind = 'C';
    long bin;
    if (!integer(f, k + 1, &bin) || !number(f, k + 2, &r.cnc) || !number(f, k + 3, &r.dN[CCN_BINS - 1]))
        return false;
    r.bin_number = (int)bin;
    for (int b = 0; b < CCN_BINS - 1; b++)
        if (!number(f, k + 4 + b, &r.dN[b]))
            return false;
    if (begins(f, k + 25, 'H') && !record_at(f, k + 25, out, depth + 1))
        return false;
    out->push_back(r);
    return true;
}

bool hk_at(const Fields &f, size_t k, std::vector<CCN_record> *out, int depth)
{
    CCN_record r{};
    r.kind = 'H';
    long stable;
    if (!number(f, k + 2, &r.ss_setting) || !integer(f, k + 3, &stable))
        return false;
    r.stable = stable != 0;
    for (int i = 0; i < CCN_HK_VALUES; i++)
        if (!number(f, k + 4 + i, &r.hk[i]))
            return false;
    // Zero can mean "no chain" because a chained record starts at k + 18 or later.
    size_t chained = 0;
    // The alarm field may be absent, with the next record in its place; alarm_bits then stays 0.
    if (begins(f, k + 18, 'C')) {
        chained = k + 18;
    } else {
        long alarm;
        if (!integer(f, k + 18, &alarm))
            return false;
        r.alarm_bits = CCN_alarm_bits(alarm);
        if (begins(f, k + 19, 'C'))
            chained = k + 19;
    }
    if (chained != 0 && !record_at(f, chained, out, depth + 1))
        return false;
    out->push_back(r);
    return true;
}

bool record_at(const Fields &f, size_t k, std::vector<CCN_record> *out, int depth)
{
    // A line holds at most 255 characters, so the chain is short; the
    // bound only keeps a hostile line from recursing deeply.
    if (depth > 64)
        return false;
    if (begins(f, k, 'C'))
        return count_at(f, k, out, depth);
    if (begins(f, k, 'H'))
        return hk_at(f, k, out, depth);
    return false;
}

} // namespace

// Keeps the low eight bits and marks a negative value in bit 8: 5 gives 0x005, -3 gives 0xFD and
// then 0x1FD.
WORD CCN_alarm_bits(long value)
{
    WORD bits = (WORD)((unsigned long)value & 0xFF);
    if (value < 0)
        bits |= 0x100;
    return bits;
}

// All or nothing: a failure anywhere in the chain rejects the whole line and leaves out empty.
BOOL CCN_parse_line(const char *line, std::vector<CCN_record> *out)
{
    out->clear();
    if (line == NULL || (line[0] != 'C' && line[0] != 'H'))
        return FALSE;
    if (!record_at(split(line), 0, out, 0)) {
        out->clear();
        return FALSE;
    }
    return TRUE;
}

// Chooses the latest entry before H or, if none lies before it, the latest one after it. With H =
// 7200 and offsets -1800, -600 and 900, the times are 5400, 6600 and 8100, so index 1 is chosen.
// An empty list leaves chosen at -1.
CCN_sp_plan CCN_plan_schedule(const std::vector<CCN_sp_entry> &entries, FTIME H)
{
    CCN_sp_plan p{-1, -1, {}};
    for (size_t i = 0; i < entries.size(); i++) {
        FTIME t = H + entries[i].offset;
        bool take = false;
        if (t > H)
            take = p.chosen < 0 || (p.chosen_time > H && p.chosen_time < t);
        else if (t < H)
            take = p.chosen < 0 || p.chosen_time > H || t > p.chosen_time;
        if (take) {
            p.chosen = (int)i;
            p.chosen_time = t;
        }
        // Moves past times on by whole hours until they reach H, so 5400 becomes 9000 in that
        // example. Entry i of first belongs to entry i of the input.
        while (t < H)
            t += 3600.0;
        p.first.push_back(t);
    }
    return p;
}

double CCN_model_answer(const char *line)
{
    char *end;
    double v = strtod(line, &end);
    if (end == line)
        return MVC;
    // Trailing white space such as a line ending is accepted; anything else after the number makes
    // the answer MVC.
    while (isspace((unsigned char)*end))
        end++;
    return *end ? MVC : FINITE_OR_MVC(v);
}

// The shape is checked by hand because strtod would also take signs, exponents and leading blanks.
// "5.25" passes, while "5", ".5" and "-1.0" do not. On failure *v is left untouched.
BOOL CCN_tdma_parse(const char *line, double *v)
{
    const char *s = line;
    const char *d0 = s;
    while (isdigit((unsigned char)*s))
        s++;
    if (s == d0 || *s != '.')
        return FALSE;
    const char *d1 = ++s;
    while (isdigit((unsigned char)*s))
        s++;
    if (s == d1)
        return FALSE;
    for (const char *w = s; *w; w++)
        if (!isspace((unsigned char)*w))
            return FALSE;
    double x = strtod(line, NULL);
    if (!(x >= 0 && x <= 39.99))
        return FALSE;
    *v = x;
    return TRUE;
}

void CCN_tdma_init(CCN_tdma *t)
{
    t->controls = FALSE;
    t->saved_switch = FALSE;
    t->saved_sp = MVC;
    t->watchdog = -1;
}

// A nonzero v takes or keeps control; zero releases it and puts the saved switch back. The caller
// acts on the returned write, sp and broadcast.
CCN_tdma_do CCN_tdma_value(CCN_tdma *t, double v, FTIME now, BOOL *sw, double last_sp)
{
    CCN_tdma_do d{FALSE, MVC, FALSE};
    if (v != 0) {
        // Saved only on the first nonzero value; saving again would replace the earlier state with
        // the takeover's own.
        if (!t->controls) {
            t->saved_switch = *sw;
            t->saved_sp = last_sp;
            *sw = FALSE;
            d.write = TRUE;
        } else {
            d.write = v != last_sp;
        }
        d.sp = v;
        t->controls = TRUE;
        // Every nonzero value, even an unchanged one that causes no write, pushes the deadline
        // out.
        t->watchdog = now + CCN_TDMA_WATCHDOG;
        return d;
    }
    if (t->controls) {
        *sw = t->saved_switch;
        if (t->saved_sp != MVC) {
            d.write = TRUE;
            d.sp = t->saved_sp;
        } else {
            d.broadcast = TRUE;
        }
    }
    t->controls = FALSE;
    t->watchdog = -1;
    return d;
}

// Fires once, strictly after the deadline, then disarms itself. It leaves controls set, so a later
// zero value still restores the saved state.
BOOL CCN_tdma_watchdog(CCN_tdma *t, FTIME now)
{
    if (t->watchdog < 0 || now <= t->watchdog)
        return FALSE;
    t->watchdog = -1;
    return TRUE;
}

double CCN_time_value(const char *text)
{
    return UTIL_parse_delimited_inc(text, ":", 60);
}

namespace {

double time_key(CONF_node *node, const char *key, double dflt)
{
    const char *v = node ? CONF_lookup(node, key) : NULL;
    return v ? CCN_time_value(v) : dflt;
}

// These names are section-wide settings among the children of "Calibration", so they must not be
// read as steps.
bool is_setting(const char *name)
{
    for (const char *k : {"Average", "Flush", "dTFlush", "Output", "Tag"})
        if (UTIL_strcasecmp(name, k) == 0)
            return true;
    return false;
}

double field_value(const char *text, int i)
{
    char f[64];
    if (!UTIL_stringfield(text, ";,", i, f, sizeof f))
        return MVC;
    UTIL_strip_lead_trail_space(f);
    return f[0] ? UTIL_atofv(f) : MVC;
}

} // namespace

// Steps keep their configuration order, and a step's own "Average" or "Flush" overrides the
// section's value.
std::vector<CCN_step> CCN_read_steps(CONF_node *local)
{
    std::vector<CCN_step> steps;
    CONF_node *cal = local ? CONF_lookup_tree(local, "Calibration") : NULL;
    if (cal == NULL)
        return steps;
    const double avg = time_key(cal, "Average", 90);
    const double flush = time_key(cal, "Flush", 30);
    const double dtflush = time_key(cal, "dTFlush", 60);
    for (size_t i = 0; i < cal->n_children; i++) {
        CONF_node *c = cal->children[i];
        if (c->name == NULL || is_setting(c->name) || c->value == NULL)
            continue;
        CCN_step s{};
        s.dT = field_value(c->value, 0);
        s.v = field_value(c->value, 1);
        s.d = field_value(c->value, 2);
        // The third field may be missing, but a step without the first two is dropped.
        if (s.dT == MVC || s.v == MVC)
            continue;
        s.duration = time_key(c, "Average", avg);
        // Compares with the last step kept, not the last one read. With the default times, dT
        // values 4, 4, 6 get flushes of 60, 30 and 60.
        const bool same = !steps.empty() && steps.back().dT == s.dT;
        s.flush = time_key(c, "Flush", same ? flush : dtflush);
        steps.push_back(s);
    }
    return steps;
}
