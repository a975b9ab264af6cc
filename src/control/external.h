// External programs: children on pipes that receive every message as a
// text line and send messages and monitor texts back as lines.
#pragma once

#include <cstddef>

#include "consts.h"
#include "prgpipe.h"

struct EXTERNAL_running {
    PRGPIPE_link lnk;
    // Message lines are being dropped because the child does not read.
    BOOL overflowing;
    // When its process was seen ended (0: running), then when it last gave
    // or held a line; it goes once its pipes have given what it wrote.
    FTIME ended_at;
};

// What may wait for one child before whole message lines are dropped.
extern size_t g_external_queue_limit;
// Messages waiting for the bus beyond which the children's lines wait in
// their pipes.
extern size_t g_external_bus_limit;

// One line from a child's standard output, without its line end.
void EXTERNAL_parse_inc(const char *line);
// One line from a child's standard error: a monitor text, for the
// operators when it begins with "-".
void EXTERNAL_monitor_line(const char *line);
