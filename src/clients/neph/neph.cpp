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
#include "nephinputs.h"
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
const char kColours[] = "BGR";
constexpr double kReportTimeout = 6.0;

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

double *colour_k(NET_NEPH_Config *c, int i)
{
    return i == 0 ? c->skb : i == 1 ? c->skg : c->skr;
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

BOOL okay_command(const char *cmd)
{
    char line[64];
    return write_text(cmd) && read_line(1.0, line, sizeof line) && NEPHTSI_is_ok(line);
}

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

BOOL start_unpolled()
{
    if (!flush(0.5) || !okay_command("UB\r"))
        return FALSE;
    UTIL_fsleep(S.cfg_unpolled_delay);
    return SERIALCOM_flush(port(), 0.75, SERIALCOM_burst_timeout(port()) + 0.1);
}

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

void broadcast_modes()
{
    send(MSG_NEPH_MODES, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &S.last_modes, sizeof S.last_modes);
}

// ---------------------------------------------------------- configuration

short clamp(short v, short lo, short hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

BOOL pmt_written(short v)
{
    return v == 0 || (v >= 800 && v <= 1200);
}

BOOL write_calibration(NET_NEPH_Config *c, BOOL w)
{
    for (int i = 0; i < 3; i++) {
        double *k = colour_k(c, i);
        const double *cur = colour_k(&S.current_config, i);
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
    if (c != &cur)
        cur = *c;
    send(MSG_NEPH_CONFIG, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &cur, sizeof cur);
    return TRUE;
}

// ---------------------------------------------------------------- reports

void avg_add(AVG_shifting *a, double v)
{
    if (!missing(v))
        AVG_shift_add(a, v);
}

void process_data_record(const NEPHTSI_data &d, BOOL writelog)
{
    NET_NEPH_Instant &in = S.last_instant;
    NET_COMMON_Neph_SpancheckRun *sum, *cnt;
    if (NEPHSPAN_current_run(&S.sc, &sum, &cnt))
        NEPHTSI_span_add_data(sum, cnt, &d, S.last_modes.flags);

    in.ambient = d.mode[0] == 'N';
    const BOOL usable = !(S.last_modes.flags & NEPHTSI_FLAGS_BAD_DATA) && in.ambient;
    for (int i = 0; i < 3; i++) {
        in.s.bsp[i] = usable ? d.bsp[i] : MVC;
        in.s.bbsp[i] = usable ? d.bbsp[i] : MVC;
    }
    auto alpha = [](const double *v) {
        if (missing(v[1]) || missing(v[2]) || v[1] <= 0 || v[2] <= 0)
            return MVC;
        return -log(v[1] / v[2]) / g_neph.ln_GR;
    };
    in.alphaGR = alpha(in.s.bsp);
    in.alphabGR = alpha(in.s.bbsp);
    in.sec_left = d.sec_left;

    const BOOL broadcastmode = strcmp(d.mode, S.last_modes.mode) != 0;
    const BOOL newmode = broadcastmode && strcmp(S.last_modes.mode, "9999") != 0;
    UTIL_strncpynt(S.last_modes.mode, d.mode, sizeof S.last_modes.mode);

    if (d.mode[0] == 'Z')
        S.avg_flags |= 0x2000;
    else if (d.mode[0] == 'B')
        S.avg_flags |= 0x4000;
    if (d.mode[1] == 'T')
        S.avg_flags |= 0x1000;
    S.last_flags = S.avg_flags | S.inst_flags;

    if (LOG_avg_averaging(&g_lac) && !NEPHSPAN_running(&S.sc)) {
        for (int i = 0; i < 3; i++) {
            avg_add(&S.avg_bsp[i], in.s.bsp[i]);
            avg_add(&S.avg_bbsp[i], in.s.bbsp[i]);
            in.running.s.bsp[i] = AVG_shift_running_avg(&S.avg_bsp[i]);
            in.running.s.bbsp[i] = AVG_shift_running_avg(&S.avg_bbsp[i]);
        }
        avg_add(&S.avg_alphaGR, in.alphaGR);
        avg_add(&S.avg_alphabGR, in.alphabGR);
        in.running.alphaGR = AVG_shift_running_avg(&S.avg_alphaGR);
        in.running.alphabGR = AVG_shift_running_avg(&S.avg_alphabGR);
    }
    if (newmode && writelog)
        LOG_write(&g_logfile, &g_lnk, "s", now());
    if (broadcastmode)
        broadcast_modes();
}

void process_aux_status_record(const NEPHTSI_status &y, BOOL writelog)
{
    NET_NEPH_Instant &in = S.last_instant;
    double T_neph = PHYSUNITS_applypoly(&S.cal_T_neph, y.T_sample_K - 273.15);
    double T_inlet = PHYSUNITS_applypoly(&S.cal_T_inlet, y.T_inlet_K - 273.15);
    double RH_neph = PHYSUNITS_applypoly(&S.cal_RH_neph, y.RH);
    double lamp_V = y.lamp_V, lamp_I = y.lamp_I, ref_green = y.ref_green;

    S.inst_flags = y.flags;
    S.last_flags = S.avg_flags | S.inst_flags;
    const BOOL broadcastflags = S.last_modes.flags != S.last_flags;
    const BOOL newflags = broadcastflags && S.last_modes.flags != 0xFFFF;
    S.last_modes.flags = S.last_flags;

    double Td = MVC;
    if (!missing(T_neph) && !missing(RH_neph) && T_neph > -100 && T_neph <= 50 && RH_neph > 0 && RH_neph <= 100)
        Td = 1 / (log(RH_neph / 100) / (-5423) + 1 / (T_neph + 273.15)) - 273.15;
    double RH_inlet = MVC;
    if (!missing(T_inlet) && !missing(Td))
        RH_inlet = 100 * exp(5423 * (1 / (T_inlet + 273.15) - 1 / (Td + 273.15)));

    NET_COMMON_Neph_SpancheckRun *sum, *cnt;
    if (NEPHSPAN_current_run(&S.sc, &sum, &cnt))
        NEPHTSI_span_add_status(sum, cnt, T_neph, RH_neph, y.P, lamp_V, lamp_I);

    if (S.last_modes.mode[0] != 'N' && S.last_modes.mode[0] != 'Z')
        T_neph = T_inlet = RH_neph = RH_inlet = lamp_V = lamp_I = ref_green = MVC;

    in.T_inlet = T_inlet;
    in.T_neph = T_neph;
    in.RH_inlet = RH_inlet;
    in.RH_neph = RH_neph;
    in.P_neph = y.P;
    in.ref_green = ref_green;
    in.lamp_V = lamp_V;
    in.lamp_I = lamp_I;
    in.aux_in = y.aux_in;

    if (LOG_avg_averaging(&g_lac)) {
        S.avg_flags |= y.flags;
        struct {
            AVG_shifting *a;
            double v;
            double *running;
        } vs[] = {{&S.avg_T_inlet, T_inlet, &in.running.T_inlet},
                  {&S.avg_T_neph, T_neph, &in.running.T_neph},
                  {&S.avg_RH_inlet, RH_inlet, &in.running.RH_inlet},
                  {&S.avg_RH_neph, RH_neph, &in.running.RH_neph},
                  {&S.avg_P_neph, y.P, &in.running.P_neph}};
        for (auto &v : vs) {
            avg_add(v.a, v.v);
            *v.running = AVG_shift_running_avg(v.a);
        }
    }
    if (newflags && writelog)
        LOG_write(&g_logfile, &g_lnk, "s", now());
    if (broadcastflags)
        broadcast_modes();
}

void process_zero_record(const NEPHTSI_zero &z)
{
    NET_NEPH_Zero &lz = S.last_zero;
    auto diff = [](double a, double b) { return missing(a) || missing(b) ? MVC : a - b; };
    for (int i = 0; i < 3; i++) {
        double bk = diff(z.bsp_bk[i], z.rayleigh[i]);
        lz.bspBKshift[i] = diff(bk, lz.bspBK[i]);
        lz.bspBK[i] = bk;
        if (S.last_modes.mode[1] == 'T') {
            lz.bbspBK[i] = lz.bbspBKshift[i] = MVC;
            continue;
        }
        bk = diff(z.bbsp_bk[i], missing(z.rayleigh[i]) ? MVC : z.rayleigh[i] / 2);
        lz.bbspBKshift[i] = diff(bk, lz.bbspBK[i]);
        lz.bbspBK[i] = bk;
    }
    send(MSG_NEPH_ZERO, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &lz, sizeof lz);
    LOG_write(&g_logfile, &g_lnk, "c", now());
}

void process_photon_count(const NEPHTSI_counts &c)
{
    NET_COMMON_Neph_SpancheckRun *sum, *cnt;
    if (NEPHSPAN_current_run(&S.sc, &sum, &cnt))
        NEPHTSI_span_add_counts(sum, cnt, &c);
    const int i = c.colour;
    const double k1 = colour_k(&S.current_config, i)[0];
    double calTS = NEPHTSI_rate(c.calTS, c.revsTS, NEPHTSI_WINDOW_CAL);
    double darkTS = NEPHTSI_rate(c.darkTS, c.revsTS, NEPHTSI_WINDOW_DARK);
    double sampTS = NEPHTSI_rate(c.sampTS, c.revsTS, NEPHTSI_WINDOW_SAMP);
    calTS = NEPHTSI_deadtime(calTS, calTS, k1);
    darkTS = NEPHTSI_deadtime(darkTS, darkTS, k1);
    sampTS = NEPHTSI_deadtime(sampTS, sampTS, k1);
    double calBS = NEPHTSI_deadtime(NEPHTSI_rate(c.calBS, c.revsBS, NEPHTSI_WINDOW_CAL), calTS, k1);
    double darkBS = NEPHTSI_deadtime(NEPHTSI_rate(c.darkBS, c.revsBS, NEPHTSI_WINDOW_DARK), darkTS, k1);
    double sampBS = NEPHTSI_deadtime(NEPHTSI_rate(c.sampBS, c.revsBS, NEPHTSI_WINDOW_SAMP), sampTS, k1);

    NET_NEPH_PhotonCounts &pc = S.last_instant.pc;
    pc.calTS[i] = calTS;
    pc.calBS[i] = calBS;
    pc.darkTS[i] = darkTS;
    pc.darkBS[i] = darkBS;
    pc.sampTS[i] = sampTS;
    pc.sampBS[i] = sampBS;
    if (!LOG_avg_averaging(&g_lac))
        return;
    NET_NEPH_PhotonCounts &ra = S.last_instant.running.pc;
    struct {
        AVG_shifting *a;
        double v;
        double *running;
    } vs[] = {{&S.avg_calTS[i], calTS, &ra.calTS[i]},    {&S.avg_calBS[i], calBS, &ra.calBS[i]},
              {&S.avg_darkTS[i], darkTS, &ra.darkTS[i]}, {&S.avg_darkBS[i], darkBS, &ra.darkBS[i]},
              {&S.avg_sampTS[i], sampTS, &ra.sampTS[i]}, {&S.avg_sampBS[i], sampBS, &ra.sampBS[i]}};
    for (auto &v : vs) {
        avg_add(v.a, v.v);
        *v.running = AVG_shift_running_avg(v.a);
    }
}

BOOL handle_report(const char *line, BOOL writelog)
{
    NEPHTSI_report r;
    if (!NEPHTSI_parse_report(line, &r))
        return FALSE;
    switch (r.kind) {
    case NEPHTSI_R_COUNTS:
        process_photon_count(r.c);
        break;
    case NEPHTSI_R_DATA:
        process_data_record(r.d, writelog);
        break;
    case NEPHTSI_R_STATUS:
        process_aux_status_record(r.y, writelog);
        break;
    case NEPHTSI_R_ZERO:
        process_zero_record(r.z);
        break;
    case NEPHTSI_R_TEXT:
        break;
    default:
        return FALSE;
    }
    return TRUE;
}

BOOL process_report(const char *line)
{
    return handle_report(line, TRUE);
}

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

void broadcast_instant(EVENTAT_params *p, EVENTAT_action *a, void *)
{
    NET_NEPH_Instant &in = S.last_instant;
    in.start_time = in.running.start_time = p->sched_time;
    send(MSG_NEPH_INSTANT, MSGFLAG_BROADCAST, &in, sizeof in);

    NET_COMMON_Neph_Instant ci;
    memset(&ci, 0, sizeof ci);
    ci.start_time = p->sched_time;
    auto shared = [](NET_COMMON_Neph_Shared *o, const NET_NEPH_Scattering &s, double T_inlet, double T_neph,
                     double RH_inlet, double RH_neph, double P, double aGR, double abGR) {
        memcpy(o->bsp, s.bsp, sizeof o->bsp);
        memcpy(o->bbsp, s.bbsp, sizeof o->bbsp);
        o->T_inlet = T_inlet;
        o->T_neph = T_neph;
        o->RH_inlet = RH_inlet;
        o->RH_neph = RH_neph;
        o->P_neph = P;
        o->alphaGR = aGR;
        o->alphabGR = abGR;
    };
    shared(&ci.in, in.s, in.T_inlet, in.T_neph, in.RH_inlet, in.RH_neph, in.P_neph, in.alphaGR, in.alphabGR);
    const NET_NEPH_Avg &r = in.running;
    shared(&ci.ra, r.s, r.T_inlet, r.T_neph, r.RH_inlet, r.RH_neph, r.P_neph, r.alphaGR, r.alphabGR);
    send(MSG_COMMON_NEPH_INSTANT, MSGFLAG_BROADCAST, &ci, sizeof ci);

    IO_real_input_update(&S.ai_var_defs, &g_lac);
    IO_real_input_send_instant(&S.ai_var_defs, &g_lnk.msg_lnk);
    a->repeat_time = p->cur_time + 1.0;
}

void limit_lamp_current(EVENTAT_params *p, EVENTAT_action *a, void *)
{
    if (!g_have_comms || NEPHSPAN_running(&S.sc)) {
        S.eva_limit_lamp_current = NULL;
        return;
    }
    a->repeat_time = p->cur_time + 60.0;
    const NET_NEPH_Instant &in = S.last_instant;
    if (missing(in.lamp_I) || missing(in.lamp_V) || in.lamp_I < S.max_lamp_I)
        return;
    const double pwr = 0.9 * in.lamp_V * in.lamp_I;
    if (!stop_unpolled()) {
        drop_comms();
        return;
    }
    NET_NEPH_Config c = S.current_config;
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
    if (!stop_unpolled()) {
        drop_comms();
        return;
    }
    delete_event(&S.eva_limit_lamp_current);
}

void spancheck_start(void *)
{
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
    if (NEPHSPAN_running(&S.sc) || !g_have_comms || S.last_modes.mode[0] == 'Z')
        return FALSE;
    if (!stop_unpolled()) {
        drop_comms();
        return FALSE;
    }
    const NET_NEPH_Config &c = S.current_config;
    int v[3] = {echo_int_command("SVB\r"), echo_int_command("SVG\r"), echo_int_command("SVR\r")};
    const short cfg[3] = {c.svb, c.svg, c.svr};
    BOOL discrepancy = FALSE;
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
    a->repeat_time = NEPHZERO_fire(&S.zero, entry, p->sched_time);
    issue_zero();
    send_zero_schedule(NEPHZERO_earliest(&S.zero));
}

void build_zero_schedule(CONF_node *local)
{
    CONF_node *at = CONF_lookup_tree(local, "ZeroAt");
    std::vector<const char *> names;
    for (size_t i = 0; at != NULL && i < at->n_children; i++)
        names.push_back(at->children[i]->name);
    NEPHZERO_build(&S.zero, CONF_lookup(local, "ZeroHours"), names.data(), names.size(), now());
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

void read_wavelength(CONF_node *local, int colour, char *out, const char *dflt, double *nm)
{
    char path[32];
    snprintf(path, sizeof path, "Config;Wavelength;%c", kColours[colour]);
    const char *v = key(local, path);
    UTIL_strncpynt(out, v ? v : dflt, 128);
    if (nm != NULL)
        *nm = v ? atof(v) : atof(dflt);
}

void define_ai_var(const IO_define_real_input_in *in, IO_define_real_input_out *out)
{
    static const NEPHINPUT_channel channels[] = {{"U", &g_neph.last_instant.RH_neph},
                                                 {"Uu", &g_neph.last_instant.RH_inlet},
                                                 {"T", &g_neph.last_instant.T_neph},
                                                 {"Tu", &g_neph.last_instant.T_inlet},
                                                 {"P", &g_neph.last_instant.P_neph}};
    NEPHINPUT_define(in, out, channels, sizeof channels / sizeof *channels);
}

void fill_instant_missing()
{
    NET_NEPH_Instant &in = S.last_instant;
    double *f = reinterpret_cast<double *>(&in.s);
    for (size_t i = 0; i < (sizeof in.s + sizeof in.pc) / sizeof(double); i++)
        f[i] = MVC;
    NET_NEPH_Avg &r = in.running;
    f = reinterpret_cast<double *>(&r.s);
    for (size_t i = 0; i < (sizeof r.s + sizeof r.pc) / sizeof(double); i++)
        f[i] = MVC;
    r.start_time = -1;
    r.T_inlet = r.T_neph = r.RH_inlet = r.RH_neph = r.P_neph = r.alphaGR = r.alphabGR = MVC;
    in.start_time = -1;
    in.ambient = FALSE;
    in.sec_left = in.T_inlet = in.T_neph = in.RH_inlet = in.RH_neph = in.P_neph = MVC;
    in.alphaGR = in.alphabGR = in.ref_green = in.lamp_V = in.lamp_I = in.aux_in = MVC;
}

template <class F> void each_averager(F f)
{
    for (int i = 0; i < 3; i++)
        for (AVG_shifting *a : {&S.avg_bsp[i], &S.avg_bbsp[i], &S.avg_calTS[i], &S.avg_calBS[i], &S.avg_darkTS[i],
                                &S.avg_darkBS[i], &S.avg_sampTS[i], &S.avg_sampBS[i]})
            f(a);
    for (AVG_shifting *a : {&S.avg_T_inlet, &S.avg_T_neph, &S.avg_RH_neph, &S.avg_RH_inlet, &S.avg_P_neph,
                            &S.avg_alphaGR, &S.avg_alphabGR})
        f(a);
}

// ------------------------------------------------------------------ hooks

void pre_init(CONF_node *, CONF_node *local, const char *prefix)
{
    g_have_comms = FALSE;
    S.eva_broadcast_instant = S.eva_limit_lamp_current = NULL;
    each_averager([](AVG_shifting *a) { AVG_shift_init(a); });
    fill_instant_missing();
    for (int i = 0; i < 3; i++)
        S.last_zero.bspBK[i] = S.last_zero.bbspBK[i] = S.last_zero.bspBKshift[i] = S.last_zero.bbspBKshift[i] = MVC;
    memset(&S.last_modes, 0, sizeof S.last_modes);
    UTIL_strncpynt(S.last_modes.mode, "9999", sizeof S.last_modes.mode);
    S.last_modes.flags = 0xFFFF;
    S.mode_text = S.last_modes.mode;
    S.inst_flags = S.avg_flags = S.last_flags = 0;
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
    double green, red;
    read_wavelength(local, 0, S.wavelength_blue, "450;TSI Neph", NULL);
    read_wavelength(local, 1, S.wavelength_green, "550;TSI Neph", &green);
    read_wavelength(local, 2, S.wavelength_red, "700;TSI Neph", &red);
    S.max_lamp_I = key_double(local, "Config;MaxLampCurrent", 7.0);
    S.cfg_unpolled_delay = key_double(local, "Config;UnpolledDelay", 1.0);
    if (missing(S.cfg_unpolled_delay) || S.cfg_unpolled_delay < 0)
        S.cfg_unpolled_delay = 0;
    S.cfg_enable_T = key_bool(local, "Config;EnableTRecords", FALSE);
    struct {
        PHYSUNITS_poly *p;
        const char *path;
    } polys[] = {{&S.cal_T_neph, "cal;T_neph"}, {&S.cal_RH_neph, "cal;RH_neph"}, {&S.cal_T_inlet, "cal;T_inlet"}};
    for (auto &p : polys) {
        const char *v = key(local, p.path);
        PHYSUNITS_buildpoly(p.p, v ? v : "0.0,1.0");
    }
    build_zero_schedule(local);
    S.ln_GR = (green > 0 && red > 0) ? log(green / red) : MVC;
    IO_real_input_init(&S.ai_var_defs);
    if (CONF_node *var = CONF_lookup_tree(local, "var"))
        IO_real_input_build(&S.ai_var_defs, var, define_ai_var, NULL, NULL, NULL, NULL);
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    drop_comms();
    send_zero_schedule(NEPHZERO_earliest(&S.zero));
}

BOOL start_comms()
{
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
    time_t t = time(NULL);
    struct tm tm;
    gmtime_r(&t, &tm);
    char stt[64];
    snprintf(stt, sizeof stt, "STT%d,%d,%d,%d,%d,%d\r", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
    if (!okay_command(stt) || !write_config(&S.current_config, TRUE))
        return FALSE;
    if (!get_initial_report("RY\r", 'Y') || !get_initial_report("RD\r", 'D') || !get_initial_report("RZ\r", 'Z'))
        return FALSE;
    if (!start_unpolled())
        return FALSE;
    char line[256];
    if (!read_line(5.0, line, sizeof line))
        return FALSE;
    g_bad_reports = 0;
    if (!process_report(line))
        return FALSE;
    NET_NEPH_Status st = {TRUE};
    send(MSG_NEPH_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
    g_have_comms = TRUE;
    delete_event(&S.eva_broadcast_instant);
    S.eva_broadcast_instant = EVENTAT_add(now(), broadcast_instant, NULL, 0);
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
    NET_NEPH_Status st = {FALSE};
    send(MSG_NEPH_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
    g_have_comms = FALSE;
    delete_event(&S.eva_broadcast_instant);
    delete_event(&S.eva_limit_lamp_current);
    NEPHSPAN_drop_comms(&S.sc);
}

void network_reconfig(const NET_NEPH_Config *c)
{
    if (!g_have_comms)
        return;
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

void fill_avg(NET_NEPH_Avg *a, FTIME t)
{
    memset(a, 0, sizeof *a);
    a->start_time = t;
    for (int i = 0; i < 3; i++) {
        a->s.bsp[i] = AVG_shift_avg(&S.avg_bsp[i]);
        a->s.bbsp[i] = AVG_shift_avg(&S.avg_bbsp[i]);
        a->pc.calTS[i] = AVG_shift_avg(&S.avg_calTS[i]);
        a->pc.calBS[i] = AVG_shift_avg(&S.avg_calBS[i]);
        a->pc.darkTS[i] = AVG_shift_avg(&S.avg_darkTS[i]);
        a->pc.darkBS[i] = AVG_shift_avg(&S.avg_darkBS[i]);
        a->pc.sampTS[i] = AVG_shift_avg(&S.avg_sampTS[i]);
        a->pc.sampBS[i] = AVG_shift_avg(&S.avg_sampBS[i]);
    }
    a->T_inlet = AVG_shift_avg(&S.avg_T_inlet);
    a->T_neph = AVG_shift_avg(&S.avg_T_neph);
    a->RH_inlet = AVG_shift_avg(&S.avg_RH_inlet);
    a->RH_neph = AVG_shift_avg(&S.avg_RH_neph);
    a->P_neph = AVG_shift_avg(&S.avg_P_neph);
    a->alphaGR = AVG_shift_avg(&S.avg_alphaGR);
    a->alphabGR = AVG_shift_avg(&S.avg_alphabGR);
}

void clear_avgs()
{
    each_averager([](AVG_shifting *a) { AVG_shift_clear(a); });
    IO_real_input_clear_avg(&S.ai_var_defs);
    S.avg_flags = 0;
    S.last_flags = S.inst_flags;
}

void write_avg(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "a", t);
    NET_NEPH_Avg a;
    fill_avg(&a, t);
    send(MSG_NEPH_AVERAGE, MSGFLAG_BROADCAST, &a, sizeof a);
    NET_COMMON_Neph_Avg ca;
    memset(&ca, 0, sizeof ca);
    ca.start_time = t;
    memcpy(ca.avg.bsp, a.s.bsp, sizeof ca.avg.bsp);
    memcpy(ca.avg.bbsp, a.s.bbsp, sizeof ca.avg.bbsp);
    ca.avg.T_inlet = a.T_inlet;
    ca.avg.T_neph = a.T_neph;
    ca.avg.RH_inlet = a.RH_inlet;
    ca.avg.RH_neph = a.RH_neph;
    ca.avg.P_neph = a.P_neph;
    ca.avg.alphaGR = a.alphaGR;
    ca.avg.alphabGR = a.alphabGR;
    send(MSG_COMMON_NEPH_AVERAGE, MSGFLAG_BROADCAST, &ca, sizeof ca);
    IO_real_input_send_avg(&S.ai_var_defs, &g_lnk.msg_lnk, t);
    clear_avgs();
}

void write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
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
    each_averager([](AVG_shifting *a) { AVG_shift_delete(a); });
}

void log_stage_cleanup()
{
    IO_real_input_delete(&S.ai_var_defs);
    for (PHYSUNITS_poly *p : {&S.cal_T_neph, &S.cal_RH_neph, &S.cal_T_inlet})
        PHYSUNITS_freepoly(p);
}

CLIENT_record g_records[] = {
    {"a", "F1;F2;Tu;T;Uu;U;P;BsB;BsG;BsR;BbsB;BbsG;BbsR", nullptr},
    {"m", "Vl;Al;Vx;CrG", nullptr},
    {"s", "F2;F3", nullptr},
    {"c", "BswB;BswG;BswR;BbswB;BbswG;BbswR", nullptr},
    {"k", "*", nullptr},
    {nullptr, nullptr, nullptr},
};

const char *const g_groups[] = {"neph,spancheck", "neph,issuezero", nullptr};

CLIENT_def g_def;

void pre_init_tables(CONF_node *root, CONF_node *local, const char *prefix)
{
    pre_init(root, local, prefix);
    g_def.lmd = NEPH_main_table();
    g_records[4].lmd = NEPH_span_table();
}

} // namespace

int main(int argc, char **argv)
{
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
    g_def.write_monitor = write_monitor;
    g_def.write_avg = write_avg;
    g_def.clear_avgs = clear_avgs;
    g_def.instrument_cleanup = instrument_cleanup;
    g_def.log_stage_cleanup = log_stage_cleanup;
    return CLIENT_main(argc, argv, &g_def);
}
