// Green scattering for the air-quality file: reduced to standard
// conditions, smoothed per size cut, and corrected for the angular
// truncation of the nephelometer.
#pragma once

#include <string>

#include "consts.h"

enum AQ_cut { AQ_PM10 = 0, AQ_PM1 = 1 };

struct AQ_state {
    double previousTime[2][3];
    double previousSmooth[2][3];
};

void AQ_init(AQ_state *s);
// The corrected green scattering (Mm-1) of one average, or MVC; bsp in m-1,
// T in C, P in hPa. Updates the smoothing of the cut.
double AQ_correct(AQ_state *s, AQ_cut cut, double t, const double bsp[3], double T, double P);
// "%04d-%02d-%02dT%02d:%02d:%02d" in local time and the zone's offset:
// "%+03d" for whole hours, else "+HH:MM".
void AQ_append_time(std::string &line, double t);
