// Payloads of the flask sampler client.
#pragma once

#include "netds_decl.h"

enum NET_FLASK_FlaskState : DWORD {
    FLASK_IDLE = 0,
    FLASK_FLUSH_MANIFOLD = 1,
    FLASK_FLUSH_FLASK = 2,
    FLASK_PRESSURIZE_FLASK = 3,
};

struct NET_FLASK_Info {
    int active_flask;                   // Index of the active flask (-1 none)
    NET_FLASK_FlaskState active_state;  // State of the active flask
    FTIME fill_times[12];               // Time each flask was filled (-1 not filled)
    double flows[12];                   // Final flow of each flask (L/min)
    double pressures[12];               // Final pressure of each flask (psia)
};

struct NET_FLASK_Status {
    STRING sernum[32];      // Serial number of the package
    BOOL have_comms;        // Communicating with the package
};

struct NET_FLASK_StartSample {
    int sample;             // Flask index (0-11)
};
