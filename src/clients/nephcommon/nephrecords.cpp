// Reports, averages and messages of the TSI nephelometer programs.
#include "nephrecords.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "client.h"
#include "msg_list.h"
#include "nephinputs.h"
#include "nephtable.h"
#include "util.h"

// The report handlers write this state, and the log table and the shared inputs hold addresses
// inside it, so its members must stay where they are while either is in use.
NEPHREC_state g_nephrec;

// Column lists for the log records; each name must match a row name in build_main, where the
// scattering names are put together from a group and a colour letter.
const char *const NEPHREC_cols_a = "F1;F2;Tu;T;Uu;U;P;BsB;BsG;BsR;BbsB;BbsG;BbsR";
const char *const NEPHREC_cols_m = "Vl;Al;Vx;CrG";
const char *const NEPHREC_cols_s = "F2;F3";
const char *const NEPHREC_cols_c = "BswB;BswG;BswR;BbswB;BbswG;BbswR";

namespace {

NEPHREC_state &R = g_nephrec;
const char kColours[] = "BGR";

// NaN and infinity count as missing along with MVC, so one test covers a bad reading and a failed
// calculation.
BOOL missing(double v)
{
    return v == MVC || !std::isfinite(v);
}

FTIME now()
{
    return UTIL_ftime();
}

// An empty value is treated like an absent key, so the callers' defaults apply to both.
const char *key(CONF_node *n, const char *path)
{
    const char *v = CONF_lookup(n, path);
    return v != NULL && v[0] != '\0' ? v : NULL;
}

// Missing values are skipped, not averaged in as numbers, so an average covers the valid readings
// alone.
void avg_add(AVG_shifting *a, double v)
{
    if (!missing(v))
        AVG_shift_add(a, v);
}

// Judges the scatterings by the flags of the latest status record, since a data record brings only
// its mode. Until the first status record the flags are 0xFFFF, so the scatterings stay missing.
void process_data_record(const NEPHTSI_data &d, BOOL writelog)
{
    NET_NEPH_Instant &in = R.last_instant;
    NET_COMMON_Neph_SpancheckRun *sum, *cnt;
    // The span check gets the record as it came, before the mode and flag tests below can turn its
    // scatterings into MVC.
    if (R.sc != nullptr && NEPHSPAN_current_run(R.sc, &sum, &cnt))
        NEPHTSI_span_add_data(sum, cnt, &d, R.last_modes.flags);

    in.ambient = d.mode[0] == 'N';
    const BOOL usable = !(R.last_modes.flags & NEPHTSI_FLAGS_BAD_DATA) && in.ambient;
    for (int i = 0; i < 3; i++) {
        in.s.bsp[i] = usable ? d.bsp[i] : MVC;
        in.s.bbsp[i] = usable ? d.bbsp[i] : MVC;
    }
    // Angstrom exponent from green (1) and red (2). With 550 and 700 nm, ln_GR is ln(550/700) =
    // -0.241; scatterings of 20 and 14 give -ln(20/14) / -0.241 = 1.48. The logarithm needs both
    // above zero.
    auto alpha = [](const double *v) {
        if (missing(v[1]) || missing(v[2]) || v[1] <= 0 || v[2] <= 0)
            return MVC;
        return FINITE_OR_MVC(-log(v[1] / v[2]) / g_nephrec.ln_GR);
    };
    in.alphaGR = alpha(in.s.bsp);
    in.alphabGR = alpha(in.s.bbsp);
    in.sec_left = d.sec_left;

    // The start value "9999" differs from a real mode, so the first record is broadcast, but it is
    // not logged as a mode change.
    const BOOL broadcastmode = strcmp(d.mode, R.last_modes.mode) != 0;
    const BOOL newmode = broadcastmode && strcmp(R.last_modes.mode, "9999") != 0;
    // Must come before the log write: the F3 column reads this buffer through mode_text and would
    // otherwise show the old mode.
    UTIL_strncpynt(R.last_modes.mode, d.mode, sizeof R.last_modes.mode);

    // Mode bits are only added here and stay until NEPHREC_clear_avgs, so an average that saw a
    // zero for one record still carries 0x2000. A mode starting "ZT" gives 0x3000.
    if (d.mode[0] == 'Z')
        R.avg_flags |= 0x2000;
    else if (d.mode[0] == 'B')
        R.avg_flags |= 0x4000;
    if (d.mode[1] == 'T')
        R.avg_flags |= 0x1000;
    R.last_flags = R.avg_flags | R.inst_flags;

    // Span gas must not enter the ambient averages, so nothing is added while a check runs. The
    // running values then keep their last state.
    if (LOG_avg_averaging(&g_lac) && !(R.sc != nullptr && NEPHSPAN_running(R.sc))) {
        for (int i = 0; i < 3; i++) {
            avg_add(&R.avg_bsp[i], in.s.bsp[i]);
            avg_add(&R.avg_bbsp[i], in.s.bbsp[i]);
            in.running.s.bsp[i] = AVG_shift_running_avg(&R.avg_bsp[i]);
            in.running.s.bbsp[i] = AVG_shift_running_avg(&R.avg_bbsp[i]);
        }
        avg_add(&R.avg_alphaGR, in.alphaGR);
        avg_add(&R.avg_alphabGR, in.alphabGR);
        in.running.alphaGR = AVG_shift_running_avg(&R.avg_alphaGR);
        in.running.alphabGR = AVG_shift_running_avg(&R.avg_alphabGR);
    }
    if (newmode && writelog)
        LOG_write(&g_logfile, &g_lnk, "s", now());
    if (broadcastmode)
        NEPHREC_broadcast_modes();
}

// Takes the flags first, then calibrates, derives the inlet humidity, feeds the span check, and
// only then blanks values by mode. The mode comes from the latest data record.
void process_aux_status_record(const NEPHTSI_status &y, BOOL writelog)
{
    NET_NEPH_Instant &in = R.last_instant;
    // The calibration polynomials work on Celsius, so a reading of 293.15 K enters as 20.
    double T_neph = PHYSUNITS_applypoly(&R.cal_T_neph, y.T_sample_K - 273.15);
    double T_inlet = PHYSUNITS_applypoly(&R.cal_T_inlet, y.T_inlet_K - 273.15);
    double RH_neph = PHYSUNITS_applypoly(&R.cal_RH_neph, y.RH);
    double lamp_V = y.lamp_V, lamp_I = y.lamp_I, ref_green = y.ref_green;

    R.inst_flags = y.flags;
    R.last_flags = R.avg_flags | R.inst_flags;
    // last_modes.flags holds what was last broadcast. A mode bit added by a data record changes
    // last_flags at once, but reaches the broadcast flags here, with the next status record. The
    // start value 0xFFFF suppresses the log row, not the broadcast.
    const BOOL broadcastflags = R.last_modes.flags != R.last_flags;
    const BOOL newflags = broadcastflags && R.last_modes.flags != 0xFFFF;
    R.last_modes.flags = R.last_flags;

    // Dew point from the temperature and humidity inside the instrument: 25 C and 50 % give about
    // 14.1 C. The limits keep the logarithm defined and the temperature above absolute zero.
    double Td = MVC;
    if (!missing(T_neph) && !missing(RH_neph) && T_neph > -100 && T_neph <= 50 && RH_neph > 0 && RH_neph <= 100)
        Td = FINITE_OR_MVC(1 / (log(RH_neph / 100) / (-5423) + 1 / (T_neph + 273.15)) - 273.15);
    // An inlet near 0 K overflows the humidity: missing, no infinity on
    // the bus.
    double RH_inlet = MVC;
    // The dew point is taken as the same at the inlet, so only the temperature changes the
    // humidity: with a dew point of 14.1 C, an inlet at 20 C gives about 68 %.
    if (!missing(T_inlet) && !missing(Td))
        RH_inlet = FINITE_OR_MVC(100 * exp(5423 * (1 / (T_inlet + 273.15) - 1 / (Td + 273.15))));

    NET_COMMON_Neph_SpancheckRun *sum, *cnt;
    // Must precede the blanking below, because during a span check the mode may be neither N nor Z
    // and the sums would receive missing values.
    if (R.sc != nullptr && NEPHSPAN_current_run(R.sc, &sum, &cnt))
        NEPHTSI_span_add_status(sum, cnt, T_neph, RH_neph, y.P, lamp_V, lamp_I);

    // In other modes, and before the first data record, these readings become missing for the
    // instant values and averages alike. Pressure and the auxiliary input are kept.
    if (R.last_modes.mode[0] != 'N' && R.last_modes.mode[0] != 'Z')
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
        // Status bits are collected only while averaging, so a fault that clears again still marks
        // the average it fell into.
        R.avg_flags |= y.flags;
        struct {
            AVG_shifting *a;
            double v;
            double *running;
        } vs[] = {{&R.avg_T_inlet, T_inlet, &in.running.T_inlet},
                  {&R.avg_T_neph, T_neph, &in.running.T_neph},
                  {&R.avg_RH_inlet, RH_inlet, &in.running.RH_inlet},
                  {&R.avg_RH_neph, RH_neph, &in.running.RH_neph},
                  {&R.avg_P_neph, y.P, &in.running.P_neph}};
        // The running average is refreshed even when the new value is missing and was not added.
        for (auto &v : vs) {
            avg_add(v.a, v.v);
            *v.running = AVG_shift_running_avg(v.a);
        }
    }
    if (newflags && writelog)
        LOG_write(&g_logfile, &g_lnk, "s", now());
    if (broadcastflags)
        NEPHREC_broadcast_modes();
}

