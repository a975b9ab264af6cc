// Acquisition client of the TSI three-wavelength integrating nephelometer,
// on the client skeleton. The instrument streams its reports in unpolled
// mode; every command first ends unpolled mode, exchanges the command and
// its "OK", then begins unpolled mode again. The span check and the zero
// schedule run as timed events between report reads.
#include "neph.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "conf.h"
#include "diag.h"
#include "msg_list.h"
#include "nephrecords.h"
#include "nephspan_client.h"
#include "nephtsi.h"
#include "netpack.h"
#include "serialcom.h"
#include "sfmt.h"
#include "util.h"

NEPH_state g_neph;

namespace {

NEPH_state &S = g_neph;

const double g_sc_bsgAIR[3] = {2.789e-05, 1.226e-05, 4.605e-06};
// The index of a letter is the colour index used throughout: 0, 1 and 2 select B, G and R in
// commands, configuration keys and colour_k.
const char kColours[] = "BGR";
constexpr double kReportTimeout = 6.0;

// NaN and infinity count as missing too; a plain comparison with MVC would let them through to
// range checks and commands.
BOOL missing(double v)
{
    return v == MVC || !std::isfinite(v);
}

FTIME now()
{
    return UTIL_ftime();
}

void send(NETMSG_type type, DWORD flags, const void *data, size_t size)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_type(type);
    VAKMSG_queue_message(&g_lnk.msg_lnk, type, flags, NULL, data, size, data && e ? e->ds_tie : NULL);
}

// The pointer leads into c itself, so write_calibration changes the caller's configuration through
// it. An index other than 0 or 1 gives the red constants.
double *colour_k(NET_NEPH_Config *c, int i)
{
    return i == 0 ? c->skb : i == 1 ? c->skg : c->skr;
}

double k1_of(int colour)
{
    return colour_k(&S.current_config, colour)[0];
}

// ------------------------------------------------------------ exchanges

SERIALCOM_link *port()
{
    return &g_lnk.sc_lnk;
}

BOOL write_text(const char *text)
{
    return SERIALCOM_write_string_blocking(port(), text, -1);
}

// One line into buf (at most sz - 1 characters); FALSE when none came.
BOOL read_line(double timeout, char *buf, size_t sz)
{
    // One byte is held back from the read so that the terminator written at buf[n] always fits. On
    // failure buf is an empty string, not old text.
    long n = SERIALCOM_read_until_string(port(), "\n\r", timeout, -1, (BYTE *)buf, sz - 1);
    if (n <= 0) {
        buf[0] = '\0';
        return FALSE;
    }
    buf[n] = '\0';
    return TRUE;
}

BOOL flush(double timeout)
{
    return SERIALCOM_flush(port(), timeout, SERIALCOM_burst_timeout(port()));
}

// The first line that arrives within a second is taken as the answer. Unpolled mode must therefore
// be ended first, or a streamed report could be read in place of the "OK".
BOOL okay_command(const char *cmd)
{
    char line[64];
    return write_text(cmd) && read_line(1.0, line, sizeof line) && NEPHTSI_is_ok(line);
}

// A failed write or a silent instrument gives -1. write_config treats a negative value as failure,
// while issue_zero only reports it as a discrepancy.
int echo_int_command(const char *cmd)
{
    char line[256];
    if (!write_text(cmd) || !read_line(1.0, line, sizeof line))
        return -1;
    return NEPHTSI_parse_echo_int(line);
}

BOOL read_calibration(const char *cmd, double cal[4])
{
    char line[128];
    return write_text(cmd) && read_line(1.0, line, sizeof line) && NEPHTSI_parse_calibration(line, cal);
}

// Silence for a second counts as success just like "OK", since nothing is streaming then. Any
// other line is taken as a leftover report and "UE" is sent again, up to five times. After that
// the line is given two seconds to settle and is drained before FALSE is returned.
BOOL stop_unpolled()
{
    if (!write_text("UE\r"))
        return FALSE;
    UTIL_fsleep(1.0);
    if (!flush(0.5))
        return FALSE;
    char line[64];
    for (int i = 0; i < 5; i++) {
        if (!write_text("UE\r"))
            return FALSE;
        if (!read_line(1.0, line, sizeof line) || NEPHTSI_is_ok(line))
            return TRUE;
        UTIL_fsleep(0.25);
    }
    UTIL_fsleep(2.0);
    flush(0.5);
    return FALSE;
}

