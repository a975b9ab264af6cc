#pragma once

#include "netds_decl.h"

// Payloads of the velk three-wavelength filter photometer client.

struct NET_VELK3W_Intensities {
    double IB[10];   // blue intensity of sets 0 to 9
    double IG[10];   // green intensity of sets 0 to 9
    double IR[10];   // red intensity of sets 0 to 9
    double ID[10];   // dark intensity of sets 0 to 9
    double InB[8];   // normalised blue intensity of spots 1 to 8
    double InG[8];   // normalised green intensity of spots 1 to 8
    double InR[8];   // normalised red intensity of spots 1 to 8
};

struct NET_VELK3W_Avg {
    FTIME start_time;        // time handed to the average writer
    double bap[3];           // average absorption B, G, R (m-1)
    double tr[3];            // transmittance at the start of the average
    double Q;                // mean calibrated flow (slpm)
    double Qt;               // sample volume of the active spot at the end (m3)
    double T;                // mean sample air temperature (C)
    double T_case;           // mean case temperature (C)
    unsigned short flags;    // logged flags word of this average
};

struct NET_VELK3W_Instant {
    FTIME start_time;               // time the report was processed
    double bap[3];                  // instant absorption (m-1)
    double tr[3];                   // transmittance
    double Isam[3];                 // sample intensity minus dark, active spot
    double Iref[3];                 // reference intensity minus dark
    double Inormrsd[3];             // rsd of the normalisation rings
    double Q;                       // calibrated flow (slpm)
    double T;                       // sample air temperature (C)
    double T_case;                  // case temperature (C)
    double VQ;                      // mean flow sensor voltage
    unsigned short spot_index;      // the report's spot
    unsigned short flags;           // the report's flags word
    NET_VELK3W_Intensities in;      // raw and normalised intensities of this report
    double IrwB[8];                 // blue In over the last white-filter In
    double IrwG[8];                 // green In over the last white-filter In
    double IrwR[8];                 // red In over the last white-filter In
    double IrzB[8];                 // blue In over the last stability In
    double IrzG[8];                 // green In over the last stability In
    double IrzR[8];                 // red In over the last stability In
    double IngB[8];                 // rsd of the blue In stability rings
    double IngG[8];                 // rsd of the green In stability rings
    double IngR[8];                 // rsd of the red In stability rings
    double IgB[10];                 // rsd of the blue raw intensity rings
    double IgG[10];                 // rsd of the green raw intensity rings
    double IgR[10];                 // rsd of the red raw intensity rings
    double IgD[10];                 // rsd of the dark raw intensity rings
};

struct NET_VELK3W_FilterStatus {
    int status;                          // filter and spot state
    unsigned short active_spot;          // pause spot or last spot (65535 for none)
    int paused;                          // 1 paused run, 2 paused with pending spot, else 0
    double pause_Qt;                     // volume offset (m3)
    double Qt;                           // active spot sample volume (m3)
    FTIME real_time;                     // time of sending
    DWORD velk_time;                     // last report's instrument time
    unsigned short velk_filter_number;   // last filter number
    STRING serial_number[16];            // instrument serial number
    double In[3];                        // filter normalisation B, G, R
};

struct NET_VELK3W_Status {
    BOOL have_comms;   // instrument answers
};
