// The CCN counter's display: its 21 optical bins as a size distribution,
// its housekeeping page with the set and calculated supersaturation, and
// the scanning, set-point and calibration commands.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "displays.h"
#include "frame.h"
#include "generated/msg_list.h"
#include "net_ds/ccn.h"
#include "sizedist.h"
#include "util.h"

namespace {

// Fits the CCN counter into the shared size distribution code, which handles drawing, messages and
// keys through kKind and calls back here for the bins, the housekeeping page and the extra menu
// entries. CCN_init sets the fixed diameters and missing values, and the kKept table says which
// message overwrites which record. Commands start in the menu, pass a gated button and either send
// at once or open an entry dialog. What is typed there waits in sp_set or cal_cycles until the
// closing button sends it.
constexpr int kBins = 21;

typedef struct {
    DISPLAY_inst_head h;
    SIZEDIST_state d;
    NET_CCN_Avg avg;
    NET_CCN_Instant instant;
    NET_CCN_Status status;
    NET_CCN_Scanning scanning;
    NET_CCN_DMTModelResults dmtmodel;
    // The value being edited, not the counter's current one, which is scanning.last. MVC means
    // there is nothing to send.
    double sp_set;
    int cal_cycles;
} CCN_prv_data;

// Any mode other than average or running average gives the instant bins.
const double *select_bins(void *prv, int am)
{
    CCN_prv_data *pd = (CCN_prv_data *)prv;
    return am == SIZEDIST_AM_AVG ? pd->avg.dN : am == SIZEDIST_AM_RUNNING ? pd->instant.running.dN : pd->instant.dN;
}

BOOL have_comms(void *prv)
{
    return ((CCN_prv_data *)prv)->status.have_comms;
}

// A missing operand makes the result missing, so MVC never enters the subtraction as if it were a
// number.
double diff(double a, double b)
{
    return IS_MVC(a) || IS_MVC(b) ? MVC : a - b;
}

// Appends to the buffer, so the caller must have written the text before it. An unknown time adds
// nothing.
void CCN_nexttime(SFMT_buffer *bf, FTIME t)
{
    if (t == -1 || IS_MVC(t))
        return;
    char s[16];
    DISPLAY_utc_time(t, s, sizeof s);
    SFMT_printfcat(bf, "%s", s);
}

// The housekeeping fields of the instant, its running average and the
// average alike.
struct House {
    // house_of fills these by position. Two doubles swapped in only one of the two places would
    // still compile and show under the wrong label.
    double cnc, ss_setting, T1, T2, T3, T_sample, T_inlet, T_OPC, T_nafion, Q_sample, Q_sheath, P_sample, I_laser,
        V_fsm;
    int bin_number;
    BYTE stable_flag;
};

// A template, because the records are matched by their field names and not by a common type.
template <class R> House house_of(const R &r)
{
    return {r.cnc,      r.ss_setting, r.T1,       r.T2,       r.T3,      r.T_sample, r.T_inlet,    r.T_OPC,
            r.T_nafion, r.Q_sample,   r.Q_sheath, r.P_sample, r.I_laser, r.V_fsm,    r.bin_number, r.stable_flag};
}

void CCN_status_mode(void *prv, WINDOW *w, SFMT_buffer *b)
{
    CCN_prv_data *pd = (CCN_prv_data *)prv;
    int am = pd->d.am;
    House r = am == SIZEDIST_AM_AVG       ? house_of(pd->avg)
              : am == SIZEDIST_AM_RUNNING ? house_of(pd->instant.running)
                                          : house_of(pd->instant);
    // The instant mode shows the running average's deviation too; only the average mode has its
    // own.
    double stddev = am == SIZEDIST_AM_AVG ? pd->avg.dT_T3_T1_stddev : pd->instant.running.dT_T3_T1_stddev;
    SIZEDIST_title(&pd->h, "Housekeeping - %s", g_sizedist_avg_mode_names[am]);
    // Writes whatever the buffer holds, so each text must be placed by row before the next one is
    // formatted.
    auto row = [&](int n) { mvwaddstr(w, n, 1, SFMT_get_buffer(b)); };
    SFMT_altprintf(b, "N ccn (1/cc):      *~5.1f", r.cnc);
    row(2);
    // The set value follows the chosen averaging mode, while the calculated one is the latest
    // model result in every mode.
    SFMT_altprintf(b, "SS Set/Calc (%%):      *~2.3f/*~-2.3f", r.ss_setting, pd->dmtmodel.ss_calc);
    row(3);
    // Compares the last commanded set point with the measured T3 - T1: readings of 35.0 and 30.0
    // give 5.00.
    SFMT_altprintf(b, "dT Set/Calc (C):       *~2.2f/*~-2.2f", pd->scanning.last, diff(r.T3, r.T1));
    row(4);
    // The bits mark instability, so a set bit prints the "no" letter: a flag of 1 shows "Y,n" and
    // 2 shows "N,y".
    SFMT_altprintf(b, "T stable CALC/rep:     %s,%s", (r.stable_flag & 0x02) ? "N" : "Y",
                   (r.stable_flag & 0x01) ? "n" : "y");
    row(5);
    SFMT_altprintf(b, "StdDev T3-T1(C):      *~2.3f", stddev);
    row(6);
    SFMT_altprintf(b, "Bin # (N ccn):        %2d", r.bin_number);
    row(7);
    const struct {
        const char *fmt;
        double v;
    } values[] = {
        {"T Sample (C):        *~3.1f", r.T_sample}, {"T Inlet (C):         *~3.1f", r.T_inlet},
        {"T TEC1 (C):          *~3.1f", r.T1},       {"T TEC2 (C):          *~3.1f", r.T2},
        {"T TEC3 (C):          *~3.1f", r.T3},       {"T OPC (C):           *~3.1f", r.T_OPC},
        {"T Nafion (C):        *~3.1f", r.T_nafion}, {"Q Sample (ccm):      *~3.1f", r.Q_sample},
        {"Q Sheath (ccm):      *~3.1f", r.Q_sheath}, {"P Sample (hPa):     *~4.1f", r.P_sample},
        {"Laser current (mA): *~4.1f", r.I_laser},   {"First stage monitor:  *~2.2f", r.V_fsm},
    };
    int n = 8;
    for (const auto &v : values) {
        SFMT_altprintf(b, v.fmt, v.v);
        row(n++);
    }
    // The OPC is compared with T3 and the Nafion with the inlet; either difference is missing if
    // one of its readings is.
    SFMT_altprintf(b, "dT OPC/Nafion (C): *~ 4.1f/*~- 4.1f", diff(r.T_OPC, r.T3), diff(r.T_nafion, r.T_inlet));
    row(20);
    // A running calibration hides the next set point, and a time of -1 counts as none even while
    // scanning is enabled.
    if (pd->status.in_calibration) {
        SFMT_copystr(b, "RUNNING CALIBRATION");
    } else if (pd->scanning.enabled && pd->scanning.time_next != -1) {
        SFMT_altprintf(b, "Next dT SP:           *~2.2f @ ", pd->scanning.next);
        CCN_nexttime(b, pd->scanning.time_next);
    } else {
        SFMT_copystr(b, "Next dT SP:         NONE");
    }
    row(21);
}

// Also treats a display with an empty name as gone, so the dialog callbacks need only one test.
CCN_prv_data *live(const void *dlg_data)
{
    CCN_prv_data *pd = (CCN_prv_data *)DISPLAY_privatedata_by_uid(*(const DWORD *)dlg_data);
    return pd && pd->h.name[0] ? pd : NULL;
}

void CCN_button_scanning_passwd(void *prv, DWORD, const void *)
{
    CCN_prv_data *pd = (CCN_prv_data *)prv;
    // Asks for the opposite of the scanning state held when the command runs. The first field,
    // where a set point would go, is MVC.
    NET_CCN_ScanningControl c{MVC, !pd->scanning.enabled, TRUE};
    DISPLAY_inst_send(&pd->h, MSG_CCN_SET_SCANNING, &c, sizeof c);
}

// Only stores the number; nothing reaches the counter before "Apply".
void CCN_button_setpoint_set(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *, char *text,
                             CURSDIALOG_entry_action *)
{
    if (CCN_prv_data *pd = live(dlg_data))
        pd->sp_set = UTIL_atofv(text);
}

void CCN_button_applysetpoint_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                    CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    CCN_prv_data *pd = live(dlg_data);
    // Sends nothing when there is no valid number or when it equals the set point already in
    // force.
    if (!pd || IS_MVC(pd->sp_set) || pd->sp_set == pd->scanning.last)
        return;
    NET_CCN_ScanningControl c{pd->sp_set, TRUE, FALSE};
    DISPLAY_inst_send(&pd->h, MSG_CCN_SET_SCANNING, &c, sizeof c);
}