// Begins streaming on a drained line, so that the line read after "UB" is its answer. After the
// configured delay a second flush throws away what arrived meanwhile, and the first report read
// afterwards is not a partial one from the changeover.
BOOL start_unpolled()
{
    if (!flush(0.5) || !okay_command("UB\r"))
        return FALSE;
    UTIL_fsleep(S.cfg_unpolled_delay);
    return SERIALCOM_flush(port(), 0.75, SERIALCOM_burst_timeout(port()) + 0.1);
}

// For a single command while reports are streaming: unpolled mode is ended, the command must be
// answered "OK", and streaming begins again. After FALSE the mode of the instrument is not known,
// so the caller drops comms and start_comms sets everything up anew.
BOOL live_command(const char *cmd)
{
    char line[64];
    if (!stop_unpolled() || !write_text(cmd) || !read_line(1.0, line, sizeof line) || !NEPHTSI_is_ok(line))
        return FALSE;
    return flush(0.25) && start_unpolled();
}

// A setting sent twice, 0.1 s apart; both must be answered "OK".
BOOL twice(const char *cmd)
{
    if (!okay_command(cmd))
        return FALSE;
    UTIL_fsleep(0.1);
    return okay_command(cmd);
}

BOOL commandf(const char *fmt, int v)
{
    char cmd[32];
    snprintf(cmd, sizeof cmd, fmt, v);
    return okay_command(cmd);
}


// ---------------------------------------------------------- configuration

