/*
 * Keeps a sorted list of entries, each a character with a logging flag, and paints them with the
 * UTC clock on the last screen row. Callers hold pointers into the list, and a flag changed
 * through one shows at the next update. STATUS_init must run before entries are added, as it sets
 * up the list and restarts the uids.
 */
#include "status.h"

#include <curses.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "cursdialog.h"
#include "diag.h"
#include "ll.h"
#include "util.h"
#include "wins.h"

namespace {

LL_TYPE g_status_entrys;
DWORD g_next_uid = 0;

STATUS_entry *entry(LL_NODE *n)
{
    return (STATUS_entry *)n->data;
}

} // namespace

BOOL STATUS_init(void)
{
    LL_init(&g_status_entrys);
    g_next_uid = 0;
    return TRUE;
}

void STATUS_cleanup(void)
{
    LL_clear(&g_status_entrys);
}

// The walk stops at the first entry that is not less, so an equal character goes in front of the
// older one; B added to A and C lands before C. NULL when the insert fails.
STATUS_entry *STATUS_addentry(char log_char, BOOL is_logging)
{
    STATUS_entry se = {log_char, is_logging, g_next_uid++};
    LL_NODE *at = g_status_entrys.head;
    while (at && (signed char)entry(at)->log_char < (signed char)log_char)
        at = at->next;
    LL_NODE *n = at ? LL_insert_before(&g_status_entrys, at, &se, sizeof se)
                    : LL_insert_tail(&g_status_entrys, &se, sizeof se);
    return n ? entry(n) : NULL;
}

void STATUS_deleteentry(STATUS_entry *se)
{
    if (!se)
        return;
    DWORD uid = se->uid;
    for (LL_NODE *n = g_status_entrys.head; n; n = n->next) {
        if (entry(n)->uid == uid) {
            LL_delete_specfic(&g_status_entrys, n);
            return;
        }
    }
}

void STATUS_setlogging(STATUS_entry *se, BOOL logging)
{
    if (!se) {
        VAK_ASSERT_FAILED("se != NULL");
        return;
    }
    se->is_logging = logging;
}

double STATUS_day_fraction(FTIME t)
{
    // Rounding down keeps the fraction positive before 1970 too: -0.25 gives second -1 and
    // fraction 0.75. Noon on 1 January comes out as 1 + 12/24 = 1.5.
    double whole = std::floor(t);
    time_t secs = (time_t)whole;
    struct tm tm;
    gmtime_r(&secs, &tm);
    return (tm.tm_yday + 1) + tm.tm_hour / 24.0 + tm.tm_min / 1440.0 + (tm.tm_sec + (t - whole)) / 86400.0;
}

void STATUS_format_clock(FTIME t, char *out, size_t sz)
{
    time_t secs = (time_t)std::floor(t);
    struct tm tm;
    gmtime_r(&secs, &tm);
    snprintf(out, sz, "UTC: %04d-%02d-%02d %02d:%02d:%02d %9.5f", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, STATUS_day_fraction(t));
}

void STATUS_update_at(FTIME now)
{
    if (!stdscr)
        return;
    int row = LINES - 1, col = 0;
    for (LL_NODE *n = g_status_entrys.head; n; n = n->next) {
        STATUS_entry *se = entry(n);
        // A zero character takes no column, so the entries after it close up.
        if (se->log_char == 0)
            continue;
        attr_t a = se->is_logging ? (A_BOLD | COLOR_PAIR(CP_YELLOW_BLACK)) : COLOR_PAIR(CP_WHITE_BLACK);
        // The character comes from the bus: one cell whatever it is.
        mvaddch(row, col++, (chtype)CURSDIALOG_shown((unsigned char)se->log_char) | a);
    }
    char clock[64];
    STATUS_format_clock(now, clock, sizeof clock);
    attr_t old;
    short pair;
    // The caller's attributes are put back after the clock is drawn.
    attr_get(&old, &pair, NULL);
    attrset(COLOR_PAIR(CP_WHITE_BLACK));
    // The clock is 34 characters long: on 80 columns it starts at 46 and ends at the right edge.
    mvaddstr(row, COLS - 34 < 0 ? 0 : COLS - 34, clock);
    attr_set(old, pair, NULL);
}

void STATUS_update(void)
{
    STATUS_update_at(UTIL_ftime());
}
