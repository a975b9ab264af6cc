// State of the TSI nephelometer client that drives the instrument (the
// records' state lives in nephrecords), shared by its hooks and its
// span-check table.
#pragma once

#include <vector>

#include "client.h"
#include "eventat.h"
#include "log.h"
#include "nephspan.h"
#include "nephzero.h"
#include "net_ds/neph.h"

struct NEPH_state {
    NET_NEPH_Config current_config;

    double cfg_unpolled_delay;
    BOOL cfg_enable_T;
    double max_lamp_I;
    short sp_exit;

    EVENTAT_event *eva_limit_lamp_current;

    NEPHSPAN_state sc;
    short sc_save_smz, sc_save_b, sc_save_sx;

    NEPHZERO_schedule zero;
    std::vector<EVENTAT_event *> zero_events;
};

extern NEPH_state g_neph;

// The span-check table over g_neph (built on first use, after pre_init has
// set the wavelength texts).
const LOG_map_defn *NEPH_span_table();