// An entry on row 1, then the action and "Cancel" side by side on row 3,
// the focus on "Cancel".
void entry_dialog(const char *title, DWORD uid, const char *label, const char *text, double min, double max,
                  const char *fmt, CURSDIALOG_entry_verify_cb set, const char *ok, CURSDIALOG_button_cb apply)
{
    CURSDIALOG_type *dlg =
        CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), title, 0, &uid, sizeof uid, NULL, NULL);
    if (!dlg)
        return;
    // The field is 10 wide, after its label.
    CURSDIALOG_add_numeric_entry(dlg, 1, 1, (int)strlen(label) + 10, label, text, 10, min, max, fmt, set);
    CURSDIALOG_add_button(dlg, 1, 3, 18, CURSDIALOG_BUTTON_SIDE, 0, ok, apply, NULL, 0, NULL);
    CURSDIALOG_widget *cancel = CURSDIALOG_add_button(dlg, 19, 3, 18, CURSDIALOG_BUTTON_SIDE, 0, "Cancel",
                                                      CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    // Starts on "Cancel", so the command needs a deliberate move to the other button.
    if (cancel)
        CURSDIALOG_force_widget_focus(dlg, cancel);
}

void CCN_button_setpoint_passwd(void *prv, DWORD uid, const void *)
{
    CCN_prv_data *pd = (CCN_prv_data *)prv;
    // Starts from the current set point, so an old edit from a cancelled dialog cannot be applied
    // by mistake.
    pd->sp_set = pd->scanning.last;
    char text[32];
    snprintf(text, sizeof text, "%.2f", pd->sp_set);
    entry_dialog("Change setpoint", uid, "Setpoint: ", text, 0.0, 99.99, "%.2f", CCN_button_setpoint_set, "Apply",
                 CCN_button_applysetpoint_close);
}

