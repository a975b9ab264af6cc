// Payloads of the data log control, average control and monitor messages.
#pragma once

#include "netds_decl.h"

struct NET_LOG_MonitorMessage {
    BYTE flags;        // bit 0: pass on to the programs
    FTIME msgtime;     // time the text refers to
    STRING msg[8192];  // the text
};

struct NET_LOG_MonitorSnapshot {
    FTIME montime; // aligned monitor time
};

struct NET_LOG_NewAverage {
    FTIME starttime; // start of the interval that ended
};

struct NET_LOG_SetState {
    BOOL enable; // turn data logging on or off
};

struct NET_LOG_SwitchFiles {
    TIME32 switchtime; // sender's switch time, whole seconds
};

struct NET_LOG_Info {
    BOOL enabled; // logging on
};

struct NET_LOG_SetInterval {
    double interval; // interval in seconds
};

struct NET_LOG_AVG_Bypass {
    BOOL bypassed;     // sample line bypassed
    FTIME flush_until; // end of the flush period, -1 for none
};

struct NET_LOG_AVG_Contamination {
    BOOL contaminated; // sample air contaminated
    FTIME flush_until; // end of the flush period, -1 for none
};

struct NET_LOG_AVG_ContamFlags {
    WORD flags; // why the air is contaminated, 0 when it is not
};

struct NET_LOG_AVG_Flush {
    FTIME flush_until; // do not average before this time
};
