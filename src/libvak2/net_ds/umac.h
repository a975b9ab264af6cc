// Payloads of the uMAC I/O module client.
#pragma once

#include "netds_decl.h"

struct NET_UMAC_AnalogIn {
    double ch[62];          // Input table: slots 0..CountAIChannels-1, 60 temperature, 61 supply voltage
    int n_ch;               // Analog inputs in use (CountAIChannels)
    double temp;            // Module internal temperature
    double psu_volts;       // Module supply voltage
};

struct NET_UMAC_AnalogOut {
    double ch[2];           // Analog output values
};

struct NET_UMAC_DIO {
    DWORD bits;             // Digital output state word
    int n_ch;               // Number of 8-bit digital ports
};

struct NET_UMAC_Instant {
    FTIME start_time;                   // Time the message was built
    NET_UMAC_AnalogIn analog_in;        // Last input values
    NET_UMAC_AnalogIn ra_analog_in;     // Running averages of the inputs
    NET_UMAC_AnalogOut analog_out;      // Last analog output values
    NET_UMAC_DIO dio;                   // Digital output state
};

struct NET_UMAC_Avg {
    FTIME start_time;                   // Time of the average
    NET_UMAC_AnalogIn ain;              // Interval averages of the inputs
};

struct NET_UMAC_Status {
    BOOL have_comms;        // Communicating with the module
};

struct NET_UMAC_ErrorStatus {
    int last_error;         // 0 none, -1 timeout, -2 CRC, -3 parse, -4 sequence, >0 module error code
};

struct NET_UMAC_SetAO {
    int ch;                 // Analog output channel (0 or 1)
    double val;             // Output value
};

struct NET_UMAC_SetDO {
    DWORD bits;             // Wanted digital state bits
    DWORD mask;             // State bits to change
};