// atoi gives 0 for text without a number, and the start button refuses that.
void CCN_button_calibration_cycles_set(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *, char *text,
                                       CURSDIALOG_entry_action *)
{
    if (CCN_prv_data *pd = live(dlg_data))
        pd->cal_cycles = atoi(text);
}

void CCN_button_startcalibration_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                       CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    CCN_prv_data *pd = live(dlg_data);
    // The entry accepts 0, but a count of 0 starts nothing; the dialog simply closes.
    if (!pd || pd->cal_cycles <= 0)
        return;
    NET_CCN_StartCalibration c{pd->cal_cycles};
    DISPLAY_inst_send(&pd->h, MSG_CCN_START_CALIBRATION, &c, sizeof c);
}

void CCN_button_calibration_passwd(void *prv, DWORD uid, const void *)
{
    CCN_prv_data *pd = (CCN_prv_data *)prv;
    // The same menu entry stops a running calibration, at once and without a dialog. The state is
    // read now, so it may differ from the label shown when the menu opened.
    if (pd->status.in_calibration) {
        DISPLAY_inst_send(&pd->h, MSG_CCN_STOP_CALIBRATION, NULL, 0);
        return;
    }
    // Matches the "1" shown in the entry, so "Start" without typing runs one cycle.
    pd->cal_cycles = 1;
    entry_dialog("Start Calibration", uid, "Cycles: ", "1", 0, 999, "%.0f", CCN_button_calibration_cycles_set,
                 "Start", CCN_button_startcalibration_close);
}

int menu_extra(CURSDIALOG_type *dlg, void *prv, DWORD uid, int row)
{
    CCN_prv_data *pd = (CCN_prv_data *)prv;
    DISPLAY_inst_add_gated_button(dlg, row, '2',
                             pd->scanning.enabled ? "2 Disable setpoint scanning" : "2 Enable setpoint scanning",
                                  uid, CCN_button_scanning_passwd);
    DISPLAY_inst_add_gated_button(dlg, row + 1, '3', "3 Change dT setpoint", uid, CCN_button_setpoint_passwd);
    DISPLAY_inst_add_gated_button(dlg, row + 2, '4',
                             pd->status.in_calibration ? "4 Stop calibration scans" : "4 Start calibration scans",
                                  uid, CCN_button_calibration_passwd);
    // Tells the caller how many rows were used, so it must change together with the buttons above.
    return 3;
}

// The shared code finds this display's size distribution state through the offset of d and reaches
// the rest through the callbacks, so the order of these entries matters.
const SIZEDIST_kind kKind = {
    41,
    23,
    {kBins, 8, 1, 21, 4, 41, "*~.0f"},
    "*~5.1f",
    {3,
     {"     D", "     dN", "cum N(D)"},
     {"  (um)", "(cm^-3)", " (cm^-3)"},
     {1, 9, 20},
     {"*~4.1f", "*~5.1f", " *~5.1f"},
     2,
     16,
     kBins},
    offsetof(CCN_prv_data, d),
    select_bins,
    have_comms,
    CCN_status_mode,
    menu_extra,
};

