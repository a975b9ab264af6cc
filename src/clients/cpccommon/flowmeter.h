// What the two flow meter clients share: three quantities (T, then P or V,
// then Q) with their averagers, the shared real inputs of the "var"
// children with the record "a" built from them, the instant after every
// good poll, the average and the status.
#pragma once

#include "client.h"

struct FM_def {
    const char *inst_type;
    NETMSG_type status;
    int (*channel)(const char *chan); // quantity of a "chan" text, -1 for none
    const char *formats[3];           // default formats of the inputs
    BOOL monitor_record;              // define "m" with an empty list
    BOOL (*start)(void);
    BOOL (*work)(void);
    // The client's own messages from running averages or averages and the
    // values of a poll.
    void (*send_instant)(FTIME t, const double running[3], const double v[3]);
    void (*send_average)(FTIME t, const double a[3]);
    void (*configure)(CONF_node *local); // at post_init; may be NULL
    CLIENT_pause_kind pause_kind;
    double pause;
};

// The values of one good poll: averaged while samples count, the instant
// sent, the shared inputs updated and sent.
void FM_report(const double v[3]);
int FM_main(int argc, char **argv, const FM_def *def);
