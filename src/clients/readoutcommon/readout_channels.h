// The channel table of the read-out clients: last values with their
// averagers, and the named shared real inputs bound to channel numbers
// (the "var" node) with their data log rows.
#pragma once

#include "avg.h"
#include "conf.h"
#include "io.h"
#include "log.h"

#define READOUT_MAX_CHANNELS 64

struct READOUT_channels {
    int n_ch; // channels in use; a "var" chan must be below it
    double val[READOUT_MAX_CHANNELS];
    AVG_shifting avg[READOUT_MAX_CHANNELS];
    IO_real_input_def vars;
    LOG_map_defn *lmd;
    char *lrd;
};

enum READOUT_which { READOUT_LATEST, READOUT_RUNNING, READOUT_INTERVAL };

// Every value missing, the averagers ready, no variables.
void READOUT_channels_init(READOUT_channels *c, int n_ch);
// The variables of the "var" node (format "*@03.4f"); *lmd and *lrd get
// their rows before base and the column list base_lrd with their names
// appended (base and base_lrd themselves without variables).
void READOUT_channels_build(READOUT_channels *c, CONF_node *var, const LOG_map_defn *base, const char *base_lrd,
                            const LOG_map_defn **lmd, const char **lrd);
// After new values: those not missing into the averagers while averaging
// is allowed, then the variables.
void READOUT_channels_sample(READOUT_channels *c, LOG_avg_control *lac);
// n values of one kind; missing past the channels in use is as the table
// holds it.
void READOUT_channels_fill(READOUT_channels *c, double *out, int n, READOUT_which w);
// The channel and variable averages cleared.
void READOUT_channels_clear(READOUT_channels *c);
void READOUT_channels_delete_avgs(READOUT_channels *c);
// The variables and their log rows.
void READOUT_channels_free_vars(READOUT_channels *c);
