// What the SEMS display derives from a scan's arrays, as pure functions:
// dN/dlogD, dV/dlogD and the cumulative N(D) of one sweep, with their
// ranges and sums over the valid bins (neither missing, non-finite nor 0).
#pragma once

#include "consts.h"

constexpr int SEMS_BINS = 60;

typedef struct {
    double v[SEMS_BINS];
    double max, min, total;
} SEMS_derived;

BOOL SEMS_valid(double v);
void SEMS_size_dist(const double *dN, const double *dLogD, SEMS_derived *out);
// D in nm; the volume in um^3/cm^3.
void SEMS_volume_dist(const double *dN, const double *dLogD, const double *D, SEMS_derived *out);
void SEMS_cumulative(const double *dN, SEMS_derived *out);
// The range shared by both sweeps of a quantity: the larger maximum (the
// upward one on a tie) and the smaller minimum.
void SEMS_joint_range(const SEMS_derived *up, const SEMS_derived *down, double *max, double *min);
