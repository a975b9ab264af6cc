// A streamed client that averages three quantities of its reports: the
// averagers with their rows and record "a", the average at each log
// interval (record, message, clear) and the skeleton settings both share
// (standard line reader, 0.1 s pause with a second message pass).
#pragma once

#include "client.h"

struct TRI_def {
    const char *inst_type, *revision;
    // Rows of the three quantities, in averager order, and record "a".
    const char *names[3], *formats[3], *descs[3];
    const char *record;
    BOOL (*start_comms)(void);
    BOOL (*process_report)(const char *line);
    void (*send_status_down)(void);
    void (*send_average)(FTIME t, const double avg[3]);
};

// Adds the values when count is set and the average control says samples
// count; fills running with the running averages.
void TRI_add(const double v[3], BOOL count, double running[3]);
// The first line at comms start: flush, one line (5 s, 2 s burst), the
// bad-report count reset, then FALSE unless process_report takes it.
BOOL TRI_first_line(void);
int TRI_main(int argc, char **argv, const TRI_def *d);
