// Zero results of the Aurora 3000: its parameter blocks and the Rayleigh
// correction of a zero background.
#pragma once

#include "consts.h"
#include "nephaurora.h"

constexpr int A3K_PARAMS = 13;
constexpr int A3K_WALL = 6;

// Rayleigh scattering of air at standard conditions (Mm-1) for the
// wavelengths in nm, blue, green, red.
void A3K_rayleigh_stp(const double nm[3], double out[3]);
// Removes the Rayleigh scattering of air at T (C) and P (hPa) from valid
// backgrounds (half from the back ones); T or P missing or out of range
// makes all six missing.
void A3K_adjust_zero(double bsp[3], double bbsp[3], double T, double P, const double rayleigh_stp[3]);
// One parameter block: first is the block's first line, the rest are read
// from the port; number k goes to target[k][colour]. FALSE as soon as a
// line does not come (what was read stays).
BOOL A3K_read_single_parameter(const NEPHAURORA_io *io, const char *first, double target[A3K_PARAMS][3],
                               int colour);
// The "Backscatter" key: absent, beginning with t, or a non-zero integer.
BOOL A3K_backscatter(const char *v);
