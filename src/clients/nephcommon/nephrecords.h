// The TSI nephelometer's reports as both TSI programs use them: the client
// that drives the instrument and the passive listener. The D, Y, Z and
// count records, the averages, the instant and average messages, the modes,
// the shared inputs and the data log table of the "a", "m", "s" and "c"
// records. What sets the two apart are the parameters: the span check whose
// runs the records feed (none for the listener) and the dead time K1 of the
// count rates (none known to the listener).
#pragma once

#include "avg.h"
#include "conf.h"
#include "eventat.h"
#include "io.h"
#include "log.h"
#include "nephspan.h"
#include "nephtsi.h"
#include "net_ds/neph.h"
#include "physunits.h"

struct NEPHREC_state {
    NET_NEPH_Instant last_instant;
    NET_NEPH_Modes last_modes;
    char *mode_text; // last_modes.mode, for the pointer column F3
    NET_NEPH_Zero last_zero;

    WORD inst_flags, avg_flags, last_flags;

    AVG_shifting avg_bsp[3], avg_bbsp[3];
    AVG_shifting avg_calTS[3], avg_calBS[3], avg_darkTS[3], avg_darkBS[3], avg_sampTS[3], avg_sampBS[3];
    AVG_shifting avg_T_inlet, avg_T_neph, avg_RH_neph, avg_RH_inlet, avg_P_neph, avg_alphaGR, avg_alphabGR;

    double ln_GR;
    char wavelength[3][128];
    PHYSUNITS_poly cal_T_neph, cal_RH_neph, cal_T_inlet;
    IO_real_input_def ai_var_defs;
    EVENTAT_event *eva_broadcast_instant;

    // Parameters, set before NEPHREC_init.
    // The span check the records feed; null: none, and the scattering is
    // averaged whenever the average control takes averages.
    NEPHSPAN_state *sc;
    // The dead-time constant K1 of a colour; null: rates stay uncorrected.
    double (*k1)(int colour);
};

extern NEPHREC_state g_nephrec;

// Averagers, missing values, mode "9999" and flags 0xFFFF, then the
// wavelength, calibration and "var" keys of the program's section.
void NEPHREC_init(CONF_node *local);
// One parsed report. writelog: a change of mode or flags writes "s".
BOOL NEPHREC_handle(const NEPHTSI_report *r, BOOL writelog);

void NEPHREC_send_status(BOOL up);
void NEPHREC_broadcast_modes();
// The once-a-second instant event from now on, and its end.
void NEPHREC_start_instant();
void NEPHREC_stop_instant();

void NEPHREC_clear_avgs();
void NEPHREC_write_avg(LOG_file *f, FTIME t);
void NEPHREC_write_monitor(LOG_file *f, FTIME t);
void NEPHREC_delete_avgs();
// Shared inputs and calibrations, released with the log stage.
void NEPHREC_log_cleanup();

// The table of "a", "m", "s" and "c" (built on first use).
const LOG_map_defn *NEPHREC_main_table();
// Record types and default columns both programs write.
extern const char *const NEPHREC_cols_a, *const NEPHREC_cols_m, *const NEPHREC_cols_s, *const NEPHREC_cols_c;
