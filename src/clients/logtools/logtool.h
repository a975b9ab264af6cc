// The one-shot log tools: connect under a bus name, broadcast one
// log-control message and wait until it comes back from the server, which
// proves that the server has routed it to every program.
#pragma once

#include <cstddef>

#include "netpack.h"

struct LOGTOOL_def {
    const char *bus_name;
    NETMSG_type type;
    // Fills the payload when the message is sent; NULL for none.
    size_t (*payload)(void *buf, size_t sz);
};

// argv[1], when given, is the server address; returns the exit status.
int LOGTOOL_main(int argc, char **argv, const LOGTOOL_def *def);
