// Report processing of the one-wavelength PSAP: the client's own absorption
// from the report-to-report change of the intensity ratio. `green` selects
// the variant that logs the instrument's transmittance and keeps no I0.
#pragma once

#include <functional>
#include <string>

#include "absorb.h"
#include "avg.h"
#include "conf.h"
#include "consts.h"
#include "msg_list.h"
#include "net_ds/psap.h"
#include "physunits.h"
#include "psapcommon.h"

// Seconds the comms start waits for its one report line.
constexpr double PSAP1_START_READ_TIME = 3.0;

struct PSAP1_config {
    bool green = false;
    double area = 1.783e-5;
    int smooth_tc = 60;
    std::string cal_bap = "0.0,1.0", cal_tr = "0.0,1.0", cal_q = "0.0,1.0", cal_trc = "0.814,1.237";
    std::string wavelength;
    PSAP_detect detect = FC_NONE;
};

void PSAP1_read_config(PSAP1_config *c, CONF_node *local, bool green);

using PSAP1_ops = PSAP_ops;

struct PSAP1 {
    PSAP1_config cfg;
    PSAP1_ops ops;
    std::string prefix;
    double I_last = MVC, I0 = MVC, last_tr = MVC, last_Q = MVC, last_I_sam = MVC, last_I_ref = MVC;
    long long filter_time = -1;
    double total_length = 0;
    FTIME last_avg_time = -1;
    PSAP_change change;
    WORD avg_flags = 0, flags = 0, f1 = 0;
    AVG_shifting avg_bap, avg_Q;
    AVG_fixed sm_tr, sm_Q, sm_sam, sm_ref;
    PHYSUNITS_poly cal_bap, cal_tr, cal_q, cal_trc;
    double avg_bap_out = MVC, rsd_sam = MVC, rsd_ref = MVC;  // logged
    NET_PSAP_Instant inst{};
};

void PSAP1_init(PSAP1 *p, const PSAP1_config &cfg, const PSAP1_ops &ops, const char *prefix);
void PSAP1_cleanup(PSAP1 *p);
BOOL PSAP1_process_report(PSAP1 *p, const char *line);
void PSAP1_drop_comms(PSAP1 *p);
void PSAP1_comms_started(PSAP1 *p);
void PSAP1_write_avg(PSAP1 *p, FTIME t);
void PSAP1_clear_avgs(PSAP1 *p);
void PSAP1_message(PSAP1 *p, NETMSG_type type, DWORD flags, const char *src, const char *dest, const void *pds);
