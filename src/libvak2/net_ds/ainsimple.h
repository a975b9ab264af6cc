// Payloads of the line-parsing analog-input client.
#pragma once

#include "netds_decl.h"

struct NET_AINSIMPLE_AnalogIn {
    double ch[64];          // Channel values
    int n_ch;               // Channels in use (CountAIChannels)
};

struct NET_AINSIMPLE_Instant {
    FTIME start_time;                       // Scheduled time of the broadcast
    NET_AINSIMPLE_AnalogIn analog_in;       // Last values
    NET_AINSIMPLE_AnalogIn ra_analog_in;    // Running averages
};

struct NET_AINSIMPLE_Avg {
    FTIME start_time;                       // Start of the finished average
    NET_AINSIMPLE_AnalogIn ain;             // Channel averages
};

struct NET_AINSIMPLE_Status {
    BOOL have_comms;        // Communicating with the instrument
};