// Serves the average and the running average, which have the same type. The bin number and the
// stability flag have no missing value and start at 0.
void missing_record(NET_CCN_Avg *a)
{
    a->start_time = -1;
    for (double &v : a->dN)
        v = MVC;
    a->cnc = a->cnc_stable = a->ss_setting = MVC;
    a->T1 = a->T2 = a->T3 = a->T_sample = a->T_inlet = a->T_OPC = a->T_nafion = MVC;
    a->Q_sample = a->Q_sheath = a->P_sample = a->I_laser = a->V_fsm = a->T_gradient = a->V_prop_valve = MVC;
    a->dT_T3_T1_stddev = MVC;
    a->bin_number = 0;
    a->stable_flag = 0;
}

BOOL CCN_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    CCN_prv_data *pd = (CCN_prv_data *)prv;
    SIZEDIST_init_state(&pd->d, kBins);
    // The counter's fixed diameters.
    double D[kBins];
    // The diameters grow evenly from 0.5 for bin 0 to about 10.02 for bin 20. The division by 21.0
    // keeps this in floating point; with integers every n / 21 would be 0.
    for (int n = 0; n < kBins; n++)
        D[n] = n / 21.0 * 10.0 + 0.5;
    SIZEDIST_values(D, kBins, pd->d.D, &pd->d.D_max, &pd->d.D_min);
    missing_record(&pd->avg);
    missing_record(&pd->instant.running);
    // The instant record has a different type from its running average, so its fields are filled
    // separately.
    NET_CCN_Instant &in = pd->instant;
    in.start_time = -1;
    for (double &v : in.dN)
        v = MVC;
    in.cnc = in.ss_setting = MVC;
    in.T1 = in.T2 = in.T3 = in.T_sample = in.T_inlet = in.T_OPC = in.T_nafion = MVC;
    in.Q_sample = in.Q_sheath = in.P_sample = in.I_laser = in.V_fsm = in.T_gradient = in.V_prop_valve = MVC;
    in.bin_number = 0;
    in.stable_flag = 0;
    // With scanning off and no times known, the housekeeping page shows "Next dT SP: NONE" until a
    // message arrives.
    pd->scanning = {MVC, -1, MVC, -1, FALSE};
    pd->dmtmodel = {-1, MVC, MVC, MVC, MVC, MVC, MVC, MVC, MVC, MVC};
    pd->status = {FALSE, FALSE};
    pd->sp_set = MVC;
    pd->cal_cycles = 1;
    // Comes after the diameters and all bins have been filled, since it works on the state in prv.
    SIZEDIST_update_bins(&kKind, prv);
    return DISPLAY_inst_init(&pd->h, mps, kKind.cols, kKind.rows);
}

void CCN_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((CCN_prv_data *)prv)->h);
}

void CCN_update(void *prv, DISPLAY_common_params *, void *)
{
    SIZEDIST_update(&kKind, prv);
}

// Each message type replaces one whole record by offset and size. The average and the instant have
// their own codes because they also carry bins; the other three are only stored.
const SIZEDIST_kept kKept[] = {
    {MSG_CCN_AVERAGE, offsetof(CCN_prv_data, avg), sizeof(NET_CCN_Avg), SIZEDIST_KEEP_AVG},
    {MSG_CCN_DMTMODELRESULTS, offsetof(CCN_prv_data, dmtmodel), sizeof(NET_CCN_DMTModelResults), SIZEDIST_KEEP},
    {MSG_CCN_INSTANT, offsetof(CCN_prv_data, instant), sizeof(NET_CCN_Instant), SIZEDIST_KEEP_INSTANT},
    {MSG_CCN_SCANNING, offsetof(CCN_prv_data, scanning), sizeof(NET_CCN_Scanning), SIZEDIST_KEEP},
    {MSG_CCN_STATUS, offsetof(CCN_prv_data, status), sizeof(NET_CCN_Status), SIZEDIST_KEEP},
};

void CCN_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    SIZEDIST_msg_proc(&kKind, prv, mp, kKept, sizeof kKept / sizeof kKept[0]);
}

// The extra commands reach the menu through kKind, so no key needs handling here.
BOOL CCN_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    return SIZEDIST_keypress(&kKind, prv, cps->uid, kp->key);
}

} // namespace

// Without a match function, the display takes its match parameters in CCN_init.
const DISPLAY_DECL DDCL_ccn = {sizeof(CCN_prv_data), CCN_init,     CCN_cleanup, CCN_update,
                               CCN_msg_proc,         CCN_keypress, NULL};
