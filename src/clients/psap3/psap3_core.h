// Report processing of the three-wavelength PSAP: reported absorption and
// transmittance, intensities recomputed from the rotating raw block, the
// per-filter normalisation, detection and the average write. Time, sends and
// log writes come through PSAP3_ops so it runs without the skeleton.
#pragma once

#include <functional>
#include <string>

#include "absorb.h"
#include "avg.h"
#include "consts.h"
#include "msg_list.h"
#include "net_ds/psap3.h"
#include "physunits.h"
#include "psapcommon.h"

#include "conf.h"

struct PSAP3_config {
    int smooth_tc = 60;
    std::string cal_tr[3] = {"0.0,1.0", "0.0,1.0", "0.0,1.0"};
    std::string cal_q = "0.0,1.0";
    std::string wavelength[3] = {"467;PSAP-3W", "530;PSAP-3W", "660;PSAP-3W"};
    double area = 1.781e-5;
    PSAP_detect detect = FC_NONE;
    double tr_threshold = 0.05;
    bool reverse_weiss = false;
};

void PSAP3_read_config(PSAP3_config *c, CONF_node *local);

using PSAP3_ops = PSAP_ops;

constexpr int PSAP3_COUNTDOWN = 360;
// Seconds the comms start waits for its one report line.
constexpr double PSAP3_START_READ_TIME = 4.0;

struct PSAP3 {
    PSAP3_config cfg;
    PSAP3_ops ops;
    std::string prefix;

    long long sum_n[3], sum_sam[3], sum_ref[3];
    double last_sample[3], last_reference[3], last_I[3], last_dI[3], I0[3], last_tr[3];
    double last_Q = MVC, last_K0 = MVC, last_K1 = MVC;
    long long filter_time = -1;
    double total_length = 0;
    FTIME last_avg_time = -1;
    NET_PSAP3_FilterInfo pending{};
    BOOL have_pending = FALSE;
    int countdown = PSAP3_COUNTDOWN;
    PSAP_change change;
    WORD avg_flags = 0, flags = 0;
    WORD f1 = 0;
    AVG_shifting avg_bap[3], avg_tr[3], avg_Q_always;
    AVG_fixed sm_tr[3], sm_sam[3], sm_ref[3];
    ABS_rate_check rate;
    PHYSUNITS_poly cal_tr[3], cal_q;
    double avg_bap_out[3];  // logged "Ba": interval averages at the write
    double rsd_sam[3], rsd_ref[3];
    NET_PSAP3_Instant inst{};
};

void PSAP3_init(PSAP3 *p, const PSAP3_config &cfg, const PSAP3_ops &ops, const char *prefix);
void PSAP3_cleanup(PSAP3 *p);
BOOL PSAP3_process_report(PSAP3 *p, const char *line);
void PSAP3_drop_comms(PSAP3 *p);
void PSAP3_comms_started(PSAP3 *p);
void PSAP3_write_avg(PSAP3 *p, FTIME t);
void PSAP3_clear_avgs(PSAP3 *p);
void PSAP3_message(PSAP3 *p, NETMSG_type type, DWORD flags, const char *src, const char *dest, const void *pds);
void PSAP3_set_change_state(PSAP3 *p, BOOL state, BOOL manual);

// Field n of a report (runs of the separators); FALSE when absent.
BOOL PSAP3_field(const char *line, const char *seps, int n, char *out, size_t size);
