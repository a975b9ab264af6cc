// State of the TSI nephelometer client, shared by its hooks and its data
// log tables.
#pragma once

#include <vector>

#include "avg.h"
#include "client.h"
#include "eventat.h"
#include "io.h"
#include "log.h"
#include "nephspan.h"
#include "nephzero.h"
#include "net_ds/neph.h"
#include "physunits.h"

struct NEPH_state {
    NET_NEPH_Config current_config;
    NET_NEPH_Instant last_instant;
    NET_NEPH_Modes last_modes;
    char *mode_text; // last_modes.mode, for the pointer column F3
    NET_NEPH_Zero last_zero;

    WORD inst_flags, avg_flags, last_flags;

    AVG_shifting avg_bsp[3], avg_bbsp[3];
    AVG_shifting avg_calTS[3], avg_calBS[3], avg_darkTS[3], avg_darkBS[3], avg_sampTS[3], avg_sampBS[3];
    AVG_shifting avg_T_inlet, avg_T_neph, avg_RH_neph, avg_RH_inlet, avg_P_neph, avg_alphaGR, avg_alphabGR;

    double cfg_unpolled_delay;
    BOOL cfg_enable_T;
    double max_lamp_I;
    short sp_exit;
    double ln_GR;
    char wavelength_blue[128], wavelength_green[128], wavelength_red[128];
    PHYSUNITS_poly cal_T_neph, cal_RH_neph, cal_T_inlet;
    IO_real_input_def ai_var_defs;

    EVENTAT_event *eva_broadcast_instant, *eva_limit_lamp_current;

    NEPHSPAN_state sc;
    short sc_save_smz, sc_save_b, sc_save_sx;

    NEPHZERO_schedule zero;
    std::vector<EVENTAT_event *> zero_events;
};

extern NEPH_state g_neph;

// Data log tables over g_neph (built on first use, after pre_init has set
// the wavelength texts).
const LOG_map_defn *NEPH_main_table();
const LOG_map_defn *NEPH_span_table();