// Turns the measured backgrounds into particle backgrounds by subtracting Rayleigh scattering, and
// records how far each moved since the previous zero. Unlike the mode and status rows, the "c" row
// is written whatever writelog says.
void process_zero_record(const NEPHTSI_zero &z)
{
    NET_NEPH_Zero &lz = R.last_zero;
    // A missing operand makes the result missing, so the first zero after the start has a
    // background but no shift.
    auto diff = [](double a, double b) { return missing(a) || missing(b) ? MVC : a - b; };
    for (int i = 0; i < 3; i++) {
        double bk = diff(z.bsp_bk[i], z.rayleigh[i]);
        // The shift needs the old background, so it is taken before the overwrite. Measured 15
        // less Rayleigh 12 is 3; with 2.5 from the last zero the shift is 0.5.
        lz.bspBKshift[i] = diff(bk, lz.bspBK[i]);
        lz.bspBK[i] = bk;
        // With T as the second mode letter there is no backscatter. Clearing the stored background
        // also leaves the next backscatter zero without a shift.
        if (R.last_modes.mode[1] == 'T') {
            lz.bbspBK[i] = lz.bbspBKshift[i] = MVC;
            continue;
        }
        // Rayleigh scattering is symmetric forwards and backwards, so the back hemisphere gets
        // half of it: 12 in total takes 6 from the backscatter.
        bk = diff(z.bbsp_bk[i], missing(z.rayleigh[i]) ? MVC : z.rayleigh[i] / 2);
        lz.bbspBKshift[i] = diff(bk, lz.bbspBK[i]);
        lz.bbspBK[i] = bk;
    }
    CLIENT_send(MSG_NEPH_ZERO, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &lz, sizeof lz);
    LOG_write(&g_logfile, &g_lnk, "c", now());
}

