// Report lines of the M903 nephelometer and the values derived from them,
// apart from the client so the tables can test them.
#pragma once

#include "consts.h"

struct M903_report {
    double bsp;  // green scattering (m-1)
    double ref;  // green reference count
    double P;    // hPa
    double T_K;  // sample temperature (K)
    double RH;   // percent
};

// Splits one line into its first five fields. FALSE (r untouched) for an
// empty line, fewer than five fields, or a field that does not begin with
// a number; a number that is not finite is the missing value.
BOOL M903_parse(const char *line, M903_report *r);

// Humidity inside the nephelometer from the dew point at the inlet; missing
// unless all three are valid, -100 < T_inlet <= 50 and 0 < RH_inlet <= 100.
double M903_rh_neph(double T_inlet, double RH_inlet, double T_neph);

// The green Rayleigh scattering of air at STP (m-1) for a wavelength text:
// its leading number in nm when that is above 0, else the 545 nm value.
double M903_rayleigh_green(const char *wavelength);
extern const double M903_rayleigh_545;
