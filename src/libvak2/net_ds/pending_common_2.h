#pragma once

#include "netds_decl.h"

// Station-wide absorption and number-concentration payloads, sent by every
// absorption client and every particle counter beside their own messages.

struct NET_COMMON_PSAP_Shared {
    double bap[3];   // absorption B, G, R (m-1); missing where the sender has no channel
};

struct NET_COMMON_PSAP_Avg {
    FTIME start_time;              // the average's time
    NET_COMMON_PSAP_Shared avg;    // average absorption
};

struct NET_COMMON_PSAP_Instant {
    FTIME start_time;              // time of the instant values
    NET_COMMON_PSAP_Shared in;     // instant absorption
    NET_COMMON_PSAP_Shared ra;     // running mean of the absorption average
};

struct NET_COMMON_CNC_Instant {
    FTIME start_time;   // time of the instant values
    double in;          // current number concentration (cm-3)
    double ra;          // running average of the concentration (cm-3)
};

struct NET_COMMON_CNC_Avg {
    FTIME start_time;   // the average's time
    double avg;         // average number concentration of the interval (cm-3)
};