void process_photon_count(const NEPHTSI_counts &c)
{
    NET_COMMON_Neph_SpancheckRun *sum, *cnt;
    if (R.sc != nullptr && NEPHSPAN_current_run(R.sc, &sum, &cnt))
        NEPHTSI_span_add_counts(sum, cnt, &c);
    // Indexes arrays of three in blue, green, red order, so it must be 0 to 2.
    const int i = c.colour;
    const double k1 = R.k1 != nullptr ? R.k1(i) : MVC;
    double calTS = NEPHTSI_rate(c.calTS, c.revsTS, NEPHTSI_WINDOW_CAL);
    double darkTS = NEPHTSI_rate(c.darkTS, c.revsTS, NEPHTSI_WINDOW_DARK);
    double sampTS = NEPHTSI_rate(c.sampTS, c.revsTS, NEPHTSI_WINDOW_SAMP);
    // The total rates are corrected first, each against itself, because the backscatter
    // corrections below take the corrected total rates as their second argument.
    calTS = NEPHTSI_deadtime(calTS, calTS, k1);
    darkTS = NEPHTSI_deadtime(darkTS, darkTS, k1);
    sampTS = NEPHTSI_deadtime(sampTS, sampTS, k1);
    double calBS = NEPHTSI_deadtime(NEPHTSI_rate(c.calBS, c.revsBS, NEPHTSI_WINDOW_CAL), calTS, k1);
    double darkBS = NEPHTSI_deadtime(NEPHTSI_rate(c.darkBS, c.revsBS, NEPHTSI_WINDOW_DARK), darkTS, k1);
    double sampBS = NEPHTSI_deadtime(NEPHTSI_rate(c.sampBS, c.revsBS, NEPHTSI_WINDOW_SAMP), sampTS, k1);

    NET_NEPH_PhotonCounts &pc = R.last_instant.pc;
    pc.calTS[i] = calTS;
    pc.calBS[i] = calBS;
    pc.darkTS[i] = darkTS;
    pc.darkBS[i] = darkBS;
    pc.sampTS[i] = sampTS;
    pc.sampBS[i] = sampBS;
    // Outside averaging the instant rates are still updated, while the averagers and running
    // values are left alone.
    if (!LOG_avg_averaging(&g_lac))
        return;
    NET_NEPH_PhotonCounts &ra = R.last_instant.running.pc;
    struct {
        AVG_shifting *a;
        double v;
        double *running;
    } vs[] = {{&R.avg_calTS[i], calTS, &ra.calTS[i]},    {&R.avg_calBS[i], calBS, &ra.calBS[i]},
              {&R.avg_darkTS[i], darkTS, &ra.darkTS[i]}, {&R.avg_darkBS[i], darkBS, &ra.darkBS[i]},
              {&R.avg_sampTS[i], sampTS, &ra.sampTS[i]}, {&R.avg_sampBS[i], sampBS, &ra.sampBS[i]}};
    for (auto &v : vs) {
        avg_add(v.a, v.v);
        *v.running = AVG_shift_running_avg(v.a);
    }
}

} // namespace

