// Payloads of the PILS sampler client.
#pragma once

#include "netds_decl.h"

struct NET_PILS_Instant {
    FTIME start_time;       // Time the report was parsed
    STRING mode[64];        // Instrument mode
    STRING submode[64];     // Instrument sub-mode
    STRING error[64];       // Error text (empty for "NONE")
    double T_tip;           // Tip temperature (C)
    double T_heater;        // Heater temperature (C)
    double Q;               // Flow (L/min)
    BOOL sample;            // Sampling
    int tip_pos;            // Carousel position
    int vials_left;         // Vials remaining in the running acquisition
    int sec_rem;            // Seconds remaining
};

struct NET_PILS_Status {
    BOOL have_comms;        // Communicating with the sampler
};

struct NET_PILS_Acquire {
    int n;                  // Number of vials
};
