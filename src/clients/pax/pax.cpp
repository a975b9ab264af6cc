// Acquisition client of the photoacoustic extinctiometer: the instrument
// streams report lines on its own; optical values are averaged in measure
// mode only, housekeeping values in every mode, and the zero results are
// taken when a zero mode ends.
#include <cstring>

#include "avg.h"
#include "client.h"
#include "msg_list.h"
#include "pax_report.h"
#include "util.h"

namespace {

AVG_shifting g_avg[PAX_N_VALUES]; // in the payload's order
PAX_zero_state g_zero;
// g_avg_flags gathers the mode flags of the current interval; g_last_flags joins them with
// g_inst_flags and is what the F2 row shows.
WORD g_avg_flags, g_inst_flags, g_last_flags;
char g_wavelength[128] = "870;PAX";

constexpr double kReadTimeout = 20.0;
constexpr size_t kLineSize = 1024;

// Indices into g_avg, in exactly the order of PAX_values. The first four are the optical values
// that PAX_N_OPTICAL sets apart, and I_SCAT is 23, the last of 24. A value added here needs its
// place there too.
enum { BA, BA_NOISE, BA_PHASE, BS, P, P_INLET, P_VACUUM, T_SAMPLE, T_LASER, V33, V5, V12, VM5, VP5, A_LASER,
       A_PHOTODIODE, P_LASER, LASER_PHASE, MIC_PRESSURE, Q_FACTOR, RH, FREQUENCY, I_MIC, I_SCAT };

// The index i ties a log row to its averager, so the rows themselves may stand in another order
// than the payload.
#define AVG(name, fmt, i, desc) {name, fmt, nullptr, LVT_AVG_SHIFTING, &g_avg[i], nullptr, nullptr, nullptr, desc}
#define AVG_WL(name, fmt, i, desc) \
    {name, fmt, nullptr, LVT_AVG_SHIFTING, &g_avg[i], nullptr, g_wavelength, LOG_wavelength_header, desc}
// v is the name of a member of g_zero, so the row follows the latest zero in place.
#define ZERO(name, v, desc) {name, "*@04.2f", nullptr, LVT_DOUBLE, &g_zero.v, nullptr, g_wavelength, \
                             LOG_wavelength_header, desc}

