// Payloads of the TSI three-wavelength nephelometer client.
#pragma once

#include "netds_decl.h"

struct NET_NEPH_Config {
    short smz;     // setting SMZ
    short sta;     // setting STA
    short stb;     // setting STB
    short stp;     // setting STP
    short stz;     // setting STZ
    BOOL smb;      // setting SMB
    short sp;      // setting SP, lamp power (W)
    BOOL l;        // setting L
    short sx;      // setting SX
    short b;       // setting B
    short svb;     // photomultiplier voltage, blue
    short svg;     // photomultiplier voltage, green
    short svr;     // photomultiplier voltage, red
    double skb[4]; // K1..K4, blue
    double skg[4]; // K1..K4, green
    double skr[4]; // K1..K4, red
};

struct NET_NEPH_Status {
    BOOL have_comms; // talking to the instrument
};

struct NET_NEPH_Modes {
    unsigned short flags; // flag word of the last status report
    STRING mode[5];       // mode text of the last data report
};

struct NET_NEPH_Zero {
    double bspBK[3];       // total scattering background (m-1)
    double bbspBK[3];      // back scattering background (m-1)
    double bspBKshift[3];  // change of the total background
    double bbspBKshift[3]; // change of the back background
};

struct NET_NEPH_ZeroSchedule {
    FTIME time_next; // next scheduled zero, -1 for none
};

struct NET_NEPH_OverrideParams {
    short v; // 1 for VZ, 0 for VN
};

struct NET_NEPH_Scattering {
    double bsp[3];  // total scattering (m-1)
    double bbsp[3]; // back scattering (m-1)
};

struct NET_NEPH_PhotonCounts {
    double calTS[3];  // calibrator count rate, total (Hz)
    double calBS[3];  // calibrator count rate, back (Hz)
    double darkTS[3]; // dark count rate, total (Hz)
    double darkBS[3]; // dark count rate, back (Hz)
    double sampTS[3]; // sample count rate, total (Hz)
    double sampBS[3]; // sample count rate, back (Hz)
};

struct NET_NEPH_Avg {
    FTIME start_time;         // period time stamp
    NET_NEPH_Scattering s;    // scattering
    NET_NEPH_PhotonCounts pc; // count rates
    double T_inlet;           // inlet temperature (C)
    double T_neph;            // sample temperature (C)
    double RH_inlet;          // inlet relative humidity (%)
    double RH_neph;           // sample relative humidity (%)
    double P_neph;            // sample pressure (hPa)
    double alphaGR;           // green/red Angstrom exponent, total
    double alphabGR;          // green/red Angstrom exponent, back
};

struct NET_NEPH_Instant {
    FTIME start_time;         // time of the broadcast
    NET_NEPH_Scattering s;    // last scattering
    NET_NEPH_PhotonCounts pc; // last count rates
    NET_NEPH_Avg running;     // running averages
    BOOL ambient;             // last report in normal mode
    double sec_left;          // seconds field of the last report
    double T_inlet;           // inlet temperature (C)
    double T_neph;            // sample temperature (C)
    double RH_inlet;          // inlet relative humidity (%)
    double RH_neph;           // sample relative humidity (%)
    double P_neph;            // sample pressure (hPa)
    double alphaGR;           // green/red Angstrom exponent, total
    double alphabGR;          // green/red Angstrom exponent, back
    double ref_green;         // green reference signal
    double lamp_V;            // lamp voltage (V)
    double lamp_I;            // lamp current (A)
    double aux_in;            // auxiliary analog input
};

struct NET_NEPH_SpancheckCalibration {
    double k2[3]; // K2 per colour
    double k4[3]; // K4 per colour
};
