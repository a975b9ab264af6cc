// Station-wide nephelometer payloads, shared by every nephelometer make.
#pragma once

#include "netds_decl.h"

enum NET_COMMON_Neph_SpancheckPhaseID : DWORD {
    NET_COMMON_NEPH_SC_NONE = 0,
    NET_COMMON_NEPH_SC_FLUSH_AIR_INIT = 1,
    NET_COMMON_NEPH_SC_FLUSH_CO2 = 2,
    NET_COMMON_NEPH_SC_SAMPLE_CO2 = 3,
    NET_COMMON_NEPH_SC_FLUSH_AIR_SAMPLE = 4,
    NET_COMMON_NEPH_SC_SAMPLE_AIR = 5,
};

struct NET_COMMON_Neph_Shared {
    double bsp[3];   // total scattering B/G/R (m-1)
    double bbsp[3];  // back scattering B/G/R (m-1)
    double T_inlet;  // inlet temperature (C)
    double T_neph;   // sample temperature (C)
    double RH_inlet; // inlet relative humidity (%)
    double RH_neph;  // sample relative humidity (%)
    double P_neph;   // sample pressure (hPa)
    double alphaGR;  // green/red Angstrom exponent, total
    double alphabGR; // green/red Angstrom exponent, back
};

struct NET_COMMON_Neph_Avg {
    FTIME start_time;           // start of the averaging period
    NET_COMMON_Neph_Shared avg; // averages
};

struct NET_COMMON_Neph_Instant {
    FTIME start_time;          // time of the broadcast
    NET_COMMON_Neph_Shared in; // last values
    NET_COMMON_Neph_Shared ra; // running averages
};

struct NET_COMMON_Neph_SpancheckIssue {
    FTIME end_init_air_flush;   // end of the initial air flush
    FTIME end_init_co2_flush;   // end of the CO2 flush
    FTIME end_co2_sample;       // end of the CO2 run
    FTIME end_sample_air_flush; // end of the air flush after the CO2
    FTIME end_air_sample;       // end of the air run
};

struct NET_COMMON_Neph_SpancheckPhase {
    NET_COMMON_Neph_SpancheckPhaseID phase; // current phase
    FTIME next_time;                        // end of the phase, -1 with phase 0
};

struct NET_COMMON_Neph_SpancheckDuration {
    double air_flush;  // air flush (s)
    double air_sample; // air measurement (s)
    double co2_flush;  // CO2 flush (s)
    double co2_sample; // CO2 measurement (s)
};

struct NET_COMMON_Neph_SpancheckRun {
    double bsp[3];    // total scattering (m-1)
    double bbsp[3];   // back scattering (m-1)
    double revsTS[3]; // revolutions per report, total
    double revsBS[3]; // revolutions per report, back
    double calTS[3];  // calibrator count rate, total (Hz)
    double calBS[3];  // calibrator count rate, back (Hz)
    double darkTS[3]; // dark count rate, total (Hz)
    double darkBS[3]; // dark count rate, back (Hz)
    double sampTS[3]; // sample count rate, total (Hz)
    double sampBS[3]; // sample count rate, back (Hz)
    double T;         // temperature (C)
    double RH;        // relative humidity (%)
    double P;         // pressure (hPa)
    double den;       // gas density relative to 0 C and 1013.25 hPa
    double power;     // lamp power (W)
};

struct NET_COMMON_Neph_SpancheckResults {
    NET_COMMON_Neph_SpancheckRun air; // air run averages
    NET_COMMON_Neph_SpancheckRun co2; // CO2 run averages
    double bsgCO2[3];                 // measured CO2 total scattering (m-1)
    double bbsgCO2[3];                // measured CO2 back scattering (m-1)
    double sensTS[3];                 // sensitivity, total (Hz)
    double sensBS[3];                 // sensitivity, back (Hz)
    double pcterrTS[3];               // percent error, total
    double pcterrBS[3];               // percent error, back
    double avgErr;                    // mean absolute percent error
};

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
