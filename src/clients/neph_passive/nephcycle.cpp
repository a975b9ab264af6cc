/*
 * Turns the return of one record letter into averaging periods. NEPHCYCLE_close ends the pending
 * cycle before a report is handled, and NEPHCYCLE_record must follow once the report is accepted,
 * to open the next. A period is dated one earlier cycle length before its opening record, pushed
 * forward when that would not pass the last stamp.
 */
#include "nephcycle.h"

#include <cstring>

namespace {

FTIME stamp(NEPHCYCLE *c)
{
    FTIME t = c->pending - c->interval;
    if (c->last_wrote != -1 && c->last_wrote >= t)
        t = c->last_wrote + 1;
    c->last_wrote = t;
    return t;
}

} // namespace

void NEPHCYCLE_init(NEPHCYCLE *c)
{
    c->prior = 0;
    c->pending = -1;
    c->interval = 1;
    c->last_wrote = -1;
}

BOOL NEPHCYCLE_close(NEPHCYCLE *c, char letter, FTIME now, FTIME *t)
{
    if (letter == 0 || letter != c->prior || c->pending == -1)
        return FALSE;
    *t = stamp(c);
    // Changed only after stamp has used the previous length: a cycle opened at 100 with interval
    // 60 is stamped 40, and closing it at 165 sets 65 for the next.
    c->interval = now - c->pending;
    if (c->interval < 1)
        c->interval = 1;
    c->pending = -1;
    return TRUE;
}

void NEPHCYCLE_record(NEPHCYCLE *c, char letter, FTIME now)
{
    if (c->prior == 0) {
        c->prior = letter;
        c->pending = now;
    } else if (c->pending == -1) {
        c->pending = now;
    }
}

BOOL NEPHCYCLE_letter(NEPHCYCLE *c, char letter)
{
    if (letter != '\0' && strchr("BGRDYZT", letter) != NULL)
        return TRUE;
    c->prior = 0;
    return FALSE;
}

BOOL NEPHCYCLE_flush(NEPHCYCLE *c, FTIME *t)
{
    if (c->pending == -1)
        return FALSE;
    *t = stamp(c);
    c->pending = -1;
    return TRUE;
}

void NEPHCYCLE_restart(NEPHCYCLE *c)
{
    c->prior = 0;
    c->interval = 1;
}
