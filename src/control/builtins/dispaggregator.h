// The display aggregator builtin: windows of the last N averages of the
// station's key quantities, broadcast every second for the console's
// station summary.
#pragma once

#include "builtin.h"
#include "eventat.h"
#include "net_ds/dispaggregator.h"

struct DISPAGGREGATOR_boxcar {
    double *vals;
    FTIME *times;
    double mean; // of the stored values
    unsigned i_min, i_max; // (unsigned)-1: none
    unsigned n;
    unsigned insert;
    double ra;
    double instant;
};

struct DISPAGGREGATOR_prv_data {
    char tag_cncc[32];
    DISPAGGREGATOR_boxcar cncc;
    char tag_cnca[32];
    DISPAGGREGATOR_boxcar cnca;
    char tag_psap[32];
    DISPAGGREGATOR_boxcar bap[3];
    char tag_neph[32];
    DISPAGGREGATOR_boxcar bsp[3];
    DISPAGGREGATOR_boxcar bbsp[3];
    DISPAGGREGATOR_boxcar alphaGR;
    DISPAGGREGATOR_boxcar alphabGR;
    DISPAGGREGATOR_boxcar neph_P;
    DISPAGGREGATOR_boxcar neph_T;
    DISPAGGREGATOR_boxcar neph_RH;
    char chan_wind_s[32];
    char chan_wind_d[32];
    DISPAGGREGATOR_boxcar wind_s;
    DISPAGGREGATOR_boxcar wind_d;
    unsigned n_avg;
    char station[32];
    EVENTAT_event *ev_broadcast;
};

void add_to_boxcar(DISPAGGREGATOR_prv_data *pd, DISPAGGREGATOR_boxcar *b, double value, FTIME time);
void fill_net_one(const DISPAGGREGATOR_boxcar *b, NET_DISPAGGREGATOR_One *one);
void DISPAGGREGATOR_event_broadcast(EVENTAT_params *params, EVENTAT_action *action, void *param);
