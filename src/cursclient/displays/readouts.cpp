// The read-only weather and hygrometer readouts: the dew-point hygrometer,
// the METAR reader, the present-weather sensor and the three-level weather
// station. One shape, told once; each kind gives its payloads and rows.
#include <cstring>

#include "displays.h"
#include "envdisp.h"
#include "frame.h"
#include "general_util.h"
#include "generated/msg_list.h"
#include "net_ds/hygrometer.h"
#include "net_ds/metar.h"
#include "net_ds/pwd22.h"
#include "net_ds/zeno.h"
#include "netpack.h"

namespace
{

// Readout works on this and the three structs below by member name: each needs a head called h and
// a status with a have_comms field.
struct HYGROMETER_prv_data {
    DISPLAY_inst_head h;
    NET_HYGROMETER_Instant instant;
    NET_HYGROMETER_Avg avg;
    NET_HYGROMETER_Status status;
};

struct METAR_prv_data {
    DISPLAY_inst_head h;
    NET_METAR_Report report;
    NET_METAR_Status status;
};

struct PWD22_prv_data {
    DISPLAY_inst_head h;
    NET_PWD22_Report report;
    NET_PWD22_Status status;
};

struct ZENO_prv_data {
    DISPLAY_inst_head h;
    NET_ZENO_Report report;
    NET_ZENO_Status status;
};

// Formats one line into the head's shared buffer and draws it at column 1. Three values are passed
// on each call, so a format with one or two fields simply leaves the MVC defaults unread. The next
// call reuses the buffer, which is why the text is drawn at once.
void put(DISPLAY_inst_head *h, int row, const char *fmt, double a, double b = MVC, double c = MVC)
{
    SFMT_altprintf(&h->sbfr, fmt, a, b, c);
    mvwaddstr(h->win->win, row, 1, SFMT_get_buffer(&h->sbfr));
}

// ---- Each kind: initial values, payload slots, rows and status text.

void initial(HYGROMETER_prv_data *pd)
{
    // The type is named by a string, which the compiler cannot check against the struct; the two
    // must be changed together.
    NETPACK_fill_mvc(&pd->instant, "NET_HYGROMETER_Instant", sizeof pd->instant);
    NETPACK_fill_mvc(&pd->avg, "NET_HYGROMETER_Avg", sizeof pd->avg);
    // Set after the fills, so that -1 stands whatever they wrote there.
    pd->instant.start_time = pd->avg.start_time = -1;
    // Zero means no comms, no alarm and no ABC cycle, so the display opens with the comms warning.
    memset(&pd->status, 0, sizeof pd->status);
}

// The unnamed pointer only selects the overload for this kind. The table ties each message to the
// member it overwrites, and n receives the number of entries, here 3.
const DISPLAY_payload_slot *slots(const HYGROMETER_prv_data *, size_t *n)
{
    static const DISPLAY_payload_slot s[] = {DISPLAY_SLOT(MSG_HYGROMETER_INSTANT, HYGROMETER_prv_data, instant),
                                             DISPLAY_SLOT(MSG_HYGROMETER_AVERAGE, HYGROMETER_prv_data, avg),
                                             DISPLAY_SLOT(MSG_HYGROMETER_STATUS, HYGROMETER_prv_data, status)};
    *n = sizeof s / sizeof s[0];
    return s;
}

// Draws the values and returns the text for the status row, which Readout::update places. An empty
// string means nothing to say; NULL is not allowed, since the caller reads the first character.
const char *rows(HYGROMETER_prv_data *pd)
{
    DISPLAY_inst_head *h = &pd->h;
    const NET_HYGROMETER_Instant &in = pd->instant;
    mvwaddstr(h->win->win, 1, 1, "         Instant  Average");
    // Both columns are taken from the instant payload, so a single message refreshes the pair.
    put(h, 2, "T (C):   *~2.1f     *~2.1f", in.T, in.T_avg);
    put(h, 3, "Td (C):  *~2.1f     *~2.1f", in.Td, in.Td_avg);
    put(h, 4, "RH (%%): *~2.1f     *~2.1f", in.rh, in.rh_avg);
    // An alarm hides the ABC cycle text when both are set.
    return pd->status.alarm ? "ALARM" : pd->status.abc_cycle ? "ABC cycle in progress" : "";
}

void initial(METAR_prv_data *pd)
{
    NETPACK_fill_mvc(&pd->report, "NET_METAR_Report", sizeof pd->report);
    pd->report.start_time = -1;
    pd->status.have_comms = FALSE;
}

const DISPLAY_payload_slot *slots(const METAR_prv_data *, size_t *n)
{
    static const DISPLAY_payload_slot s[] = {DISPLAY_SLOT(MSG_METAR_REPORT, METAR_prv_data, report),
                                             DISPLAY_SLOT(MSG_METAR_STATUS, METAR_prv_data, status)};
    *n = sizeof s / sizeof s[0];
    return s;
}

const char *rows(METAR_prv_data *pd)
{
    DISPLAY_inst_head *h = &pd->h;
    const NET_METAR_Report &r = pd->report;
    put(h, 1, "Wind speed (m/s):         *~4.2f", r.WS);
    put(h, 2, "Wind direction (degrees): *~4.0f", r.WD);
    put(h, 3, "Temperature (C):          *~4.0f", r.T);
    put(h, 4, "Dewpoint (C):             *~4.0f", r.TD);
    put(h, 5, "Pressure (hPa):           *~4.2f", r.P);
    // This kind has no status text, so with comms up its status row stays as the frame left it.
    return "";
}

void initial(PWD22_prv_data *pd)
{
    NETPACK_fill_mvc(&pd->report, "NET_PWD22_Report", sizeof pd->report);
    pd->report.start_time = -1;
    // The codes start at -1, and rows hands that to PWD22_code_text until a report arrives.
    pd->report.pwc_instant = pd->report.pwc_15min = pd->report.pwc_1hour = -1;
    // The whole field is zeroed first and then given three blanks, so the code prints as spaces
    // before the first report.
    memset(pd->report.nws_code, 0, sizeof pd->report.nws_code);
    memcpy(pd->report.nws_code, "   ", 3);
    pd->report.vis_alarm = pd->report.hw_alarm = 0;
    pd->status.have_comms = FALSE;
}

const DISPLAY_payload_slot *slots(const PWD22_prv_data *, size_t *n)
{
    static const DISPLAY_payload_slot s[] = {DISPLAY_SLOT(MSG_PWD22_REPORT, PWD22_prv_data, report),
                                             DISPLAY_SLOT(MSG_PWD22_STATUS, PWD22_prv_data, status)};
    *n = sizeof s / sizeof s[0];
    return s;
}

const char *rows(PWD22_prv_data *pd)
{
    DISPLAY_inst_head *h = &pd->h;
    WINDOW *w = h->win->win;
    const NET_PWD22_Report &r = pd->report;
    // Keeps the text off the right-hand border: starting at column 1, a window 45 wide has room
    // for 43 characters.
    const int cols = getmaxx(w) - 2;
    mvwaddnstr(w, 1, 1, ("PWC Instant:      " + PWD22_code_text(r.pwc_instant)).c_str(), cols);
    mvwaddnstr(w, 2, 1, ("PWC Last 15 mins: " + PWD22_code_text(r.pwc_15min)).c_str(), cols);
    mvwaddnstr(w, 3, 1, ("PWC Last 1 hour:  " + PWD22_code_text(r.pwc_1hour)).c_str(), cols);
    // The payload's code may fill its field without a terminator, so it is copied into an array
    // one longer and ended there. GENERAL_printable then runs on the copy, leaving the stored
    // report as received.
    char code[sizeof r.nws_code + 1];
    memcpy(code, r.nws_code, sizeof r.nws_code);
    code[sizeof r.nws_code] = '\0';
    GENERAL_printable(code);
    mvwprintw(w, 4, 1, "NWS Code:                 %3s", code);
    put(h, 5, "Visibility 1 min (m):   *~5.0f", r.vis_1min);
    put(h, 6, "Visibility 10 min (m):  *~5.0f", r.vis_10min);
    put(h, 7, "Water intensity (mm/h):    *~2.2f", r.water_intensity);
    put(h, 8, "Cum water (mm):            *~2.2f", r.cum_water);
    put(h, 9, "Cum snow (mm):            *~3.0f", r.cum_snow);
    // Static because the pointer is returned to update after this function ends. Each call
    // rewrites it, so the text has to be drawn before the next one.
    static char alarms[48];
    alarms[0] = '\0';
    // With the visibility alarm at 1 and the hardware alarm at 0 this gives "Alarms: vis: 1 hw:
    // 0"; with both zero the string stays empty.
    if (r.vis_alarm || r.hw_alarm)
        snprintf(alarms, sizeof alarms, "Alarms: vis: %01hhd hw: %01hhd", (signed char)r.vis_alarm,
                 (signed char)r.hw_alarm);
    return alarms;
}

void initial(ZENO_prv_data *pd)
{
    NETPACK_fill_mvc(&pd->report, "NET_ZENO_Report", sizeof pd->report);
    pd->report.gps_time = pd->report.zeno_start_time = pd->report.start_time = -1;
    pd->report.flags = 0;
    pd->status.have_comms = FALSE;
}

const DISPLAY_payload_slot *slots(const ZENO_prv_data *, size_t *n)
{
    static const DISPLAY_payload_slot s[] = {DISPLAY_SLOT(MSG_ZENO_REPORT, ZENO_prv_data, report),
                                             DISPLAY_SLOT(MSG_ZENO_STATUS, ZENO_prv_data, status)};
    *n = sizeof s / sizeof s[0];
    return s;
}

// Wind and RTD rows pass three heights each. Rows with one or two readings pass fewer values and
// leave the remaining arguments at their default.
const char *rows(ZENO_prv_data *pd)
{
    DISPLAY_inst_head *h = &pd->h;
    const NET_ZENO_Report &r = pd->report;
    mvwaddstr(h->win->win, 1, 1, "                          2m    10m   20m");
    put(h, 2, "Wind Speed (m/s):          *~2.1f   *~2.1f   *~2.1f", r.ws2m, r.ws10m, r.ws20m);
    put(h, 3, "Wind Direction (degrees): *~3.0f  *~3.0f  *~3.0f", r.wd2m, r.wd10m, r.wd20m);
    put(h, 4, "Wind Gust (m/s):           *~2.1f   *~2.1f   *~2.1f", r.wgust2m, r.wgust10m, r.wgust20m);
    put(h, 5, "Std. Wind Dir:            *~3.0f  *~3.0f  *~3.0f", r.stddir2m, r.stddir10m, r.stddir20m);
    put(h, 6, "RTD Temperature (C):      *~3.1f *~3.1f *~3.1f", r.rtd2m, r.rtd10m, r.rtd20m);
    put(h, 7, "TSL/Vaisala Temp (C):     *~3.1f *~3.1f", r.tsl_t, r.va_t);
    put(h, 8, "TSL Dewpoint (C):         *~3.1f", r.tsl_td);
    put(h, 9, "Vaisala RH (%%):           *~3.0f", r.va_rh);
    put(h, 10, "Pressure (hPa):          *~4.1f *~4.1f", r.p1, r.p2);
    put(h, 11, "Accum Precip (mm):        *~3.2f *~3.2f", r.wi1, r.wi2);
    put(h, 12, "Battery voltage:           *~2.1f", r.v);
    put(h, 13, "Internal temperature (C): *~3.1f", r.t_internal);
    put(h, 14, "Time offset (seconds):    *~3.1f", r.time_offset);
    // Static for the same reason as the PWD22 alarm text. A value of 0x1A gives "Flags: 001A", and
    // even eight hex digits with the terminator come to exactly 16 bytes.
    static char flags[16];
    flags[0] = '\0';
    if (r.flags)
        snprintf(flags, sizeof flags, "Flags: %04X", (unsigned)r.flags);
    return flags;
}

// ---- The shared shape.

template <class P, int Cols, int Rows, int StatusRow> struct Readout {
    // P picks the initial, slots and rows overloads at compile time, so a new kind needs its
    // struct, those three functions and one instantiation. The payloads are filled before the
    // window is made, so whatever is drawn first has defined values.
    static BOOL init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
    {
        initial((P *)prv);
        return DISPLAY_inst_init(&((P *)prv)->h, mps, Cols, Rows);
    }
    static void cleanup(void *prv) { DISPLAY_inst_cleanup(&((P *)prv)->h); }
    static void update(void *prv, DISPLAY_common_params *, void *)
    {
        P *pd = (P *)prv;
        if (!pd->h.win || !pd->h.win->win)
            return;
        DISPLAY_inst_frame(&pd->h);
        // The rows are drawn whether or not there are comms, so the last values stay visible. The
        // comms warning takes the status row in preference to the kind's own text.
        const char *status = rows(pd);
        if (!pd->status.have_comms)
            DISPLAY_inst_nocomms(&pd->h, StatusRow);
        else if (status[0])
            mvwaddstr(pd->h.win->win, StatusRow, 1, status);
    }
    static void msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
    {
        P *pd = (P *)prv;
        size_t n = 0;
        // Payloads are stored whole and nothing is computed from them here; formatting waits for
        // the next update.
        const DISPLAY_payload_slot *s = slots(pd, &n);
        if (DISPLAY_inst_own_message(&pd->h, mp))
            DISPLAY_inst_copy_payload(pd, mp->pm, s, n);
    }
    static BOOL keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
    {
        return DISPLAY_inst_keypress(&((P *)prv)->h, cps->uid, kp->key, NULL, 0);
    }
    static constexpr DISPLAY_DECL decl = {sizeof(P), init, cleanup, update, msg_proc, keypress, NULL};
};

} // namespace

// The arguments are columns, rows and status row. The status row is the line after the kind's last
// value and two less than the row count, here 5 of 7, which leaves the bottom border free. A kind
// that gains a line needs both numbers raised.
const DISPLAY_DECL DDCL_hygrometer = Readout<HYGROMETER_prv_data, 27, 7, 5>::decl;
const DISPLAY_DECL DDCL_metar = Readout<METAR_prv_data, 35, 8, 6>::decl;
const DISPLAY_DECL DDCL_pwd22 = Readout<PWD22_prv_data, 45, 12, 10>::decl;
const DISPLAY_DECL DDCL_zeno = Readout<ZENO_prv_data, 70, 17, 15>::decl;
