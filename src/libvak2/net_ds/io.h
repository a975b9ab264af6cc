// Payloads of the shared I/O variables and the lock messages.
#pragma once

#include "netds_decl.h"

struct NET_IO_Real {
    STRING name[32]; // variable name
    double val;      // value
};

struct NET_IO_MultiReal {
    FTIME curtime;         // time of sending or of the average
    NET_IO_Real chans[64]; // the values, valid ones first
    DWORD n;               // number of valid entries
};

struct NET_IO_DigitalInfo {
    STRING name[32]; // channel name, empty when unused
};

struct NET_IO_DigitalIn {
    NET_IO_DigitalInfo info[32]; // channel names
    DWORD val;                   // bit i: state of channel i
};

struct NET_IO_DigitalOut {
    NET_IO_DigitalInfo info[32]; // channel names
    DWORD val;                   // bit i: state wanted for slot i
    DWORD mask;                  // bit i: slot i is to be set
};

struct NET_IO_LockID {
    int id; // lock id, together with the sender's name
};