// Sends each report kind to its handler. Text reports are accepted without touching the state;
// FALSE means an unknown kind. writelog governs the "s" rows written on mode and flag changes.
BOOL NEPHREC_handle(const NEPHTSI_report *r, BOOL writelog)
{
    switch (r->kind) {
    case NEPHTSI_R_COUNTS:
        process_photon_count(r->c);
        break;
    case NEPHTSI_R_DATA:
        process_data_record(r->d, writelog);
        break;
    case NEPHTSI_R_STATUS:
        process_aux_status_record(r->y, writelog);
        break;
    case NEPHTSI_R_ZERO:
        process_zero_record(r->z);
        break;
    case NEPHTSI_R_TEXT:
        break;
    default:
        return FALSE;
    }
    return TRUE;
}

namespace {

// Timer action that publishes whatever the handlers last stored, so the broadcast rate does not
// depend on how often reports arrive. The instant and running parts get the same time stamp.
void broadcast_instant(EVENTAT_params *p, EVENTAT_action *a, void *)
{
    NET_NEPH_Instant &in = R.last_instant;
    in.start_time = in.running.start_time = p->sched_time;
    CLIENT_send(MSG_NEPH_INSTANT, MSGFLAG_BROADCAST, &in, sizeof in);

    NET_COMMON_Neph_Instant ci;
    // The structure is sent as raw bytes, so it is zeroed first to keep padding from carrying
    // stack contents.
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
    CLIENT_send(MSG_COMMON_NEPH_INSTANT, MSGFLAG_BROADCAST, &ci, sizeof ci);

    // The inputs are updated from the current values before they are sent; the other order would
    // send the previous second's values.
    IO_real_input_update(&R.ai_var_defs, &g_lac);
    IO_real_input_send_instant(&R.ai_var_defs, &g_lnk.msg_lnk);
    // Counted from the current time, not the scheduled one, so a delay moves later broadcasts
    // instead of causing a burst to catch up.
    a->repeat_time = p->cur_time + 1.0;
}

// Keeps the whole text as the label, while atof stops at the semicolon: "550;TSI Neph" gives 550.
// out must hold 128 bytes, and nm may be NULL when the number is not needed.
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
    // The pointers lead to the live instant values, so an input also turns missing when a status
    // record blanks its reading.
    static const NEPHINPUT_channel channels[] = {{"U", &g_nephrec.last_instant.RH_neph},
                                                 {"Uu", &g_nephrec.last_instant.RH_inlet},
                                                 {"T", &g_nephrec.last_instant.T_neph},
                                                 {"Tu", &g_nephrec.last_instant.T_inlet},
                                                 {"P", &g_nephrec.last_instant.P_neph}};
    NEPHINPUT_define(in, out, channels, sizeof channels / sizeof *channels);
}

