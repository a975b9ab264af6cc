// Payloads of the raw line recorder.
#pragma once

#include "netds_decl.h"

struct NET_RAWDATAREC_Info {
    STRING portname[64];    // Device part of the port string
};

struct NET_RAWDATAREC_OneLine {
    FTIME reptime;          // Arrival time (-1 while the slot is empty)
    STRING line[256];       // Line as read
};

struct NET_RAWDATAREC_Lines {
    NET_RAWDATAREC_OneLine lines[4];    // Ring of the last four lines, in slot order
};