short clamp(short v, short lo, short hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Only these voltages are sent to the instrument. Anything else, such as the default -1 from
// read_config, makes write_config ask for the present voltage and store that instead.
BOOL pmt_written(short v)
{
    return v == 0 || (v >= 800 && v <= 1200);
}

// Works on one colour at a time: reads the instrument's four constants, settles which of K2 and K4
// are to change, and sends all four back in one command if at least one does. With w set a colour
// is never skipped, and valid constants are written even when equal.
BOOL write_calibration(NET_NEPH_Config *c, BOOL w)
{
    for (int i = 0; i < 3; i++) {
        double *k = colour_k(c, i);
        const double *cur = colour_k(&S.current_config, i);
        // K1 to K3 of a fresh configuration start as MVC, so the missing tests keep such a colour
        // from being skipped before its constants have been read.
        if (!w && k[0] == cur[0] && k[1] == cur[1] && k[2] == cur[2] && !missing(k[0]) && !missing(k[1]) &&
            !missing(k[2]) && !missing(cur[0]) && !missing(cur[1]) && !missing(cur[2]))
            continue;
        double cal[4];
        char cmd[8];
        snprintf(cmd, sizeof cmd, "SK%c\r", kColours[i]);
        if (!read_calibration(cmd, cal))
            return FALSE;
        BOOL mark = FALSE;
        struct {
            int idx;
            double lo, hi;
        } ks[] = {{1, 1e-5, 0.01}, {3, 0.3, 0.7}};
        for (auto &kk : ks) {
            double v = k[kk.idx];
            // The limits are exclusive. The read_config defaults, MVC for K2 and 0 for K4, both
            // fall outside them, so without configured values the constants of the instrument are
            // taken over into c.
            BOOL valid = !missing(v) && v > kk.lo && v < kk.hi;
            if (valid && (w || v != cur[kk.idx] || v != cal[kk.idx])) {
                cal[kk.idx] = v;
                mark = TRUE;
            } else if (!valid) {
                k[kk.idx] = cal[kk.idx];
            }
        }
        // K1 and K3 are always the instrument's own.
        k[0] = cal[0];
        k[2] = cal[2];
        if (mark) {
            SFMT_buffer bf;
            SFMT_init_buffer(&bf);
            SFMT_altprintf(&bf, "SK%c%.0f,*@01.03.01e,*@01.03.01e,%.3f\r", kColours[i], cal[0], cal[1], cal[2],
                           cal[3]);
            BOOL ok = okay_command(SFMT_get_buffer(&bf));
            SFMT_destroy_buffer(&bf);
            if (!ok)
                return FALSE;
        }
    }
    return TRUE;
}

// Brings the instrument to c; unpolled mode must be ended.
BOOL write_config(NET_NEPH_Config *c, BOOL w)
{
    NET_NEPH_Config &cur = S.current_config;
    struct Setting {
        short NET_NEPH_Config::*f;
        short lo, hi;
        const char *fmt;
    } const settings[] = {
        {&NET_NEPH_Config::smz, 0, 24, "SMZ%d\r"},   {&NET_NEPH_Config::sta, 1, 9960, "STA%d\r"},
        {&NET_NEPH_Config::stb, 5, 999, "STB%d\r"},  {&NET_NEPH_Config::stp, 10, 32766, "STP%d\r"},
        {&NET_NEPH_Config::stz, 1, 9999, "STZ%d\r"},
    };
    // With w every setting is sent; without it only those that differ from the current
    // configuration. Values are brought into range first: an STA of 0 goes out as "STA1". The
    // first refused command ends the whole write.
    for (const Setting &s : settings)
        if ((w || c->*s.f != cur.*s.f) && !commandf(s.fmt, clamp(c->*s.f, s.lo, s.hi)))
            return FALSE;
    if ((w || (c->smb != 0) != (cur.smb != 0)) && !commandf("SMB%d\r", c->smb ? 1 : 0))
        return FALSE;
    if ((w || c->sp != cur.sp) && !commandf("SP%d\r", clamp(c->sp, 0, 150)))
        return FALSE;
    if ((w || (c->l != 0) != (cur.l != 0)) && !commandf("L%d\r", c->l ? 1 : 0))
        return FALSE;
    if (w || c->sx != cur.sx) {
        char cmd[16];
        snprintf(cmd, sizeof cmd, "SX%d\r", clamp(c->sx, 0, 10000));
        if (!twice(cmd))
            return FALSE;
    }
    if ((w || c->b != cur.b) && !commandf("B%d\r", clamp(c->b, 0, 255)))
        return FALSE;
    short NET_NEPH_Config::*sv[3] = {&NET_NEPH_Config::svb, &NET_NEPH_Config::svg, &NET_NEPH_Config::svr};
    for (int i = 0; i < 3; i++) {
        char cmd[16];
        // A usable voltage is sent when it changed or w is set; otherwise the value is queried, so
        // that the stored configuration holds a real voltage rather than the placeholder.
        if (pmt_written(c->*sv[i])) {
            if (w || c->*sv[i] != cur.*sv[i]) {
                snprintf(cmd, sizeof cmd, "SV%c%d\r", kColours[i], c->*sv[i]);
                if (!okay_command(cmd))
                    return FALSE;
            }
            continue;
        }
        snprintf(cmd, sizeof cmd, "SV%c\r", kColours[i]);
        int v = echo_int_command(cmd);
        if (v < 0)
            return FALSE;
        c->*sv[i] = (short)v;
    }
    if (!write_calibration(c, w))
        return FALSE;
    // The stored configuration is replaced only after every command was accepted. After a failure
    // part of the new settings may be in the instrument; callers then drop comms, and start_comms
    // writes everything with w set. start_comms passes the stored configuration itself, so no copy
    // is needed there.
    if (c != &cur)
        cur = *c;
    send(MSG_NEPH_CONFIG, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &cur, sizeof cur);
    return TRUE;
}

// ---------------------------------------------------------------- reports


BOOL handle_report(const char *line, BOOL writelog)
{
    NEPHTSI_report r;
    return NEPHTSI_parse_report(line, &r) && NEPHREC_handle(&r, writelog);
}

BOOL process_report(const char *line)
{
    return handle_report(line, TRUE);
}

// The request may be answered by the record at once or by "OK" and then the record. A record with
// another letter is refused. The report is handled without logging, as it is a reply to setup and
// not part of the stream.
BOOL get_initial_report(const char *cmd, char letter)
{
    char line[256];
    if (!write_text(cmd) || !read_line(1.0, line, sizeof line))
        return FALSE;
    if (NEPHTSI_is_ok(line) && !read_line(1.0, line, sizeof line))
        return FALSE;
    return line[0] == letter && handle_report(line, FALSE);
}

// ------------------------------------------------------------ timed events

void drop_comms();


void limit_lamp_current(EVENTAT_params *p, EVENTAT_action *a, void *)
{
    if (!g_have_comms || NEPHSPAN_running(&S.sc)) {
        // Forgetting the handle lets add_lamp_event add a new event later; with the old handle
        // kept, it would take the check for still scheduled.
        S.eva_limit_lamp_current = NULL;
        return;
    }
    a->repeat_time = p->cur_time + 60.0;
    const NET_NEPH_Instant &in = g_nephrec.last_instant;
    if (missing(in.lamp_I) || missing(in.lamp_V) || in.lamp_I < S.max_lamp_I)
        return;
    const double pwr = NEPHTSI_lamp_limit_power(in.lamp_V, in.lamp_I);
    if (!stop_unpolled()) {
        drop_comms();
        return;
    }
    NET_NEPH_Config c = S.current_config;
    // Rounded down, so the power sent does not exceed the computed limit: 74.8 is sent as 74. Only
    // this setting differs from the stored configuration, so write_config sends no other changed
    // setting.
    c.sp = (short)floor(pwr);
    if (!write_config(&c, FALSE)) {
        drop_comms();
        return;
    }
    char text[128];
    snprintf(text, sizeof text, "Lamp current too high, power reduced to %.0f watts - replace lamp immediately", pwr);
    CLIENT_monitor(text);
    if (!start_unpolled())
        drop_comms();
}

// Starts the lamp check at once unless one is already scheduled. start_comms and spancheck_resume
// both call this, and the handle test keeps a second event from running beside the first.
void add_lamp_event()
{
    if (S.eva_limit_lamp_current == NULL)
        S.eva_limit_lamp_current = EVENTAT_add(now(), limit_lamp_current, NULL, 0);
}

void delete_event(EVENTAT_event **ev)
{
    if (*ev != NULL)
        EVENTAT_delete(*ev);
    *ev = NULL;
}

// ------------------------------------------------------------- span check


void spancheck_prepare(void *)
{
    // Unpolled mode stays ended on return: spancheck_start sends its commands straight away and
    // begins streaming again itself.
    if (!stop_unpolled()) {
        drop_comms();
        return;
    }
    delete_event(&S.eva_limit_lamp_current);
}

void spancheck_start(void *)
{
    // write_config below replaces the stored configuration with the span settings, so the
    // operator's values must be set aside first. spancheck_stop and spancheck_forget bring them
    // back.
    S.sc_save_smz = S.current_config.smz;
    S.sc_save_b = S.current_config.b;
    S.sc_save_sx = S.current_config.sx;
    NET_NEPH_Config c = S.current_config;
    c.smz = 0;
    c.b = 255;
    if (!write_config(&c, FALSE) || !okay_command("VZ\r") || !twice("SX0\r") || !start_unpolled())
        drop_comms();
}

void spancheck_switch_valve(void *, BOOL toco2)
{
    // The two directions mirror each other: towards CO2 the blower stops before SX is raised to
    // 5000, and on the way back SX goes to 0 before the blower runs at 255. These commands bypass
    // write_config, so the stored configuration does not follow them.
    BOOL ok = stop_unpolled();
    if (ok && toco2)
        ok = okay_command("B0\r") && twice("SX5000\r");
    else if (ok)
        ok = twice("SX0\r") && okay_command("B255\r");
    if (!ok || !start_unpolled())
        drop_comms();
}

// The blower and the valve were switched outside the stored configuration,
// so they are written back outright, whatever it says.
void spancheck_stop(void *, BOOL abort)
{
    if (!stop_unpolled()) {
        drop_comms();
        return;
    }
    NET_NEPH_Config c = S.current_config;
    c.smz = S.sc_save_smz;
    c.b = S.sc_save_b;
    c.sx = S.sc_save_sx;
    char sx[16];
    snprintf(sx, sizeof sx, "SX%d\r", clamp(S.sc_save_sx, 0, 10000));
    // With a saved B of 255 the stored value is also 255, so write_config sends no "B" even though
    // the last command may have been "B0"; the explicit commands after it cover that. "VN" is sent
    // only on abort, and a zero is requested before streaming resumes.
    BOOL ok = write_config(&c, FALSE) && (!abort || okay_command("VN\r")) && twice(sx) &&
              commandf("B%d\r", clamp(S.sc_save_b, 0, 255)) && okay_command("Z\r") && start_unpolled();
    if (!ok)
        drop_comms();
}

// Comms went while the span settings were in force: the next connection
// writes the saved ones.
void spancheck_forget(void *)
{
    S.current_config.smz = S.sc_save_smz;
    S.current_config.b = S.sc_save_b;
    S.current_config.sx = S.sc_save_sx;
}

void spancheck_resume(void *)
{
    // spancheck_prepare removed the lamp check. Without comms it is left out here, since
    // start_comms adds it after the next connection.
    if (g_have_comms)
        add_lamp_event();
}

void spancheck_rates(void *, NET_COMMON_Neph_SpancheckRun *avg, const NET_COMMON_Neph_SpancheckRun *,
                     const NET_COMMON_Neph_SpancheckRun *)
{
    double k1[3];
    for (int i = 0; i < 3; i++)
        k1[i] = colour_k(&S.current_config, i)[0];
    NEPHTSI_span_rates(avg, k1);
}

void spancheck_log(void *, const NET_COMMON_Neph_SpancheckResults *, const NET_NEPH_SpancheckCalibration *)
{
    LOG_write(&g_logfile, &g_lnk, "k", now());
}

// ------------------------------------------------------------------ zeros

BOOL issue_zero()
{
    // A zero is refused during a span check, without comms, or while the last reported mode is
    // already Z. The refusal sends nothing and leaves streaming as it was.
    if (NEPHSPAN_running(&S.sc) || !g_have_comms || g_nephrec.last_modes.mode[0] == 'Z')
        return FALSE;
    if (!stop_unpolled()) {
        drop_comms();
        return FALSE;
    }
    const NET_NEPH_Config &c = S.current_config;
    // Braced initializers are evaluated left to right, so the three queries go out in the order B,
    // G, R and match cfg below.
    int v[3] = {echo_int_command("SVB\r"), echo_int_command("SVG\r"), echo_int_command("SVR\r")};
    const short cfg[3] = {c.svb, c.svg, c.svr};
    BOOL discrepancy = FALSE;
    // A voltage equal to the configured one is still reported when it is neither 0 nor within 800
    // to 1200. A failed query gives -1 and is reported as well. The discrepancy is only a message;
    // the zero is issued all the same.
    for (int i = 0; i < 3; i++)
        if (v[i] != cfg[i] || !(v[i] == 0 || (v[i] >= 800 && v[i] <= 1200)))
            discrepancy = TRUE;
    if (discrepancy) {
        char text[128];
        snprintf(text, sizeof text, "PMT Voltage read discrepancy (%hd->%d, %hd->%d, %hd->%d)", cfg[0], v[0], cfg[1],
                 v[1], cfg[2], v[2]);
        CLIENT_monitor(text);
    }
    if (!okay_command("Z\r") || !start_unpolled()) {
        drop_comms();
        return FALSE;
    }
    return TRUE;
}

void send_zero_schedule(FTIME next)
{
    NET_NEPH_ZeroSchedule z;
    z.time_next = next;
    send(MSG_NEPH_ZEROSCHEDULE, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &z, sizeof z);
}

void zero_schedule(EVENTAT_params *p, EVENTAT_action *a, void *param)
{
    const size_t entry = *(const size_t *)param;
    // The next time is taken before the zero is tried, and the result of issue_zero is not used. A
    // zero refused during a span check is therefore skipped, not repeated, and the schedule sent
    // afterwards already shows the following one.
    a->repeat_time = NEPHZERO_fire(&S.zero, entry, p->sched_time);
    issue_zero();
    send_zero_schedule(NEPHZERO_earliest(&S.zero));
}

void build_zero_schedule(CONF_node *local)
{
    CONF_node *at = CONF_lookup_tree(local, "ZeroAt");
    std::vector<const char *> names;
    // Each child name under ZeroAt is one entry for the schedule; the list stays empty when the
    // node is absent.
    for (size_t i = 0; at != NULL && i < at->n_children; i++)
        names.push_back(at->children[i]->name);
    NEPHZERO_build(&S.zero, CONF_lookup(local, "ZeroHours"), names.data(), names.size(), now());
    // One event per schedule entry, with the entry's index as parameter, which zero_schedule uses
    // to find its own next time.
    for (size_t i = 0; i < S.zero.next.size(); i++)
        S.zero_events.push_back(EVENTAT_add(S.zero.next[i], zero_schedule, &i, sizeof i));
}

// ---------------------------------------------------------- configuration

const char *key(CONF_node *n, const char *path)
{
    const char *v = CONF_lookup(n, path);
    return v != NULL && v[0] != '\0' ? v : NULL;
}

short key_short(CONF_node *n, const char *path, short dflt)
{
    const char *v = key(n, path);
    return v ? (short)atoi(v) : dflt;
}

BOOL key_bool(CONF_node *n, const char *path, BOOL dflt)
{
    const char *v = key(n, path);
    if (!v)
        return dflt;
    // A value beginning with t or T, or a nonzero number, is true. Other words, such as "yes",
    // have no leading number and are false.
    return v[0] == 't' || v[0] == 'T' || atoi(v) != 0;
}

double key_double(CONF_node *n, const char *path, double dflt)
{
    const char *v = key(n, path);
    return v ? UTIL_atofv(v) : dflt;
}

void read_config(CONF_node *cfg)
{
    NET_NEPH_Config &c = S.current_config;
    memset(&c, 0, sizeof c);
    c.smz = key_short(cfg, "SMZ", 1);
    c.sta = key_short(cfg, "STA", 1);
    c.stb = key_short(cfg, "STB", 62);
    c.stp = key_short(cfg, "STP", 30600);
    c.stz = key_short(cfg, "STZ", 300);
    c.smb = key_bool(cfg, "SMB", TRUE);
    c.sp = key_short(cfg, "SP", 75);
    c.l = key_bool(cfg, "L", TRUE);
    c.sx = key_short(cfg, "SX", 0);
    c.b = key_short(cfg, "B", 255);
    // -1 is not a voltage that pmt_written accepts, so an unset key means that the instrument's
    // own voltage is kept.
    c.svb = key_short(cfg, "SVB", -1);
    c.svg = key_short(cfg, "SVG", -1);
    c.svr = key_short(cfg, "SVR", -1);
    for (int i = 0; i < 3; i++) {
        double *k = colour_k(&c, i);
        char path[8];
        k[0] = k[2] = MVC;
        snprintf(path, sizeof path, "K2;%c", kColours[i]);
        k[1] = key_double(cfg, path, MVC);
        snprintf(path, sizeof path, "K4;%c", kColours[i]);
        k[3] = key_double(cfg, path, 0);
    }
}


// ------------------------------------------------------------------ hooks

void pre_init(CONF_node *, CONF_node *local, const char *prefix)
{
    g_have_comms = FALSE;
    S.eva_limit_lamp_current = NULL;
    g_nephrec.sc = &S.sc;
    g_nephrec.k1 = k1_of;
    NEPHREC_init(local);
    // The same values as the read_config defaults for SMZ, B and SX; spancheck_start replaces them
    // with the configuration in force.
    S.sc_save_smz = 1;
    S.sc_save_b = 255;
    S.sc_save_sx = 0;

    NEPHSPAN_bus bus;
    NEPHSPAN_client_bus(&bus, &S.sc);
    NEPHSPAN_make make = {};
    make.bsg_air = g_sc_bsgAIR;
    make.with_calibration = TRUE;
    make.have_comms = NEPHSPAN_client_have_comms;
    make.prepare = spancheck_prepare;
    make.start = spancheck_start;
    make.switch_valve = spancheck_switch_valve;
    make.stop = spancheck_stop;
    make.forget = spancheck_forget;
    make.resume = spancheck_resume;
    make.rates = spancheck_rates;
    make.log_results = spancheck_log;
    NEPHSPAN_init(&S.sc, &bus, &make, prefix);

    read_config(CONF_lookup_tree(local, "Config"));
    S.sp_exit = key_short(local, "Config;SPExit", 75);
    S.max_lamp_I = key_double(local, "Config;MaxLampCurrent", 7.0);
    S.cfg_unpolled_delay = key_double(local, "Config;UnpolledDelay", 1.0);
    // A delay that is missing or negative becomes 0, so start_unpolled always sleeps for a valid
    // time.
    if (missing(S.cfg_unpolled_delay) || S.cfg_unpolled_delay < 0)
        S.cfg_unpolled_delay = 0;
    S.cfg_enable_T = key_bool(local, "Config;EnableTRecords", FALSE);
    build_zero_schedule(local);
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    // Puts the client in the disconnected state and announces it, through the same path as a later
    // loss of comms.
    drop_comms();
    send_zero_schedule(NEPHZERO_earliest(&S.zero));
}

BOOL start_comms()
{
    // The first "UE" may land in the middle of streamed reports, so its answer is not looked at;
    // the line is drained and stop_unpolled then does the checked attempt. If the instrument still
    // does not answer "OK", "PU" is sent and "UE" tried once more after a second.
    write_text("UE\r");
    UTIL_fsleep(1.0);
    flush(0.5);
    if (!stop_unpolled() && !okay_command("UE\r")) {
        okay_command("PU\r");
        UTIL_fsleep(1.0);
        if (!okay_command("UE\r"))
            return FALSE;
    }
    const char *setup[] = {"SD0\r", "SB0,0\r", "UD1\r", "UZ1\r", "UY1\r", S.cfg_enable_T ? "UT1\r" : "UT0\r",
                           "UP3\r"};
    for (const char *cmd : setup)
        if (!okay_command(cmd))
            return FALSE;
    // The instrument clock is set in UTC. tm counts years from 1900 and months from 0, hence the
    // two additions.
    time_t t = time(NULL);
    struct tm tm;
    gmtime_r(&t, &tm);
    char stt[64];
    snprintf(stt, sizeof stt, "STT%d,%d,%d,%d,%d,%d\r", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
    if (!okay_command(stt) || !write_config(&S.current_config, TRUE))
        return FALSE;
    // These requests go out before streaming begins, so the next lines are their answers and not
    // unpolled reports.
    if (!get_initial_report("RY\r", 'Y') || !get_initial_report("RD\r", 'D') || !get_initial_report("RZ\r", 'Z'))
        return FALSE;
    if (!start_unpolled())
        return FALSE;
    char line[256];
    if (!read_line(5.0, line, sizeof line))
        return FALSE;
    // Cleared before the first streamed report is handled, so that bad reports from an earlier
    // connection do not count against this one. g_have_comms is set only once that report has
    // arrived within five seconds and been accepted.
    g_bad_reports = 0;
    if (!process_report(line))
        return FALSE;
    NEPHREC_send_status(TRUE);
    g_have_comms = TRUE;
    NEPHREC_start_instant();
    // An event left from before is removed first, so the lamp check starts afresh and exactly one
    // is scheduled.
    delete_event(&S.eva_limit_lamp_current);
    add_lamp_event();
    return TRUE;
}

BOOL instrument_work()
{
    // A read cut short by the exit flag is no loss of the instrument: the
    // exit commands still go out.
    BOOL ok = CLIENT_line_work(kReportTimeout, process_report);
    return ok || UTIL_exit_poll();
}

void drop_comms()
{
    NEPHREC_send_status(FALSE);
    // Cleared before the span check is told, so spancheck_resume adds no lamp event if it runs
    // after this. The function may also be called when comms are already down, as post_init does.
    g_have_comms = FALSE;
    NEPHREC_stop_instant();
    delete_event(&S.eva_limit_lamp_current);
    NEPHSPAN_drop_comms(&S.sc);
}

void network_reconfig(const NET_NEPH_Config *c)
{
    if (!g_have_comms)
        return;
    // write_config fills in voltages and calibration constants read from the instrument, so it
    // needs a configuration it may change; the received message is const.
    NET_NEPH_Config copy = *c;
    if (!stop_unpolled() || !write_config(&copy, FALSE) || !start_unpolled())
        drop_comms();
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    switch (pm->msg->msg) {
    case MSG_LOG_AVG_CONTAMINATION:
        if (pm->pds)
            NEPHSPAN_set_contaminated(&S.sc, ((const NET_LOG_AVG_Contamination *)pm->pds)->contaminated);
        break;
    case MSG_COMMON_NEPH_SPANCHECK_ABORT:
        NEPHSPAN_abort(&S.sc);
        break;
    case MSG_COMMON_NEPH_SPANCHECK_ISSUE:
        if (pm->pds)
            NEPHSPAN_issue(&S.sc, (const NET_COMMON_Neph_SpancheckIssue *)pm->pds, now());
        break;
    case MSG_NEPH_OVERRIDEPARAMS: {
        // During a span check the valve belongs to that sequence, so an override is ignored.
        // Values of v other than 0 and 1 do nothing and do not drop comms.
        if (!pm->pds || NEPHSPAN_running(&S.sc) || !g_have_comms)
            break;
        short v = ((const NET_NEPH_OverrideParams *)pm->pds)->v;
        if ((v == 1 || v == 0) && !live_command(v == 1 ? "VZ\r" : "VN\r"))
            drop_comms();
        break;
    }
    case MSG_NEPH_SETCONFIG:
        if (pm->pds)
            network_reconfig((const NET_NEPH_Config *)pm->pds);
        break;
    case MSG_NEPH_ISSUE_ZERO:
        issue_zero();
        break;
    default:
        break;
    }
}


// With the exit flag raised a request returns before the daemon answered;
// the link carries one request at a time, so each one is waited out here.
// At exit: the command, then, when it went out, a flush; no answer is read.
void exit_command(const char *cmd)
{
    write_text(cmd);
    if (!CLIENT_wait_request(2.0))
        return;
    flush(0.5);
    CLIENT_wait_request(2.0);
}

void instrument_cleanup()
{
    if (g_have_comms) {
        // A read that the exit flag cut short is still out.
        CLIENT_wait_request(kReportTimeout + 1.0);
        exit_command("UE\r");
        char sp[16];
        snprintf(sp, sizeof sp, "SP%d\r", clamp(S.sp_exit, 0, 150));
        exit_command(sp);
    }
    g_have_comms = FALSE;
    NEPHREC_delete_avgs();
}


// pre_init_tables fills in the table of the "k" record by its index, 4, so the order of these rows
// matters. The null row ends the list.
CLIENT_record g_records[] = {
    {"a", NEPHREC_cols_a, nullptr},
    {"m", NEPHREC_cols_m, nullptr},
    {"s", NEPHREC_cols_s, nullptr},
    {"c", NEPHREC_cols_c, nullptr},
    {"k", "*", nullptr},
    {nullptr, nullptr, nullptr},
};

const char *const g_groups[] = {"neph,spancheck", "neph,issuezero", nullptr};

CLIENT_def g_def;

void pre_init_tables(CONF_node *root, CONF_node *local, const char *prefix)
{
    // Runs first because the span table is built on first use from wavelength texts that the
    // initialisation sets.
    pre_init(root, local, prefix);
    g_def.lmd = NEPHREC_main_table();
    g_records[4].lmd = NEPH_span_table();
}

} // namespace

int main(int argc, char **argv)
{
    // The main and span tables are not set here; pre_init_tables supplies them once CLIENT_main
    // calls it with the configuration.
    g_def.inst_type = "neph";
    g_def.revision = "!fil;vak2;revision,$Revision: 4451 $ Aug 21 2014 14:24:07";
    g_def.records = g_records;
    g_def.filter_groups = g_groups;
    g_def.pre_init = pre_init_tables;
    g_def.post_init = post_init;
    g_def.start_comms = start_comms;
    g_def.instrument_work = instrument_work;
    g_def.drop_comms = drop_comms;
    g_def.message_proc = message_proc;
    g_def.write_monitor = NEPHREC_write_monitor;
    g_def.write_avg = NEPHREC_write_avg;
    g_def.clear_avgs = NEPHREC_clear_avgs;
    g_def.instrument_cleanup = instrument_cleanup;
    g_def.log_stage_cleanup = NEPHREC_log_cleanup;
    return CLIENT_main(argc, argv, &g_def);
}
