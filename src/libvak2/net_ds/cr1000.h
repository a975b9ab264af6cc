// Payloads of the CR1000 datalogger client.
#pragma once

#include "netds_decl.h"

struct NET_CR1000_AnalogIn {
    double ch[32];          // Analog inputs in channel order (missing at and above n_ch)
    int n_ch;               // Analog inputs in use (CountAIChannels)
    double temp;            // Logger internal temperature
    double psu_volts;       // Logger supply voltage
};

struct NET_CR1000_DIO {
    DWORD bits;             // Logical digital output word
    int n_ch;               // Number of 8-bit output ports
};

struct NET_CR1000_Instant {
    FTIME start_time;                   // Time the message was built
    NET_CR1000_AnalogIn analog_in;      // Latest readings
    NET_CR1000_AnalogIn ra_analog_in;   // Running averages of the readings
    NET_CR1000_DIO dio;                 // Digital output state
};

struct NET_CR1000_Avg {
    FTIME start_time;                   // Record time of the average
    NET_CR1000_AnalogIn ain;            // Interval averages
};

struct NET_CR1000_ErrorStatus {
    STRING error[64];       // Logger's last error text, empty after a good exchange
};

struct NET_CR1000_Status {
    BOOL have_comms;        // Communicating with the logger
};

struct NET_CR1000_SetDO {
    DWORD bits;             // Wanted logical output states
    DWORD mask;             // Logical outputs to change
};
