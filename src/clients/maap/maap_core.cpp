/*
 * Talks to the instrument in short text commands, turns the answers into a report and keeps track
 * of how much air has passed the current filter spot. MAAP_init must come first, then
 * MAAP_start_comms, which sets the instrument up and ends with a first MAAP_poll; later polls
 * repeat that cycle. All state lives in the MAAP struct: a poll updates the report, filter, status
 * and averages there, and MAAP_write_avg logs and clears the averages. Messages from outside reach
 * the same struct through MAAP_message, which can replace the filter state between polls.
 */
#include "maap_core.h"

#include <cctype>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "absorb.h"
#include "msg_list.h"
#include "util.h"

namespace {

// Declared apart to carry the format attribute, which lets the compiler check the arguments
// against the format.
std::string sfmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string sfmt(const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    // Longer results are cut at 255 characters.
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Values can be missing in two ways: the MVC marker, or a NaN or infinity out of arithmetic. Both
// have to be ruled out before a value is used in a calculation.
bool ok(double v)
{
    return !IS_MVC(v) && std::isfinite(v);
}

// Writes cmd; with an answer, reads one line of it.
BOOL ask(MAAP *m, const char *cmd, char *buf = nullptr, size_t size = 0)
{
    if (!m->port.write(cmd))
        return FALSE;
    if (!buf)
        return TRUE;
    return m->port.read_line(2.0, buf, size);
}

// Leaves *v untouched when no answer came. An answer that holds no usable number still counts as
// success, so callers test the value with ok().
BOOL ask_value(MAAP *m, const char *cmd, double *v)
{
    char buf[512];
    if (!ask(m, cmd, buf, sizeof buf))
        return FALSE;
    *v = UTIL_atofv(buf);
    return TRUE;
}

void send_status(MAAP *m)
{
    m->ops.send(MSG_MAAP_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &m->status, sizeof m->status, nullptr);
}

} // namespace

void MAAP_read_config(MAAP_config *c, CONF_node *local)
{
    if (const char *s = CONF_lookup(local, "Config;Wavelength"))
        c->wavelength = std::string(s).substr(0, 127);
    c->advance_hours = PSAP_conf_num(local, "SpotAdvance;Hours", 0);
    c->advance_at_hour = PSAP_conf_num(local, "SpotAdvance;AtHour", 0);
    c->advance_tr = PSAP_conf_num(local, "SpotAdvance;Tr", 0.7);
    // An unusable threshold becomes 0, which MAAP_k1 sends as "K1 0".
    if (!ok(c->advance_tr) || c->advance_tr < 0 || c->advance_tr > 1)
        c->advance_tr = 0;
    if (const char *s = CONF_lookup(local, "Cal;Q"))
        c->cal_q = s;
    c->area = PSAP_conf_num(local, "Area_m2", 0.0002);
    c->sigma_bc = PSAP_conf_num(local, "SigmaBC", 6.6);
    c->flow = PSAP_conf_num(local, "Flow", 16.66667);
}

// Whole hours from 1 to 99 are sent as they are and anything else as 100: 24.5 gives "K2 24",
// while 0 or a missing value gives "K2 100".
std::string MAAP_k2(const MAAP_config &c)
{
    int h = ok(c.advance_hours) ? (int)c.advance_hours : 0;
    return sfmt("K2 %d\r\n", h >= 1 && h <= 99 ? h : 100);
}

// Here the value for anything outside 1 to 24 is 0, unlike the 100 of MAAP_k2.
std::string MAAP_k3(const MAAP_config &c)
{
    int h = ok(c.advance_at_hour) ? (int)c.advance_at_hour : 0;
    return sfmt("K3 %d\r\n", h >= 1 && h <= 24 ? h : 0);
}

// Sends the fraction as a whole percentage, so 0.7 gives "K1 70".
std::string MAAP_k1(const MAAP_config &c)
{
    return sfmt("K1 %d\r\n", c.advance_tr > 0 ? (int)floor(100.0 * c.advance_tr) : 0);
}

std::string MAAP_k4(const MAAP_config &c)
{
    if (!ok(c.flow) || c.flow <= 0)
        return "";
    // The default flow of 16.66667 gives 1000.0002 and so "K4 1000". The rounded-up last digit
    // matters because of floor: 16.66666 would give 999.
    return sfmt("K4 %d\r\n", (int)floor(60.0 * c.flow));
}

// Trims white space at the end, then walks back over digits and points: "v 1.33\r\n" gives "1.33".
// Text that ends in a letter gives "Unknown", even with digits further in front.
std::string MAAP_trailing_number(const char *text)
{
    size_t n = strlen(text);
    while (n && isspace((unsigned char)text[n - 1]))
        n--;
    size_t b = n;
    while (b && (isdigit((unsigned char)text[b - 1]) || text[b - 1] == '.'))
        b--;
    if (b == n)
        return "Unknown";
    return std::string(text + b, n - b).substr(0, 63);
}

// The first two fields make up detailed2 and the next two detailed1, high half first: "0001 0002
// 0003 0004 0005" gives detailed2 0x00010002, detailed1 0x00030004 and global 5. The outputs are
// written after all five fields have been read, so a bad line changes none of them. Text after the
// fifth field is ignored.
BOOL MAAP_parse_status(const char *line, DWORD *detailed1, DWORD *detailed2, DWORD *global)
{
    unsigned long f[5];
    const char *s = line;
    for (int i = 0; i < 5; i++) {
        if (i) {
            if (*s != ' ' && *s != '\t')
                return FALSE;
            s++;
        }
        char *end;
        // strtoul would skip blanks and take a sign; this check makes each field start with a
        // digit and allows one separator between fields.
        if (!isxdigit((unsigned char)*s))
            return FALSE;
        f[i] = strtoul(s, &end, 16);
        s = end;
    }
    *detailed2 = (DWORD)((f[0] << 16) | f[1]);
    *detailed1 = (DWORD)((f[2] << 16) | f[3]);
    *global = (DWORD)f[4];
    return TRUE;
}

void MAAP_init(MAAP *m, const MAAP_config &cfg, const PSAP_ops &ops, const MAAP_port &port, const char *prefix)
{
    m->cfg = cfg;
    m->ops = ops;
    m->port = port;
    m->prefix = prefix;
    for (AVG_shifting &a : m->avg)
        AVG_shift_init(&a);
    PHYSUNITS_buildpoly(&m->cal_q, cfg.cal_q.c_str());
    // A filter time of -1 means that the start of the spot is unknown, so MAAP_message accepts any
    // kept state.
    m->filter = {-1, MVC, MVC};
    m->status = {};
    m->prev_time = -1;
    m->last = {};
    m->last.start_time = -1;
    double *d = &m->last.abs;
    // Marks the values from abs through Q as missing by walking over them as one run of doubles.
    // The fields between these two in NET_MAAP_Report must therefore all be doubles without gaps.
    for (double *p = d; p <= &m->last.Q; p++)
        *p = MVC;
}

void MAAP_cleanup(MAAP *m)
{
    for (AVG_shifting &a : m->avg)
        AVG_shift_delete(&a);
    PHYSUNITS_freepoly(&m->cal_q);
}

BOOL MAAP_start_comms(MAAP *m)
{
    MAAP_port &p = m->port;
    char buf[512];
    if (!ask(m, "d1 0\r\n") || !ask(m, "d2 0\r\n") || !ask(m, "d3 0\r\n"))
        return FALSE;
    if (!p.sleep(10.0))
        return FALSE;
    if (!ask(m, "#\r\n"))
        return FALSE;
    if (!p.sleep(1.0))
        return FALSE;
    // Drops the answer to the first "#". The second one is read and must hold nothing but
    // hexadecimal digits and white space, which shows that the line is in step.
    p.flush(0.5);
    if (!p.sleep(1.0))
        return FALSE;
    if (!ask(m, "#\r\n", buf, sizeof buf))
        return FALSE;
    for (const char *c = buf; *c; c++)
        if (!isxdigit((unsigned char)*c) && !isspace((unsigned char)*c))
            return FALSE;
    if (!p.sleep(1.0))
        return FALSE;
    if (!ask(m, "v\r\n", buf, sizeof buf))
        return FALSE;
    m->firmware = MAAP_trailing_number(buf);
    // The "v" command is answered by two lines, firmware first and serial number second. Both must
    // be read, or the second would be taken for the answer to the next command.
    if (!p.read_line(2.0, buf, sizeof buf))
        return FALSE;
    m->serial = MAAP_trailing_number(buf);
    if (!p.sleep(1.0))
        return FALSE;
    time_t now = (time_t)m->ops.now();
    struct tm tm;
    gmtime_r(&now, &tm);
    if (!ask(m, sfmt("Z%02d%02d%02d%02d%02d%02d\r\n", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec)
                    .c_str()))
        return FALSE;
    std::string settings[] = {"K0 0\r\n", MAAP_k2(m->cfg), MAAP_k3(m->cfg), MAAP_k1(m->cfg), MAAP_k4(m->cfg),
                              "KN 0\r\n", "KM 1\r\n"};
    for (const std::string &k : settings) {
        // MAAP_k4 gives an empty string when no flow is set, and the instrument then keeps its own
        // setting.
        if (k.empty())
            continue;
        if (!p.sleep(1.0) || !ask(m, k.c_str()))
            return FALSE;
    }
    if (!p.sleep(1.0))
        return FALSE;
    p.flush(0.5);
    // The server's kept filter state must be known before the first poll
    // judges the spot.
    if (p.process_messages)
        p.process_messages();
    if (!MAAP_poll(m))
        return FALSE;
    m->ops.monitor(0, sfmt("MAAP serial number %s with firmware %s started comms", m->serial.c_str(),
                           m->firmware.c_str()));
    // Set after the first poll has succeeded, so a failed start never announces comms. A status
    // sent from within that poll still carries the old value.
    m->status.have_comms = TRUE;
    send_status(m);
    return TRUE;
}

BOOL MAAP_poll(MAAP *m)
{
    const FTIME now = m->ops.now();
    // Answers are matched to commands by order alone, so leftover input has to go before the first
    // question.
    m->port.flush(-1);
    // Answers land in a copy: a poll that fails leaves the last report whole.
    NET_MAAP_Report got = m->last;
    double conc, mass, volume, flow;
    const struct {
        const char *cmd;
        double *v;
    } q[] = {{"JD\r\n", &got.S0},       {"JB\r\n", &got.S135},     {"JC\r\n", &got.S165},
             {"JA\r\n", &got.Sref},     {"C\r\n", &conc},          {"m1\r\n", &mass},
             {"J0\r\n", &got.P_orifice}, {"J1\r\n", &got.T_measure}, {"J2\r\n", &got.T_system},
             {"J3\r\n", &got.T_amb},    {"J4\r\n", &got.P_pump},   {"J5\r\n", &got.P_amb},
             {"JN\r\n", &volume},       {"JK\r\n", &flow}};
    for (const auto &x : q)
        if (!ask_value(m, x.cmd, x.v))
            return FALSE;
    char buf[32];
    DWORD d1, d2, g;
    if (!ask(m, "#\r\n", buf, sizeof buf) || !MAAP_parse_status(buf, &d1, &d2, &g))
        return FALSE;
    // The answer is divided by 60 before the calibration, the reverse of the factor in MAAP_k4:
    // 1000 becomes 16.67.
    if (ok(flow))
        flow = PHYSUNITS_applypoly(&m->cal_q, flow / 60.0);
    got.Q = ok(flow) ? flow : MVC;
    got.tr = got.ssa = got.Szref = got.Sz135 = got.Sz165 = got.Sz0 = MVC;

    FTIME prev = m->prev_time;
    if (prev < 0)
        prev = now - 1;
    // The first poll has no earlier time and counts as 60 seconds of flow. A failed poll returns
    // before prev_time moves, so the next good one covers the whole gap.
    const double dT = m->prev_time < 0 ? 60.0 : now - m->prev_time;
    m->prev_time = now;
    got.start_time = now;
    // With the default 6.6, a concentration of 0.5 gives 3.3 Mm-1. The mass isn't part of the
    // product, but absorption is missing without it.
    got.abs = ok(mass) && ok(conc) && ok(m->cfg.sigma_bc * conc) ? m->cfg.sigma_bc * conc : MVC;
    got.C = ok(conc) ? conc : MVC;
    m->last = got;
    const NET_MAAP_Report &r = m->last;

    NET_MAAP_Filter &f = m->filter;
    const double V = f.volume, v = ok(volume) ? volume : MVC;
    bool send_filter = false;
    // The volume only grows on one spot, so a drop means a new one: 1.2 before and 0.01 now
    // restarts length and time. Bit 0 of the global status does the same. With no earlier volume,
    // length comes from volume over area, 0.02 / 0.0002 = 100 m. Starting without a kept filter,
    // the first steady poll sets the length, the second the filter time, and later ones send the
    // state.
    if ((ok(V) && ok(v) && V > v) || (g & 1)) {
        f.length = 0;
        f.filter_time = now;
        send_filter = true;
    } else if (!ok(V)) {
        f.length = ok(v) && ok(v / m->cfg.area) ? v / m->cfg.area : 0;
    } else if (f.filter_time == -1) {
        f.filter_time = now;
    } else {
        send_filter = true;
    }
    if (ok(v))
        f.volume = v;
    if (ok(r.Q))
        f.length = PSAP_length_grown(f.length, dT, r.Q, m->cfg.area);

    if (g != m->status.global_errors || d1 != m->status.detailed_errors1 || d2 != m->status.detailed_errors2) {
        m->status.global_errors = g;
        m->status.detailed_errors1 = d1;
        m->status.detailed_errors2 = d2;
        send_status(m);
    }
    if (send_filter)
        m->ops.send(MSG_MAAP_FILTER, MSGFLAG_BROADCAST | MSGFLAG_SAVE | MSGFLAG_PERSIST, &f, sizeof f,
                    m->prefix.c_str());
    // From Mm-1 to m-1, so 3.3 becomes 3.3e-6. The value fills the third channel and the other two
    // stay missing.
    const double a = ok(r.abs) ? r.abs * 1e-6 : MVC;
    const double red[3] = {MVC, MVC, a};
    NET_COMMON_PSAP_Avg ca;
    ABS_fill_avg(&ca, prev, red);
    m->ops.send(MSG_COMMON_PSAP_AVERAGE, MSGFLAG_BROADCAST, &ca, sizeof ca, nullptr);
    NET_COMMON_PSAP_Instant ci;
    ABS_fill_instant(&ci, prev, red, red);
    m->ops.send(MSG_COMMON_PSAP_INSTANT, MSGFLAG_BROADCAST, &ci, sizeof ci, nullptr);

    if (m->ops.averaging()) {
        // This order fixes what each accumulator holds; the log table refers to them by index.
        const double vals[MAAP_N_AVG] = {r.abs, r.C, r.ssa, r.P_orifice, r.P_pump, r.P_amb,
                                         r.T_amb, r.T_measure, r.T_system, r.Q};
        for (int i = 0; i < MAAP_N_AVG; i++)
            AVG_shift_add(&m->avg[i], vals[i]);
    }
    m->ops.send(MSG_MAAP_REPORT, MSGFLAG_BROADCAST, &r, sizeof r, nullptr);
    return TRUE;
}

void MAAP_drop_comms(MAAP *m)
{
    m->status.have_comms = FALSE;
    send_status(m);
}

void MAAP_write_avg(MAAP *m, FTIME t)
{
    // The F1 column points at this field, so the flags must be fetched before the record is
    // written.
    m->f1 = m->ops.system_flags();
    m->ops.log("a", t);
    MAAP_clear_avgs(m);
}

void MAAP_clear_avgs(MAAP *m)
{
    for (AVG_shifting &a : m->avg)
        AVG_shift_clear(&a);
}

// An advance request is dropped while there are no comms. A filter state is taken over when ours
// has no time yet or is older: with our time at 2000, one of 1500 or 2000 changes nothing.
void MAAP_message(MAAP *m, NETMSG_type type, DWORD flags, const char *src, const void *pds)
{
    if (type == MSG_MAAP_ADVANCE) {
        if (m->status.have_comms)
            m->port.write("F\r\n");
        return;
    }
    if (type != MSG_MAAP_FILTER || !pds || !PSAP_set_command_accepted(flags, src, m->prefix.c_str()))
        return;
    const auto *in = (const NET_MAAP_Filter *)pds;
    if (m->filter.filter_time > 0 && m->filter.filter_time >= in->filter_time)
        return;
    // The volume comes along with the time, so the next poll compares the instrument with the kept
    // volume and notices a filter changed while this client was away.
    m->filter = *in;
}
