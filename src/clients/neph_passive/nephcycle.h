// The report cycle of a TSI nephelometer that another program drives: the
// first D or Y record opens a cycle, the same letter again closes it, and
// the closed cycle is one averaging period, stamped with the estimated start
// of the instrument's own period. Times are passed in, so tables can drive it.
#pragma once

#include "consts.h"

struct NEPHCYCLE {
    char prior;        // the letter that opens a cycle; 0 for none
    FTIME pending;     // arrival of the record that opened the current cycle; -1 for none
    double interval;   // length of the last completed cycle, at least 1 s
    FTIME last_wrote;  // stamp of the last period written; -1 for none
};

void NEPHCYCLE_init(NEPHCYCLE *c);
// Before a report is handled: TRUE when its letter closes the pending
// cycle, with the period's stamp in *t (stamps strictly increase).
BOOL NEPHCYCLE_close(NEPHCYCLE *c, char letter, FTIME now, FTIME *t);
// A D or Y record was handled.
void NEPHCYCLE_record(NEPHCYCLE *c, char letter, FTIME now);
// FALSE for a letter that begins no report of the instrument (B, G, R, D,
// Y, Z, T): the detection starts over.
BOOL NEPHCYCLE_letter(NEPHCYCLE *c, char letter);
// Loss of comms or exit: TRUE with *t when a cycle was pending, which is
// then written at once.
BOOL NEPHCYCLE_flush(NEPHCYCLE *c, FTIME *t);
// After a loss of comms: no letter, an interval of 1 s.
void NEPHCYCLE_restart(NEPHCYCLE *c);
