#pragma once

#include "netds_decl.h"

// Payloads of the photoacoustic extinctiometer client.

struct NET_PAX_Reading {
    FTIME start_time;     // time of the reading
    double ba;            // absorption (Mm-1)
    double baNoise;       // absorption noise estimate (Mm-1)
    double baPhase;       // phase of the absorption signal (degrees)
    double bs;            // scattering (Mm-1)
    double p;             // sample pressure (hPa)
    double pInlet;        // inlet pressure (hPa)
    double pVacuum;       // pump vacuum pressure (hPa)
    double tSample;       // sample temperature (C)
    double tLaser;        // laser temperature (C)
    double v33;           // measured 3.3 V supply
    double v5;            // measured 5 V supply
    double v12;           // measured 12 V supply
    double vM5;           // analog negative voltage (nominal -5 V)
    double vP5;           // analog positive voltage (nominal 5.7 V)
    double aLaser;        // laser current (A)
    double aPhotoDiode;   // photodiode current (A)
    double pLaser;        // laser power (W)
    double laserPhase;    // laser phase relative to the microphone (degrees)
    double micPressure;   // microphone pressure at resonance (dB)
    double qFactor;       // resonator Q factor
    double rh;            // sample RH (percent)
    double frequency;     // resonant frequency (Hz)
    double iMic;          // microphone raw intensity
    double iScat;         // scattering raw intensity
    DWORD flags;          // flags
};

struct NET_PAX_Instant {
    FTIME start_time;      // time of the report
    NET_PAX_Reading in;    // the report
    NET_PAX_Reading ra;    // running averages of the current interval
    int mode;              // the report's mode
    FTIME next_mode;       // when the current mode ends
};

struct NET_PAX_Zero {
    FTIME start_time;   // time the zero was taken
    double ba;          // zero absorption
    double bs;          // zero scattering
    double baPhase;     // zero absorption phase
    double baShift;     // previous zero minus this zero, absorption
    double bsShift;     // previous zero minus this zero, scattering
};

struct NET_PAX_Status {
    BOOL have_comms;   // instrument reports
};
