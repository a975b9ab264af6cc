/*
 * Turns a comma-separated report line into converted values and clamped status digits, maps the
 * digits to flag bits, and notices when a baseline period has ended. The flag lookup indexes its
 * tables without a check, so it relies on the clamping done during parsing. The baseline state
 * belongs to the caller and must be shown the reports in the order they came. Scheduled zeros are
 * handled apart from this, as timed events that call back through two hooks.
 */
#include "caps_report.h"

#include <cctype>
#include <cmath>

#include "eventat.h"
#include "util.h"

namespace {

const WORD kBitsBaseline[3] = {0x0000, 0x0001, 0x0002};
const WORD kBitsPump[3] = {0x0010, 0x0000, 0x0020};
const WORD kBitsMonitor[2] = {0x0040, 0x0000};

BOOL number(const char *line, int i, double *v)
{
    char f[256];
    if (!UTIL_stringfield(line, ",", i, f, sizeof f))
        return FALSE;
    *v = UTIL_atofv(f);
    return TRUE;
}

int digit(char c, int hi)
{
    // Characters below '0' give 0 and those above the range give hi: with hi 2, '7' and 'A' both
    // give 2. The tables above are sized for this.
    int v = c - '0';
    return v < 0 ? 0 : v > hi ? hi : v;
}

} // namespace

BOOL CAPS_parse(const char *line, CAPS_report *r)
{
    if (!number(line, 1, &r->ext) || !number(line, 2, &r->loss) || !number(line, 3, &r->press) ||
        !number(line, 4, &r->temp) || !number(line, 5, &r->signal) || !number(line, 8, &r->baseline))
        return FALSE;
    // A missing value is left alone so that it stays recognisable. A reading of 760 becomes
    // 1013.25 hPa, and a product that overflows becomes missing.
    if (r->press != MVC)
        r->press = std::isfinite(r->press * 1.33322) ? r->press * 1.33322 : MVC;
    if (r->temp != MVC)
        r->temp -= 273.15;
    char f[256];
    if (!UTIL_stringfield(line, ",", 7, f, sizeof f))
        return FALSE;
    const char *s = f;
    while (*s && !isdigit((unsigned char)*s))
        s++;
    size_t len = 0;
    while (s[len])
        len++;
    // Positions 0, 1 and 3 from the first digit are read, and at least five characters must stand
    // there. "02001" gives pump 0, baseline 2 and monitor 0.
    if (len <= 4)
        return FALSE;
    r->pump = digit(s[0], 2);
    r->baseline_status = digit(s[1], 2);
    r->monitor = digit(s[3], 1);
    return TRUE;
}

WORD CAPS_flags(const CAPS_report &r)
{
    // Pump 0, baseline 2 and monitor 0 combine to 0x0010 | 0x0002 | 0x0040 = 0x0052.
    return kBitsBaseline[r.baseline_status] | kBitsPump[r.pump] | kBitsMonitor[r.monitor];
}

BOOL CAPS_baseline_check(CAPS_baseline_state *s, const CAPS_report &r, FTIME now)
{
    // Besides the end of a period, the very first report outside one is recorded, so a baseline is
    // known soon after the start.
    BOOL record = r.baseline_status == 0 && (s->was_baseline || !s->any_baseline);
    if (record) {
        // The shift needs the old baseline, so it is taken before the overwrite: 500 followed by
        // 503 gives 3. The first recording has nothing to compare with and leaves it missing.
        if (s->zero.baseline != MVC && r.baseline != MVC)
            s->zero.shift = r.baseline - s->zero.baseline;
        s->zero.baseline = r.baseline;
        s->zero.start_time = now;
    }
    s->was_baseline = r.baseline_status != 0;
    if (r.baseline_status == 0)
        s->any_baseline = TRUE;
    return record;
}

void CAPS_baseline_comms_lost(CAPS_baseline_state *s)
{
    // any_baseline is kept, so a reconnect does not count as a first report again.
    s->was_baseline = FALSE;
}

namespace {

struct ZeroEvent {
    NEPHZERO_schedule *z;
    size_t entry;
    const CAPS_zero_hooks *hooks;
};

void zero_event(EVENTAT_params *p, EVENTAT_action *a, void *param)
{
    const ZeroEvent *e = (const ZeroEvent *)param;
    a->repeat_time = NEPHZERO_fire(e->z, e->entry, p->sched_time);
    // The result is not used: without comms the zero is skipped, but the event still repeats and
    // the next time is still announced.
    e->hooks->issue_zero();
    e->hooks->announce(NEPHZERO_earliest(e->z));
}

} // namespace

void CAPS_schedule_zeros(NEPHZERO_schedule *z, const char *zero_hours, const char *const *names, size_t n,
                         FTIME now, const CAPS_zero_hooks *hooks)
{
    NEPHZERO_build(z, zero_hours, names, n, now);
    for (size_t i = 0; i < z->next.size(); i++) {
        // The index ties the event to its own schedule entry, so z->next must keep its order while
        // events exist.
        ZeroEvent e = {z, i, hooks};
        EVENTAT_add(z->next[i], zero_event, &e, sizeof e);
    }
}
