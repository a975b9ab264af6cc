// The PILS client's report parsing and queue rule, apart from the port.
#pragma once

#include <cstddef>

#include "consts.h"
#include "net_ds/pils.h"

enum acquire_action {
    AA_SAMPLE = 0,
    AA_FILTER = 1,
    AA_SHUTDOWN = 2,
};

struct acquire_queue_type {
    acquire_action aa;
    int n;  // vials; -1 for a shutdown
};

// The cleared report: empty texts, values missing, the counters at their
// "none" values.
void PILS_clear_report(NET_PILS_Instant *r);
// Eleven comma-separated fields (runs counting as one) into r, stamped
// now; FALSE and r untouched when a field is missing.
BOOL PILS_parse_report(const char *line, FTIME now, NET_PILS_Instant *r);
// Whether the head entry may go out in the state the report shows.
BOOL PILS_may_issue(acquire_action head, BOOL paused, BOOL sampling);
// The command text of an entry ("acquire sample 2", "shutdown").
void PILS_command_text(const acquire_queue_type &e, char *out, size_t sz);
