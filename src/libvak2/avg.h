// Averagers: a shifting average with a running window, a fixed ring with
// spread statistics, a plain sum and count, and a counter of time stamps in
// a sliding window. An input that is exactly MVC, or not finite, is not a
// sample; a statistic that cannot be computed, or would not be finite, is
// MVC.
#pragma once

#include "consts.h"

struct AVG_shifting {
    double *buffer;
    unsigned sz_buffer;
    unsigned i_insert_point;
    unsigned i_avg_start;
    unsigned n_maxium_points;
    double sum_avg;
    double sum_total;
    // Sum of the magnitudes held: how much a drop may have cancelled.
    double mag_total;
    // Times the sums were taken again from the samples (a statistic).
    unsigned long rescans;
};

struct AVG_fixed {
    double *buffer;
    unsigned sz_bufffer;
    unsigned i_insert;
    unsigned i_defined_points;
    double sum;
    double sumsq;
    double mag;
    unsigned long rescans;
};

struct AVG_simple {
    double sum;
    unsigned n;
};

struct AVG_rinterval {
    FTIME *buffer;
    unsigned sz_buffer;
    unsigned current_count;
    double length;
};

void AVG_shift_init(AVG_shifting *pa);
void AVG_shift_set_maxium_samples(AVG_shifting *pa, unsigned n);
void AVG_shift_add(AVG_shifting *pa, double val);
// Ends the current average period; its samples stay as the running window.
void AVG_shift_clear(AVG_shifting *pa);
double AVG_shift_avg(const AVG_shifting *pa);
double AVG_shift_running_avg(const AVG_shifting *pa);
double AVG_shift_stddev(const AVG_shifting *pa);
double AVG_shift_running_stddev(const AVG_shifting *pa);
void AVG_shift_delete(AVG_shifting *pa);

void AVG_fixed_init(AVG_fixed *pa, unsigned n_points);
void AVG_fixed_add(AVG_fixed *pa, double val);
void AVG_fixed_clear(AVG_fixed *pa);
double AVG_fixed_avg(const AVG_fixed *pa);
double AVG_fixed_stddev(const AVG_fixed *pa);
double AVG_fixed_rsd(const AVG_fixed *pa);
double AVG_fixed_frac_full(const AVG_fixed *pa);
unsigned AVG_fixed_n_full(const AVG_fixed *pa);
void AVG_fixed_delete(AVG_fixed *pa);

void AVG_simple_add(AVG_simple *pa, double val);
void AVG_simple_clear(AVG_simple *pa);
double AVG_simple_avg(const AVG_simple *pa);

void AVG_rinterval_init(AVG_rinterval *pa, double length);
// TRUE when stamps fell out of the window and some remain, i.e. the window
// now spans its full length.
BOOL AVG_rinterval_add(AVG_rinterval *pa, FTIME t);
unsigned AVG_rinterval_count(const AVG_rinterval *pa);
void AVG_rinterval_clear(AVG_rinterval *pa);
void AVG_rinterval_delete(AVG_rinterval *pa);

double AVG_stddev(const double *pd, unsigned n);
