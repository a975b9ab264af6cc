// The velk photometer's report processing, filter and spot state machine,
// flow locks, averages and messages, apart from the serial link and the bus:
// the client passes them in through VELK_ops, so tests can run them with
// their own clock and command seam.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "absorb.h"
#include "avg.h"
#include "conf.h"
#include "consts.h"
#include "log.h"
#include "msg_list.h"
#include "net_ds/velk3w.h"

enum VELK_state {
    ST_RUN = 0,
    ST_WAIT_SPOT_STABLITY = 1,
    ST_IN_FILTER_CHANGE = 2,
    ST_IN_WHITE_CHANGE = 3,
    ST_FILTER_END_WAIT_STABLITY = 4,
    ST_WHITE_END_WAIT_STABLITY = 5,
    ST_PAUSE_RUN = 6,
    ST_PAUSE_SPOT_WAIT_STABLITY = 7,
    ST_REQUIRE_CHANGE = 8,
    ST_REQUIRE_WHITE = 9,
};

enum VELK_autodetect { AD_NONE, AD_START, AD_END, AD_BOTH };

constexpr size_t VELK_REPORT_LENGTH = 459;
constexpr int VELK_SETS = 10;
constexpr int VELK_SPOTS = 8;

struct VELK_config {
    double cal_q = 1;
    bool have_qhw = false;
    double qhw[4] = {0, 0, 0, 0};
    std::string wavelength[3] = {"467;VELK", "528;VELK", "652;VELK"};
    int fv_size = 10;
    int stab_max = 90, stab_min = 90;
    double stab_rsd = 0.001;
    int norm_max = 60, norm_min = 30;
    double norm_rsd = 0.001, norm_delay = 8;
    double detect_delay = 2;
    double white_band = 0.9;
    VELK_autodetect autodetect = AD_NONE;
    double start_sample_limit = 1000, start_dark_limit = 1000;
    double end_band = 0.9, end_timeout = 3600;
    double flush_time = 30;
    bool disable_with_bypass = true;
    double resume_timeout = 1800;
    double spot_tr[3] = {0.7, 0.7, 0.7};
    bool log_rt = false;
    double area[VELK_SPOTS] = {1.99e-5, 1.99e-5, 1.99e-5, 1.99e-5, 1.99e-5, 1.99e-5, 1.99e-5, 1.99e-5};
};

// Reads the client's section; absent keys keep the defaults.
void VELK_read_config(VELK_config *c, CONF_node *local);

// What the core needs of the world.
struct VELK_ops {
    std::function<FTIME()> now;
    // Writes "spot=%d\r" and waits for the reply line; TRUE when it came.
    std::function<BOOL(int spot)> spot_command;
    // "stop\r" (TRUE) or "go\r" (FALSE) with its reply line.
    std::function<BOOL(BOOL stop)> change_command;
    std::function<void(NETMSG_type type, DWORD flags, const void *data, size_t sz, const char *dest)> send;
    std::function<void(int flags, const std::string &text)> monitor;  // text without the prefix
    std::function<void(const char *code, FTIME t)> log;
    std::function<BOOL()> averaging;
    std::function<WORD()> system_flags;  // of the average being written
    // Called after the core dropped its own comms state (a failed spot
    // command); the client clears its comms flag.
    std::function<void()> comms_lost;
};

struct VELK_lock {
    int id;
    std::string name;
};

// One intensity field: eight hex digits of a single's bits after leading
// white space; MVC when short or not finite.
double VELK_unpack_int(const char *s);
BOOL VELK_in_relative_band(double value, double around, double band);
double VELK_pick_root(double min, double max, int n, const double *roots);
// Sensor voltage from the reported flow and the instrument's calibration.
double VELK_backout_cal(double Q, const double c[4], double min, double max);
// Replies of the start-up dialogue: the text after '=', blanks stripped and
// cut to size; FALSE when there is none.
BOOL VELK_reply_value(const char *reply, char *out, size_t size);
// The "flow" reply: up to four calibration coefficients after '=', 0 where
// absent (all of them without '='); FALSE without '='.
BOOL VELK_flow_cal(const char *reply, double qcal[4]);
// "Cal;Q": the second field when there are several; missing or negative: 1.
double VELK_cal_factor(const char *text);

