// Payloads of the UPS client.
#pragma once

#include "netds_decl.h"

struct NET_BESTUPS_Parameters {
    FTIME start_time;       // Time of the status page request (average: its start)
    double V_in;            // Input voltage
    double V_out;           // Output voltage
    double I_out;           // Output current
    double V_batt;          // Battery voltage
    double I_batt;          // Battery current
    double freq;            // Frequency (Hz)
    double watts;           // Power (W)
    double VA_out;          // Apparent output power (VA)
    double load;            // Load (percent of full load)
    double runtime;         // Remaining run time (s)
    double temp;            // Ambient temperature (C)
    BOOL ready;             // UPS ready
    BOOL inverter;          // Inverter on
    BOOL charger;           // Charger on
};

struct NET_BESTUPS_Status {
    BOOL have_comms;        // Communicating with the UPS
};
