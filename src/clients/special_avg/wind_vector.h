// Wind as a vector: speed and direction (degrees true, where the wind comes
// from) to components and back, so that 350 and 10 degrees average to
// north and not to south.
#pragma once

#include "consts.h"

// The components of one sample; FALSE (nothing to add) when either value
// is missing. The direction is wrapped into [0, 360) first.
BOOL WIND_components(double speed, double direction, double *x, double *y);
// Speed and direction of the mean components; both missing when either
// mean is.
void WIND_from_means(double x, double y, double *speed, double *direction);
// A direction wrapped into [0, 360); missing stays missing.
double WIND_wrap_direction(double direction);