// The filter and spot state with everything the report processing keeps.
struct VELK {
    VELK_config cfg;
    VELK_ops ops;
    std::string prefix;
    BOOL have_comms = FALSE;

    int state = ST_REQUIRE_WHITE;
    int last_spot = -1, last_filter_id = -1;
    int target_spot = 0;  // the spot last commanded or wanted next
    DWORD velk_time = 0;
    WORD pause_spot = 0;
    double pause_Qt = MVC, volume = 0, last_volume = MVC;
    double last_tr[3], tr[3], tr_prev[3];
    double filter_In[3];
    FTIME check_time = -1, flush_end = -1, change_start = -1, norm_start = -1;
    BOOL flush_mark = FALSE;
    WORD persist_flags = 0, avg_flags = 0, logged_flags = 0;
    BOOL need_status = TRUE, pending_status = FALSE, have_status = FALSE, save_status = FALSE;
    FTIME status_wait = -1;
    NET_VELK3W_FilterStatus status{};  // the outgoing record
    NET_VELK3W_FilterStatus saved{};   // the one the server gave back
    std::vector<VELK_lock> locks;

    // Averaging hand-off.
    BOOL avg_paused = FALSE;
    int ho_spot = 0;
    double ho_start_volume = MVC, ho_end_volume = MVC, ho_start_tr[3], ho_end_tr[3];

    // Readback calibration, serial number (first 15 kept for the status).
    double qcal[4] = {0, 0, 0, 0};
    char serial[64] = "", firmware[64] = "";

    AVG_fixed stab[VELK_SETS][4];   // blue, green, red, dark
    AVG_fixed stab_in[VELK_SPOTS][3];
    AVG_fixed norm[3];
    AVG_fixed fv;
    AVG_shifting avg_Q, avg_T, avg_Tc, avg_bap[3];
    ABS_rate_check rate;

    // Last report's raw intensities and derived values.
    double I[VELK_SETS][4];
    double In[VELK_SPOTS][3];
    double Isam[4], Iref[4];
    NET_VELK3W_Intensities last_stab, last_white;
    NET_VELK3W_Instant inst;
    NET_VELK3W_Avg avg;
    double avg_bap_out[3], avg_tr_out[3], avg_L;
    WORD f1_log = 0;  // system flags of the record "a" being written
};

extern VELK g_velk;

// pre_init: state and rings from the configuration.
void VELK_init(VELK *v, const VELK_config &cfg, const VELK_ops &ops, const char *prefix);
void VELK_cleanup(VELK *v);

BOOL VELK_process_report(VELK *v, const char *line);
// Comms start-up after the report read back: hand the line over.
BOOL VELK_comms_started(VELK *v, const char *line);
void VELK_drop_comms(VELK *v);
void VELK_loop_step(VELK *v);
void VELK_message(VELK *v, NETMSG_type type, DWORD flags, const char *src, const void *pds);
void VELK_write_avg(VELK *v, FTIME t);
void VELK_clear_avgs(VELK *v);

// The operations the frame and the tests reach.
BOOL VELK_send_set_spot(VELK *v, int spot);
void VELK_broadcast_filter_status(VELK *v);
void VELK_set_flow_disable(VELK *v, BOOL disable);
void VELK_add_lock(VELK *v, int id, const char *name);
void VELK_remove_lock(VELK *v, int id, const char *name);
void VELK_filter_change_start(VELK *v, BOOL white, const char *source);
void VELK_filter_change_end(VELK *v, BOOL clear, const char *source);

// The data log table and the record list of the client.
const LOG_map_defn *VELK_log_table();
struct CLIENT_record;
const CLIENT_record *VELK_records(const VELK_config &cfg);