// Sets everything to missing so that a broadcast before the first report carries no false zeros.
void fill_instant_missing()
{
    NET_NEPH_Instant &in = R.last_instant;
    double *f = reinterpret_cast<double *>(&in.s);
    // Walks over the scatterings and photon counts as one run of doubles. This needs pc to follow
    // s directly and both to hold nothing but doubles; a member of another type or between them
    // would break it.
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

// The one list of averagers behind init, clear and delete; a new averager must be added here or it
// would be used uninitialised and never reset.
template <class F> void each_averager(F f)
{
    for (int i = 0; i < 3; i++)
        for (AVG_shifting *a : {&R.avg_bsp[i], &R.avg_bbsp[i], &R.avg_calTS[i], &R.avg_calBS[i], &R.avg_darkTS[i],
                                &R.avg_darkBS[i], &R.avg_sampTS[i], &R.avg_sampBS[i]})
            f(a);
    for (AVG_shifting *a : {&R.avg_T_inlet, &R.avg_T_neph, &R.avg_RH_neph, &R.avg_RH_inlet, &R.avg_P_neph,
                            &R.avg_alphaGR, &R.avg_alphabGR})
        f(a);
}

// Reads the averagers without changing them, so it must run before they are cleared.
void fill_avg(NET_NEPH_Avg *a, FTIME t)
{
    memset(a, 0, sizeof *a);
    a->start_time = t;
    for (int i = 0; i < 3; i++) {
        a->s.bsp[i] = AVG_shift_avg(&R.avg_bsp[i]);
        a->s.bbsp[i] = AVG_shift_avg(&R.avg_bbsp[i]);
        a->pc.calTS[i] = AVG_shift_avg(&R.avg_calTS[i]);
        a->pc.calBS[i] = AVG_shift_avg(&R.avg_calBS[i]);
        a->pc.darkTS[i] = AVG_shift_avg(&R.avg_darkTS[i]);
        a->pc.darkBS[i] = AVG_shift_avg(&R.avg_darkBS[i]);
        a->pc.sampTS[i] = AVG_shift_avg(&R.avg_sampTS[i]);
        a->pc.sampBS[i] = AVG_shift_avg(&R.avg_sampBS[i]);
    }
    a->T_inlet = AVG_shift_avg(&R.avg_T_inlet);
    a->T_neph = AVG_shift_avg(&R.avg_T_neph);
    a->RH_inlet = AVG_shift_avg(&R.avg_RH_inlet);
    a->RH_neph = AVG_shift_avg(&R.avg_RH_neph);
    a->P_neph = AVG_shift_avg(&R.avg_P_neph);
    a->alphaGR = AVG_shift_avg(&R.avg_alphaGR);
    a->alphabGR = AVG_shift_avg(&R.avg_alphabGR);
}


} // namespace

void NEPHREC_broadcast_modes()
{
    CLIENT_send(MSG_NEPH_MODES, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &R.last_modes, sizeof R.last_modes);
}

