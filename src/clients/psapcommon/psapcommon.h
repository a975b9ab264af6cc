// What the PSAP clients share: the filter-change detection modes and tests,
// the filter-change state, the sample length and the transmittance flags.
#pragma once

#include <functional>
#include <string>

#include "avg.h"
#include "conf.h"
#include "consts.h"
#include "log.h"
#include "sfmt.h"

#include "msg_list.h"

// What the report processing needs of the program: the clock, sends,
// monitor texts (without the prefix), log writes and the average control.
struct PSAP_ops {
    std::function<FTIME()> now;
    std::function<void(NETMSG_type, DWORD, const void *, size_t, const char *)> send;
    std::function<void(int flags, const std::string &text)> monitor;
    std::function<void(const char *code, FTIME t)> log;
    std::function<BOOL()> averaging;
    std::function<WORD()> system_flags;
};

// The ops of a running client on the skeleton.
PSAP_ops PSAP_client_ops();

enum PSAP_detect { FC_NONE = 0, FC_START = 1, FC_END = 2, FC_BOTH = 3 };

// "START", "END"/"STOP", "BOTH" without case; anything else (or NULL) none.
PSAP_detect PSAP_detect_from(const char *text);

// End: the transmittance ring full, |mean tr - 1| < 0.02 and the reference
// steady; with need_ref also the reference ring full and ref valid.
BOOL PSAP_end_detected(const AVG_fixed *tr_ring, const AVG_fixed *ref_ring, double tr, double ref, bool need_ref);
// Start: a reference below 0.5 times the full ring's mean (with rise_too,
// or above twice it).
BOOL PSAP_start_detected(const AVG_fixed *ref_ring, double ref, bool rise_too);

struct PSAP_change {
    BOOL changing = FALSE;
    WORD persist_flags = 0;  // 0x0001 while changing
    // The client's part: clear its rings, send its filter status (flags 7),
    // its monitor text, and the length reset at the end.
    std::function<void()> clear_rings;
    std::function<void(BOOL changing)> send_status;
    std::function<void(const char *text)> monitor;
    std::function<void()> reset_length;
};

// Nothing on an equal state; otherwise rings, state, status, text, flags.
void PSAP_set_change_state(PSAP_change *c, BOOL state, BOOL manual);

// The set command: a broadcast from another name is ignored.
BOOL PSAP_set_command_accepted(DWORD flags, const char *src, const char *prefix);

// The length over the last average: dT (Qa / 60000) / area; *last becomes t.
void PSAP_length_add(double *length, FTIME *last, FTIME t, double Qa, double area);

// length + dT (Qa / 60000) / area, or length as it was when that is not
// finite: an overflow would be kept and sent with the filter for good.
double PSAP_length_grown(double length, double dT, double Qa, double area);

// 0x0004/0x0008 blue, 0x0010/0x0020 green, 0x0040/0x0080 red for tr < 0.7 / 0.5.
WORD PSAP_tr_flags(const double tr[], int n);

// Comms start: flush with the port's burst timeout, one line (read_timeout,
// 1 s burst) that process must accept, the bad-report count back to 0.
// before runs between the flush and the read (the clients process the
// received messages there, so a kept filter state is known before the line
// is judged).
BOOL PSAP_start_comms(double read_timeout, BOOL (*process)(const char *line), void (*before)());

// Log-table callbacks: a double times 1e6 or as it stands in the column's
// format, and the filter time (long long, -1 none) as unsigned; nothing
// printed (the missing text) for a missing value.
BOOL PSAP_scale_e6(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf);
BOOL PSAP_scale_plain(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf);
BOOL PSAP_map_filter(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf);

// A numeric key of the client's section; def when the key is absent.
double PSAP_conf_num(CONF_node *local, const char *key, double def);
