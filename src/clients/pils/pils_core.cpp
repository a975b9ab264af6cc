/*
 * Turns a comma-separated report line into a NET_PILS_Instant, tells whether the queue's head
 * entry may go out in the reported state, and writes the command text of that entry. Nothing is
 * kept between calls, so report and queue belong to the caller.
 */
#include "pils_core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util.h"

void PILS_clear_report(NET_PILS_Instant *r)
{
    memset(r, 0, sizeof *r);
    r->start_time = MVC;
    r->T_tip = r->T_heater = r->Q = MVC;
    r->sample = FALSE;
    r->tip_pos = 99;
    r->vials_left = 99;
    r->sec_rem = 999;
}

BOOL PILS_parse_report(const char *line, FTIME now, NET_PILS_Instant *r)
{
    char f[11][64];
    for (int i = 0; i < 11; i++)
        if (!UTIL_stringfield_consec(line, ",", i, f[i], sizeof f[i]))
            return FALSE;
    // Filled apart from r, so an integer field that does not read also leaves the caller's report
    // as it was.
    NET_PILS_Instant in;
    memset(&in, 0, sizeof in);
    in.start_time = now;
    UTIL_strncpynt(in.mode, f[1], sizeof in.mode);
    UTIL_strncpynt(in.submode, f[2], sizeof in.submode);
    in.T_tip = UTIL_atofv(f[3]);
    in.T_heater = UTIL_atofv(f[4]);
    if (!UTIL_read_int(f[5], &in.tip_pos) || !UTIL_read_int(f[8], &in.vials_left) ||
        !UTIL_read_int(f[9], &in.sec_rem))
        return FALSE;
    in.sample = strcmp(f[6], "Sample") == 0;
    in.Q = UTIL_atofv(f[7]);
    UTIL_strncpynt(in.error, strcmp(f[10], "NONE") == 0 ? "" : f[10], sizeof in.error);
    *r = in;
    return TRUE;
}

BOOL PILS_may_issue(acquire_action head, BOOL paused, BOOL sampling)
{
    // Tested before the switch, so a pause lets even a shutdown out.
    if (paused)
        return TRUE;
    switch (head) {
    case AA_SHUTDOWN:
        return FALSE;
    // A sample entry needs sampling on, a filter entry needs it off.
    case AA_SAMPLE:
        return sampling;
    case AA_FILTER:
        return !sampling;
    }
    return FALSE;
}

void PILS_command_text(const acquire_queue_type &e, char *out, size_t sz)
{
    char cmd[32];
    if (e.aa == AA_SHUTDOWN)
        snprintf(cmd, sizeof cmd, "shutdown");
    else
        snprintf(cmd, sizeof cmd, "acquire %s %d", e.aa == AA_SAMPLE ? "sample" : "filter", e.n);
    UTIL_strncpynt(out, cmd, sz);
}
