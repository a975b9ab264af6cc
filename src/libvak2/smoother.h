// Linear recursive smoother: y = sum a[k] x[n-k] + sum b[k] y[n-1-k],
// configured from the lists "A" and "B" of a configuration node. Without
// "A" it passes its input through.
#pragma once

#include "conf.h"
#include "consts.h"

struct SMOOTHER_type {
    double *a;
    double *inv; // the last sz_a - 1 inputs, newest first
    unsigned sz_a;
    double *b;
    double *outv; // the last sz_b outputs, newest first
    unsigned sz_b;
    unsigned n_samples;
};

void SMOOTHER_init(SMOOTHER_type *ps, CONF_node *node);
double SMOOTHER_smooth(SMOOTHER_type *ps, double x);
void SMOOTHER_reset(SMOOTHER_type *ps);
void SMOOTEHR_delete(SMOOTHER_type *ps);
