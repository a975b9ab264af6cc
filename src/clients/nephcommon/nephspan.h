// CO2 span check shared by the nephelometer clients.
//
// The phases, the locks, the phase and result messages, the run averages,
// the results and the one-event-per-client rule live here; a make supplies
// its instrument steps, its count rates and its record writer through
// NEPHSPAN_make, and the program supplies the bus and its timed event
// through NEPHSPAN_bus. Everything runs on the client's main thread.
//
// The client's glue is small: its message callback calls NEPHSPAN_issue,
// NEPHSPAN_abort and NEPHSPAN_set_contaminated; its drop_comms calls
// NEPHSPAN_drop_comms; its phase-event callback repeats the event at the
// time NEPHSPAN_advance gives, or ends it; its record parsers add to the run that
// NEPHSPAN_current_run returns (with NEPHSPAN_add).
#pragma once

#include <cstddef>

#include "consts.h"
#include "msg_list.h"
#include "net_ds/common.h"
#include "net_ds/neph.h"

// Ratio of the Rayleigh scattering of CO2 to that of air.
extern const double g_sc_CO2_AIR;
// Turns a summed P / (T + 273.15) into density relative to 0 C and 1013.25 hPa.
extern const double g_sc_density_factor;

struct NEPHSPAN_bus {
    void *param;
    // Queues a broadcast; data is null for a message without payload.
    void (*send)(void *param, NETMSG_type type, DWORD flags, const void *data, size_t size);
    // Monitor text for the operator (flags byte 1).
    void (*monitor)(void *param, const char *text);
    // The phase event: added for an absolute time, deleted when pending.
    // NEPHSPAN_advance runs it and gives the event's next due time.
    void (*event_add)(void *param, FTIME at);
    void (*event_delete)(void *param);
};

struct NEPHSPAN_make {
    void *param;
    const double *bsg_air;  // Rayleigh scattering of air at STP, B/G/R (m-1)
    BOOL with_calibration;  // K2/K4 computed and MSG_NEPH_SPANCALIBRATION sent
    BOOL (*have_comms)(void *param);

    // Instrument steps. A failing exchange drops comms (the make's
    // drop_comms, which calls NEPHSPAN_drop_comms); the check notices
    // through have_comms afterwards.
    // The first exchange of the start (optional), before the check takes
    // its lock or saves anything: when it fails no lock was announced and
    // nothing is put back.
    void (*prepare)(void *param);
    // Saves the settings the check changes, then sets the span settings.
    void (*start)(void *param);
    // Inlet to CO2 or back to air, blower included.
    void (*switch_valve)(void *param, BOOL toco2);
    // Only with comms: writes every saved setting back for certain, the
    // blower and the valve among them whatever the stored configuration
    // says, and zeros the instrument. abort: the check did not finish.
    void (*stop)(void *param, BOOL abort);
    // Comms were lost while the span settings were in force: the saved
    // values go back into the stored configuration, so that the next
    // connection writes them. No instrument traffic.
    void (*forget)(void *param);
    // Routine work the check had paused starts again (optional).
    void (*resume)(void *param);
    // Derived fields of a run average from its sums and counts (optional;
    // without it the count-rate fields are plain averages).
    void (*rates)(void *param, NET_COMMON_Neph_SpancheckRun *avg, const NET_COMMON_Neph_SpancheckRun *sum,
                  const NET_COMMON_Neph_SpancheckRun *cnt);
    // Writes the span-check record (optional).
    void (*log_results)(void *param, const NET_COMMON_Neph_SpancheckResults *res,
                        const NET_NEPH_SpancheckCalibration *cal);
};

struct NEPHSPAN_state {
    NEPHSPAN_bus bus;
    NEPHSPAN_make make;
    char prefix[64];

    NET_COMMON_Neph_SpancheckPhaseID phase;
    BOOL scheduled;         // the phase event is pending
    BOOL settings_changed;  // span settings may be in the instrument
    BOOL was_contaminated;
    NET_COMMON_Neph_SpancheckIssue req;

    NET_COMMON_Neph_SpancheckRun *current_sum, *current_cnt;
    NET_COMMON_Neph_SpancheckRun air_sum, air_cnt, co2_sum, co2_cnt;

    NET_COMMON_Neph_SpancheckResults results;
    NET_NEPH_SpancheckCalibration cal;
};

void NEPHSPAN_init(NEPHSPAN_state *sc, const NEPHSPAN_bus *bus, const NEPHSPAN_make *make, const char *prefix);

// A request from the bus. FALSE when ignored: no comms, a check running,
// or one already accepted and waiting for its first step.
BOOL NEPHSPAN_issue(NEPHSPAN_state *sc, const NET_COMMON_Neph_SpancheckIssue *req, FTIME now);
// An abort from the bus; ignored while the phase is 0, also when a request
// waits for its first step (that check then starts).
void NEPHSPAN_abort(NEPHSPAN_state *sc);
// One step of the phase machine. TRUE while the event goes on, with its next
// due time in *next: the request's end of the phase just entered, or now
// when that has passed, is negative or is not finite. FALSE when the event
// ends.
BOOL NEPHSPAN_advance(NEPHSPAN_state *sc, FTIME now, FTIME *next);
// From the make's drop_comms: ends any check, releases the locks, announces
// phase 0 (whether or not a check ran).
void NEPHSPAN_drop_comms(NEPHSPAN_state *sc);
void NEPHSPAN_set_contaminated(NEPHSPAN_state *sc, BOOL contaminated);

BOOL NEPHSPAN_running(const NEPHSPAN_state *sc);
// The run being accumulated; FALSE (and nulls) when none.
BOOL NEPHSPAN_current_run(NEPHSPAN_state *sc, NET_COMMON_Neph_SpancheckRun **sum, NET_COMMON_Neph_SpancheckRun **cnt);
// Adds v to a run field and counts it; missing and non-finite values are skipped.
void NEPHSPAN_add(double *sum, double *cnt, double v);

// Run averages and results, as the check computes them at its end.
void NEPHSPAN_calc_avg(const NEPHSPAN_make *make, NET_COMMON_Neph_SpancheckRun *avg,
                       const NET_COMMON_Neph_SpancheckRun *sum, const NET_COMMON_Neph_SpancheckRun *cnt);
void NEPHSPAN_populate(const NEPHSPAN_make *make, NET_COMMON_Neph_SpancheckResults *res,
                       NET_NEPH_SpancheckCalibration *cal, const NET_COMMON_Neph_SpancheckRun *air,
                       const NET_COMMON_Neph_SpancheckRun *co2);
// Every field of a run structure, for the makes' accumulation and rates.
void NEPHSPAN_run_fill(NET_COMMON_Neph_SpancheckRun *run, double v);
