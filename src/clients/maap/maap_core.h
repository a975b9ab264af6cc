// The MAAP poll, its start-up dialogue and the filter spot bookkeeping. The
// port, the clock, sends and log writes come through ops so it runs without
// the skeleton.
#pragma once

#include <functional>
#include <string>

#include "avg.h"
#include "conf.h"
#include "consts.h"
#include "net_ds/maap.h"
#include "physunits.h"
#include "psapcommon.h"

struct MAAP_config {
    std::string wavelength = "670;MAAP";
    double advance_hours = 0, advance_at_hour = 0, advance_tr = 0.7;
    std::string cal_q = "0.0,1.0";
    double area = 0.0002;
    double sigma_bc = 6.6;
    double flow = 16.66667;
};

void MAAP_read_config(MAAP_config *c, CONF_node *local);

// The instrument port.
struct MAAP_port {
    std::function<BOOL(const char *text)> write;
    // One line (LF/CR ends it) within timeout seconds, at most size - 1
    // characters; FALSE when nothing came.
    std::function<BOOL(double timeout, char *buf, size_t size)> read_line;
    std::function<BOOL(double burst)> flush;  // burst < 0: none
    // FALSE when the program is asked to exit meanwhile.
    std::function<BOOL(double seconds)> sleep;
    // Runs the messages received so far (the server's kept filter state).
    std::function<void()> process_messages;
};

// The start-up settings as the instrument gets them ("K2 100" and so on).
std::string MAAP_k2(const MAAP_config &c);
std::string MAAP_k3(const MAAP_config &c);
std::string MAAP_k1(const MAAP_config &c);
std::string MAAP_k4(const MAAP_config &c);  // "" when no flow is set

// The trailing number of a text ("Unknown" when none), at most 63 characters.
std::string MAAP_trailing_number(const char *text);
// The "#" answer: five hexadecimal fields; FALSE when one is missing.
BOOL MAAP_parse_status(const char *line, DWORD *detailed1, DWORD *detailed2, DWORD *global);

enum { MAAP_N_AVG = 10 };

struct MAAP {
    MAAP_config cfg;
    PSAP_ops ops;
    MAAP_port port;
    std::string prefix;
    NET_MAAP_Report last{};
    NET_MAAP_Filter filter{};
    NET_MAAP_Status status{};
    FTIME prev_time = -1;
    // abs, C, ssa, P_orifice, P_pump, P_amb, T_amb, T_measure, T_system, Q
    AVG_shifting avg[MAAP_N_AVG];
    PHYSUNITS_poly cal_q{};
    WORD f1 = 0;  // system flags at the last average write
    std::string firmware, serial;
};

void MAAP_init(MAAP *m, const MAAP_config &cfg, const PSAP_ops &ops, const MAAP_port &port, const char *prefix);
void MAAP_cleanup(MAAP *m);
BOOL MAAP_start_comms(MAAP *m);
BOOL MAAP_poll(MAAP *m);
void MAAP_drop_comms(MAAP *m);
void MAAP_write_avg(MAAP *m, FTIME t);
void MAAP_clear_avgs(MAAP *m);
void MAAP_message(MAAP *m, NETMSG_type type, DWORD flags, const char *src, const void *pds);
