// Payloads of the message server's own messages: handshakes, heartbeat,
// instrument registration and the two filter requests.
#pragma once

#include "netds_decl.h"

struct NET_SERVER_ClientHandshake {
    STRING name[32]; // the program's name on the bus
};

struct NET_SERVER_ServerHandshake {
    DWORD hb_idx; // index of the next heartbeat
};

struct NET_SERVER_Heartbeat {
    DWORD hb_idx; // heartbeat index, echoed unchanged
};

struct NET_SERVER_InstrumentTag {
    STRING tag[32]; // one tag, empty when unused
};

struct NET_SERVER_InstrumentInfo {
    STRING type[32];                  // instrument type word
    STRING display_name[32];          // name shown to the operator
    char id_ch;                       // one-letter identifier
    NET_SERVER_InstrumentTag tags[8]; // the instrument's tags
};

struct NET_SERVER_FilterAdd {
    BOOL target;               // TRUE accept filter, FALSE reject filter
    STRING src_match[32];      // source name pattern
    STRING dest_match[32];     // destination name pattern
    int type_match;            // message type number, -1 for any
    char inst_type_match[32];  // sender's instrument type pattern
    char tag_match[256];       // comma-separated tag patterns
    char metatype_match[256];  // comma-separated group word patterns
    DWORD uid;                 // filter identifier
};

struct NET_SERVER_FilterDelete {
    BOOL all;  // delete every filter of the connection
    DWORD uid; // otherwise the filter to delete
};
