// Payloads of the Aurora 3000 nephelometer client.
#pragma once

#include "netds_decl.h"

struct NET_NEPHAURORA3000_Scattering {
    double bsp[3];  // total scattering (Mm-1)
    double bbsp[3]; // back scattering (Mm-1)
};

struct NET_NEPHAURORA3000_Counts {
    double total[3]; // total scattering counts
    double back[3];  // back scattering counts
    double ref[3];   // reference counts
    double dark;     // dark count
};

struct NET_NEPHAURORA3000_Avg {
    FTIME start_time;                // period time stamp
    NET_NEPHAURORA3000_Scattering s; // scattering
    NET_NEPHAURORA3000_Counts c;     // counts
    double T_sample;                 // sample temperature (C)
    double T_cell;                   // cell temperature (C)
    double RH_sample;                // sample relative humidity (%)
    double P_sample;                 // sample pressure (hPa)
    double aGR;                      // green/red Angstrom exponent, total
    double abGR;                     // green/red Angstrom exponent, back
};

struct NET_NEPHAURORA3000_Instant {
    FTIME start_time;                // time of the poll
    NET_NEPHAURORA3000_Scattering s; // scattering
    NET_NEPHAURORA3000_Counts c;     // counts
    NET_NEPHAURORA3000_Avg running;  // running averages
    BOOL ambient;                    // ambient sample
    double T_sample;                 // sample temperature (C)
    double T_cell;                   // cell temperature (C)
    double RH_sample;                // sample relative humidity (%)
    double P_sample;                 // sample pressure (hPa)
    double aGR;                      // green/red Angstrom exponent, total
    double abGR;                     // green/red Angstrom exponent, back
};

struct NET_NEPHAURORA3000_Zero {
    double bspBK[3];       // total scattering background (Mm-1)
    double bbspBK[3];      // back scattering background (Mm-1)
    double bspBKshift[3];  // change of the total background
    double bbspBKshift[3]; // change of the back background
};

struct NET_NEPHAURORA3000_ZeroSchedule {
    FTIME time_next; // next scheduled zero, -1 for none
};

struct NET_NEPHAURORA3000_Modes {
    unsigned short flags; // flag word of the last poll
};

struct NET_NEPHAURORA3000_Status {
    BOOL have_comms; // talking to the instrument
};