const LOG_map_defn g_lmd[] = {
    AVG_WL("BaQ", "*@04.2f", BA, "Aerosol light absorption coefficient (Mm-1)"),
    AVG_WL("BaQg", "*@04.2f", BA_NOISE, "Aerosol light absorption coefficient noise estimate (Mm-1)"),
    AVG_WL("ZBaQPhase", "*@03.3f", BA_PHASE, "Phase angle of the absorption measurement to the signal (degrees)"),
    AVG_WL("BsQ", "*@04.2f", BS, "Aerosol light scattering coefficient (Mm-1)"),
    AVG("P1", "*04.1f", P, "Sample pressure (hPa)"),
    AVG("Pu", "*04.1f", P_INLET, "Inlet pressure (hPa)"),
    AVG("P2", "*04.1f", P_VACUUM, "Pump vacuum pressure (hPa)"),
    AVG("T1", "*02.2f", T_SAMPLE, "Sample temperature (C)"),
    AVG("T2", "*02.2f", T_LASER, "Laser temperature (C)"),
    AVG("U", "*03.3f", RH, "Sample RH (percent)"),
    AVG("C", "*06.2f", FREQUENCY, "Resonant frequency (Hz)"),
    AVG("V1", "*02.3f", V33, "Measured 3.3V supply"),
    AVG("V2", "*02.3f", V5, "Measured 5V supply"),
    AVG("V3", "*02.3f", V12, "Measured 12V supply"),
    AVG("V4", "*02.3f", VM5, "Measured analog negative voltage, nominal -5V"),
    AVG("V5", "*02.3f", VP5, "Measured analog positive voltage, nominal 5.7V"),
    AVG("A1", "*02.4f", A_LASER, "Laser current (A)"),
    AVG("A2", "*02.4f", A_PHOTODIODE, "Photodiode current (A)"),
    AVG("VA", "*02.4f", P_LASER, "Laser power (watts)"),
    AVG("ZLaserPhase", "*03.3f", LASER_PHASE, "Laser phase relative to microphone (degrees)"),
    AVG("ZMicPressure", "*03.3f", MIC_PRESSURE, "Microphone pressure at resonant frequency (dB)"),
    AVG("ZQ", "*03.4f", Q_FACTOR, "Resonator Q factor"),
    AVG_WL("ZIMicQ", "*@02.7f", I_MIC, "Microphone raw intensity"),
    AVG_WL("ZIScatQ", "*@02.7f", I_SCAT, "Scattering raw intensity"),
    {"F2", "%04X", "FFFF", LVT_WORD, &g_last_flags, nullptr, nullptr, nullptr, "Instrument flags"},
    {"F1", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, nullptr, nullptr, nullptr, "System flags"},
    ZERO("BazQ", ba, "Absorption during zero (Mm-1)"),
    ZERO("ZBazQPhase", baPhase, "Absorption during zero phase angle (degrees)"),
    ZERO("BszQ", bs, "Scattering during zero (Mm-1)"),
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// "a" is written per averaging interval, "c" when a zero mode ends.
CLIENT_record g_records[] = {
    {"a", "F1;F2;BsQ;BaQ;BaQg;ZBaQPhase;Pu;P1;P2;T1;T2;U;C;A1;A2;V1;V2;V3;V4;V5;ZLaserPhase;ZMicPressure;ZQ;ZIMicQ;"
          "ZIScatQ",
     nullptr},
    {"c", "BszQ;BazQ;ZBazQPhase", nullptr},
    {nullptr, nullptr, nullptr},
};

void send_status(BOOL up)
{
    NET_PAX_Status st = {up};
    CLIENT_send(MSG_PAX_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

// Handles one line from the stream, both at the start of comms and afterwards. A line that doesn't
// parse changes nothing and gives FALSE.
BOOL process_report(const char *line)
{
    PAX_report r;
    if (!PAX_parse(line, &r))
        return FALSE;
    const FTIME now = UTIL_ftime();
    // Raised for the report whether or not averaging is on, so an interval that touched a zero or
    // flush is marked even if most of it was measurement.
    g_avg_flags |= PAX_mode_flag(r.mode);
    g_last_flags = g_inst_flags | g_avg_flags;
    const BOOL measuring = r.mode == 0;
    // In measure mode the loop starts at 0; in the others it starts at 4, which leaves the optical
    // averages untouched and adds the 20 housekeeping values.
    if (LOG_avg_averaging(&g_lac))
        for (int i = measuring ? 0 : PAX_N_OPTICAL; i < PAX_N_VALUES; i++)
            AVG_shift_add(&g_avg[i], r.in.*PAX_values[i]);
    NET_PAX_Zero z;
    // Called for every parsed report, because it detects the end of a zero by comparing successive
    // modes. It also updates g_zero, so the "c" record below already shows the new results.
    if (PAX_zero_check(&g_zero, r, now, &z)) {
        CLIENT_send(MSG_PAX_ZERO, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &z, sizeof z);
        LOG_write(&g_logfile, &g_lnk, "c", now);
    }
    NET_PAX_Instant in;
    memset(&in, 0, sizeof in);
    in.start_time = in.in.start_time = in.ra.start_time = now;
    in.mode = r.mode;
    // The countdown is relative to the report: 30 s received at t = 1000 gives 1030.
    in.next_mode = now + r.countdown;
    for (int i = 0; i < PAX_N_VALUES; i++) {
        // Outside measure mode the optical fields go out as missing, the running averages too,
        // although g_avg still holds values from the last measurement.
        const BOOL kept = measuring || i >= PAX_N_OPTICAL;
        in.in.*PAX_values[i] = kept ? r.in.*PAX_values[i] : MVC;
        in.ra.*PAX_values[i] = kept ? AVG_shift_running_avg(&g_avg[i]) : MVC;
    }
    in.in.flags = in.ra.flags = g_inst_flags;
    CLIENT_send(MSG_PAX_INSTANT, MSGFLAG_BROADCAST, &in, sizeof in);
    return TRUE;
}

BOOL instrument_work()
{
    // Both line-end characters are passed on, and complete lines come back through process_report.
    return CLIENT_line_work_sized(kReadTimeout, "\n\r", kLineSize, process_report);
}

void pre_init(CONF_node *, CONF_node *, const char *)
{
    for (AVG_shifting &a : g_avg)
        AVG_shift_init(&a);
    // Resets the last mode to -1, so the first report can't be taken for the end of a zero, and
    // the zero values to missing, so the first zero has no shift.
    g_zero = PAX_zero_state();
    g_avg_flags = g_inst_flags = g_last_flags = 0;
}

void drop_comms()
{
    send_status(FALSE);
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    drop_comms();
}

// No command is sent: the instrument talks on its own, so comms count as up once one line has
// arrived and parsed. That line is processed like any other, so its values are averaged and
// broadcast before the status goes out.
BOOL start_comms()
{
    char line[kLineSize];
    if (!CLIENT_flush(0.25, -1) || !CLIENT_read_line(kReadTimeout, -1, line, sizeof line))
        return FALSE;
    // Reset before the first report, so that failures from an earlier connection don't count
    // against this one.
    g_bad_reports = 0;
    if (!process_report(line))
        return FALSE;
    send_status(TRUE);
    return TRUE;
}

void clear_avgs()
{
    for (AVG_shifting &a : g_avg)
        AVG_shift_clear(&a);
    g_avg_flags = 0;
    // The mode flags belong to the finished interval; what remains is the instrument's own flags.
    g_last_flags = g_inst_flags;
}

void write_avg(LOG_file *f, FTIME t)
{
    // The record and the message both read the averages and flags in place, so clear_avgs must
    // come last.
    LOG_write(f, &g_lnk, "a", t);
    NET_PAX_Reading r;
    memset(&r, 0, sizeof r);
    r.start_time = t;
    // An interval spent entirely outside measure mode has no optical samples, while its
    // housekeeping averages are still filled.
    for (int i = 0; i < PAX_N_VALUES; i++)
        r.*PAX_values[i] = AVG_shift_avg(&g_avg[i]);
    r.flags = g_last_flags;
    CLIENT_send(MSG_PAX_AVERAGE, MSGFLAG_BROADCAST, &r, sizeof r);
    clear_avgs();
}

// No monitor record is defined for this client.
void write_monitor(LOG_file *, FTIME) {}

void message_proc(VAKMSG_proc_msg *, void *) {}

void instrument_cleanup()
{
    for (AVG_shifting &a : g_avg)
        AVG_shift_delete(&a);
}

// Static storage starts as zeros, so fields that main doesn't assign stay zero or null.
CLIENT_def g_def;

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "pax";
    g_def.revision = "!fil;vak2;revision,$Revision: 3836 $ Aug 21 2014 14:24:08";
    g_def.lmd = g_lmd;
    g_def.records = g_records;
    g_def.pre_init = pre_init;
    g_def.post_init = post_init;
    g_def.start_comms = start_comms;
    g_def.instrument_work = instrument_work;
    g_def.drop_comms = drop_comms;
    g_def.message_proc = message_proc;
    g_def.write_monitor = write_monitor;
    g_def.write_avg = write_avg;
    g_def.clear_avgs = clear_avgs;
    g_def.instrument_cleanup = instrument_cleanup;
    return CLIENT_main(argc, argv, &g_def);
}