void NEPHREC_send_status(BOOL up)
{
    NET_NEPH_Status st = {up};
    CLIENT_send(MSG_NEPH_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

// Resetting the pointer makes a second stop harmless; without it the event would be deleted twice.
void NEPHREC_stop_instant()
{
    if (R.eva_broadcast_instant != NULL)
        EVENTAT_delete(R.eva_broadcast_instant);
    R.eva_broadcast_instant = NULL;
}

// Stops a running timer first, so repeated starts leave one broadcast event, with its first run
// due at once.
void NEPHREC_start_instant()
{
    NEPHREC_stop_instant();
    R.eva_broadcast_instant = EVENTAT_add(now(), broadcast_instant, NULL, 0);
}

// Must run before reports are handled. The averagers are initialised here, and the mode "9999"
// with flags 0xFFFF marks that nothing has been received yet.
void NEPHREC_init(CONF_node *local)
{
    R.eva_broadcast_instant = NULL;
    each_averager([](AVG_shifting *a) { AVG_shift_init(a); });
    fill_instant_missing();
    for (int i = 0; i < 3; i++)
        R.last_zero.bspBK[i] = R.last_zero.bbspBK[i] = R.last_zero.bspBKshift[i] = R.last_zero.bbspBKshift[i] = MVC;
    memset(&R.last_modes, 0, sizeof R.last_modes);
    UTIL_strncpynt(R.last_modes.mode, "9999", sizeof R.last_modes.mode);
    R.last_modes.flags = 0xFFFF;
    R.mode_text = R.last_modes.mode;
    R.inst_flags = R.avg_flags = R.last_flags = 0;

    double green, red;
    read_wavelength(local, 0, R.wavelength[0], "450;TSI Neph", NULL);
    read_wavelength(local, 1, R.wavelength[1], "550;TSI Neph", &green);
    read_wavelength(local, 2, R.wavelength[2], "700;TSI Neph", &red);
    struct {
        PHYSUNITS_poly *p;
        const char *path;
    } polys[] = {{&R.cal_T_neph, "cal;T_neph"}, {&R.cal_RH_neph, "cal;RH_neph"}, {&R.cal_T_inlet, "cal;T_inlet"}};
    // Without a configured polynomial, the offset 0 and slope 1 leave the reading unchanged.
    for (auto &p : polys) {
        const char *v = key(local, p.path);
        PHYSUNITS_buildpoly(p.p, v ? v : "0.0,1.0");
    }
    R.ln_GR = (green > 0 && red > 0) ? log(green / red) : MVC;
    IO_real_input_init(&R.ai_var_defs);
    if (CONF_node *var = CONF_lookup_tree(local, "var"))
        IO_real_input_build(&R.ai_var_defs, var, define_ai_var, NULL, NULL, NULL, NULL);
}

void NEPHREC_delete_avgs()
{
    each_averager([](AVG_shifting *a) { AVG_shift_delete(a); });
}

// Starts a new averaging period. The collected bits go, but those of the latest status record stay
// in last_flags; a mode bit returns with the next data record.
void NEPHREC_clear_avgs()
{
    each_averager([](AVG_shifting *a) { AVG_shift_clear(a); });
    IO_real_input_clear_avg(&R.ai_var_defs);
    R.avg_flags = 0;
    R.last_flags = R.inst_flags;
}

// The log row and both messages read the averagers, so clearing comes last. Clearing earlier would
// leave the messages without the averages just logged.
void NEPHREC_write_avg(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "a", t);
    NET_NEPH_Avg a;
    fill_avg(&a, t);
    CLIENT_send(MSG_NEPH_AVERAGE, MSGFLAG_BROADCAST, &a, sizeof a);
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
    CLIENT_send(MSG_COMMON_NEPH_AVERAGE, MSGFLAG_BROADCAST, &ca, sizeof ca);
    IO_real_input_send_avg(&R.ai_var_defs, &g_lnk.msg_lnk, t);
    NEPHREC_clear_avgs();
}

void NEPHREC_write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
}

// Frees the inputs and calibration polynomials; the averagers are released separately by
// NEPHREC_delete_avgs.
void NEPHREC_log_cleanup()
{
    IO_real_input_delete(&R.ai_var_defs);
    for (PHYSUNITS_poly *p : {&R.cal_T_neph, &R.cal_RH_neph, &R.cal_T_inlet})
        PHYSUNITS_freepoly(p);
}

namespace {

NEPHTABLE g_main;

// Rows store addresses, not values, so the table is built once and later log writes pick up the
// current state.
void build_main()
{
    NEPHREC_state &s = g_nephrec;
    NEPHTABLE *t = &g_main;
    NEPHTABLE_row(t, "F1", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, "System flags");
    NEPHTABLE_row(t, "F2", "%04X", "FFFF", LVT_WORD, &s.last_flags, "Nephelometer flags");
    NEPHTABLE_row(t, "F3", "%4s", "9999", LVT_PTR, &s.mode_text, "Nephelometer mode");
    NEPHTABLE_row(t, "Tu", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &s.avg_T_inlet,
                  "Temperature at nephelometer inlet (C)");
    NEPHTABLE_row(t, "T", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &s.avg_T_neph, "Temperature inside nephelometer (C)");
    NEPHTABLE_row(t, "Uu", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &s.avg_RH_inlet,
                  "Relative humidity (percent) at nephelometer inlet (calculated)");
    NEPHTABLE_row(t, "U", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &s.avg_RH_neph,
                  "Relative humidity (percent) inside nephelometer");
    NEPHTABLE_row(t, "P", "*@04.1f", nullptr, LVT_AVG_SHIFTING, &s.avg_P_neph, "Presure inside nephelometer (hPa)");
    NEPHTABLE_row(t, "Vl", "*@03.1f", nullptr, LVT_DOUBLE, &s.last_instant.lamp_V, "Lamp voltage");
    NEPHTABLE_row(t, "Al", "*@03.1f", nullptr, LVT_DOUBLE, &s.last_instant.lamp_I, "Lamp current");
    NEPHTABLE_row(t, "Vx", "*@04.0f", nullptr, LVT_DOUBLE, &s.last_instant.aux_in, "AUX BNC in");
    NEPHTABLE_row(t, "CrG", "*@02.03.02e", nullptr, LVT_DOUBLE, &s.last_instant.ref_green, "Green reference (Hz)",
                  s.wavelength[1]);
    struct Group {
        const char *name, *desc;
        BOOL inst;
    } groups[] = {
        {"Bs", "Aerosol total light scattering coefficient (Mm-1) ", FALSE},
        {"Bbs", "Aerosol backwards-hemispheric light scattering coefficient (Mm-1) ", FALSE},
        {"Bsw", "Aerosol total light scattering coefficient background (Mm-1) ", TRUE},
        {"Bbsw", "Aerosol backwards-hemispheric light scattering coefficient background (Mm-1) ", TRUE},
    };
    for (size_t g = 0; g < 4; g++) {
        for (int c = 0; c < 3; c++) {
            void *pd;
            // Cases 0 and 1 point to an averager, the others to a plain double. The inst flag of
            // the group must agree, because it selects the scaling function that interprets the
            // pointer.
            switch (g) {
            case 0: pd = &s.avg_bsp[c]; break;
            case 1: pd = &s.avg_bbsp[c]; break;
            case 2: pd = &s.last_zero.bspBK[c]; break;
            default: pd = &s.last_zero.bbspBK[c]; break;
            }
            // Names and descriptions are temporary strings, so NEPHTABLE_keep holds them for the
            // table. Group "Bbs" with the first colour letter gives the column BbsB.
            NEPHTABLE_row(t, NEPHTABLE_keep(t, std::string(groups[g].name) + NEPHTABLE_colours[c]), "*@04.2f",
                          "9999.99", LVT_FUNCTION, pd,
                          NEPHTABLE_keep(t, std::string(groups[g].desc) + NEPHTABLE_colour_names[c]), s.wavelength[c],
                          groups[g].inst ? NEPHTABLE_scale_scattering_inst : NEPHTABLE_scale_scattering);
        }
    }
    NEPHTABLE_end(t);
}

} // namespace

// Builds the table on the first call and returns the same rows afterwards. Adding a row later
// could move the vector's storage and leave earlier callers with a stale pointer.
const LOG_map_defn *NEPHREC_main_table()
{
    if (g_main.rows.empty())
        build_main();
    return g_main.rows.data();
}
