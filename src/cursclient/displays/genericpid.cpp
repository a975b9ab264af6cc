// The software PID loop: process value and output under their channel
// names, set point, integral and derivative terms, the last tuning results
// and, while a tuning runs, its progress; the menu changes the set point and
// the gains, resets the controller and starts or stops a tuning.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "display.h"
#include "displays.h"
#include "general_util.h"
#include "frame.h"
#include "generated/msg_list.h"
#include "net_ds/genericpid.h"
#include "sfmt.h"
#include "util.h"

namespace {

// Holds the latest copy of each message from the software PID loop, one field per message type.
// GENERICPID_msg_proc replaces these copies, GENERICPID_update picks the window's size and rows
// from them, and the dialogs take their initial values from them. A command does not change the
// copies: Apply or Begin sends a message, and the screen follows when the loop reports back. Menu
// and dialogs refer to the display by uid and look it up again before acting, so a display that
// has gone leads to no message. MVC marks a value that is missing or a limit that is not set.
struct GENERICPID_prv_data {
    DISPLAY_inst_head h;
    NET_GENERICPID_Instant instant;
    NET_GENERICPID_Setpoint lastsp;
    NET_GENERICPID_Info info;
    NET_GENERICPID_TuningSatus t_status;
    NET_GENERICPID_TuningInstant t_instant;
    NET_GENERICPID_TuningResults t_results;
};

// Indexed by t_status.state, so the order must follow the state numbers. GENERICPID_update bounds
// the index with k_n_status.
const char *const g_genericpidstatuscodes[] = {
    "Not Tuning",     "Waiting baseline stablity", "Waiting high value stablity", "Priming downward sweep",
    "Priming upward sweep", "Downward sweep",       "Upward sweep",
};
const int k_n_status = sizeof g_genericpidstatuscodes / sizeof g_genericpidstatuscodes[0];

// Indexed by param_gen. The selection dialog also lists the entries in this order and stores the
// index of the chosen one, so moving an entry changes the method that is requested.
const char *const g_genericpidtuningtypes[] = {
    "Tyreus-Luyben PID", "Tyreus-Luyben PI", "Ziegler-Nichols PID", "Ziegler-Nichols PI", "Ziegler-Nichols P",
};
const int k_n_types = sizeof g_genericpidtuningtypes / sizeof g_genericpidtuningtypes[0];

// Kept for as long as the dialog is open. The uid is stored in place of a record pointer, so that
// Apply can notice that the display has gone.
struct GENERICPID_setsp_dlg_param {
    DWORD uid;
    CURSDIALOG_widget *wd_sp;
};

// The limit flags are what the "[*] Limit" buttons show. Apply goes by the flags, not by whether
// the Min and Max fields hold a number.
struct GENERICPID_setparams_dlg_param {
    DWORD uid;
    CURSDIALOG_widget *wd_p, *wd_i, *wd_d;
    CURSDIALOG_widget *wd_min_p, *wd_min_i, *wd_min_d;
    CURSDIALOG_widget *wd_max_p, *wd_max_i, *wd_max_d;
    BOOL limit_p, limit_i, limit_d;
};

struct GENERICPID_starttune_dlg_param {
    DWORD uid;
    CURSDIALOG_widget *wd_stablity_samples, *wd_stablity_stddev, *wd_start_out, *wd_output_amp, *wd_num_runs,
        *wd_num_prime;
    CURSDIALOG_widget *wd_type_select;
    // Not NULL while the method selection is open. It stops a second one from opening and lets the
    // start dialog close the selection along with itself.
    CURSDIALOG_type *dlg_type_select;
    // The chosen calculation method, an index into g_genericpidtuningtypes. It is sent with the
    // tuning request.
    DWORD param_gen;
};

// Returns NULL for an unknown uid and also for a record whose name is empty, so each caller tests
// the result before sending.
GENERICPID_prv_data *by_uid(DWORD uid)
{
    GENERICPID_prv_data *p = (GENERICPID_prv_data *)DISPLAY_privatedata_by_uid(uid);
    return p && p->h.name[0] ? p : NULL;
}

CURSDIALOG_type *dialog(const char *title, void *param, CURSDIALOG_cleanup_cb cleanup,
                        CURSDIALOG_closed_cb closed = NULL)
{
    // The length given with param is 0, while the reset confirmation gives the uid's size. The
    // callbacks get the record itself as dlg_data and write to it, so it must live as long as the
    // dialog.
    return CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), title, 0, param, 0, closed, cleanup);
}

// Frees the dialog records of the three parameter dialogs.
void GENERICPID_dlg_cleanup(void *data)
{
    free(data);
}

// A dialog with its own record T (first field the display's uid), freed
// with the dialog.
template <class T> T *open_dialog(const char *title, DWORD uid, CURSDIALOG_type **dlg,
                                  CURSDIALOG_closed_cb closed = NULL)
{
    // Zeroed memory matters: dlg_type_select must start as NULL, or the method selection would be
    // taken for open.
    T *dp = (T *)calloc(1, sizeof(T));
    if (!dp) {
        VAK_ASSERT_FAILED("dp != NULL");
        return NULL;
    }
    dp->uid = uid;
    *dlg = dialog(title, dp, GENERICPID_dlg_cleanup, closed);
    // With no dialog there is nothing to run the cleanup callback, so the record is freed here.
    // Callers get NULL and leave without a message.
    if (!*dlg) {
        free(dp);
        return NULL;
    }
    return dp;
}

// A numeric entry whose field is width wide; min > max: no limits.
CURSDIALOG_widget *entry(CURSDIALOG_type *dlg, int x, int y, int width, const char *label, const char *text,
                         double min = 1, double max = 0, const char *fmt = "%e")
{
    // The defaults 1 and 0 have min above max and so open the range to plus and minus HUGE_VAL.
    // The width passed on covers label, field and one more column: "Setpoint:" with a field of 16
    // gives 9 + 16 + 1 = 26.
    return CURSDIALOG_add_numeric_entry(dlg, x, y, (int)strlen(label) + width + 1, label, text, 31,
                                        min <= max ? min : -HUGE_VAL, min <= max ? max : HUGE_VAL, fmt, NULL);
}

CURSDIALOG_widget *entry_e(CURSDIALOG_type *dlg, int x, int y, int width, const char *label, double v,
                           double min = 1, double max = 0)
{
    char text[40];
    snprintf(text, sizeof text, "%e", v);
    return entry(dlg, x, y, width, label, text, min, max);
}

// Cancel closes without action and holds the initial focus.
void cancel(CURSDIALOG_type *dlg, int x, int y, int width)
{
    CURSDIALOG_widget *w = CURSDIALOG_add_button(dlg, x, y, width, CURSDIALOG_BUTTON_SIDE, 0, "Cancel",
                                                 CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    // Focus on Cancel means that an Enter pressed right after opening changes nothing.
    if (w)
        CURSDIALOG_force_widget_focus(dlg, w);
}

// Text that does not start with a number reads as 0, as atof defines it.
double value_of(CURSDIALOG_widget *w)
{
    char buf[64];
    return atof(CURSDIALOG_getvalue(w, buf, sizeof buf));
}

// ---- Change setpoint

void GENERICPID_setsp_button_apply_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                         CURSDIALOG_button_action *act)
{
    // Set first, so that the dialog closes also when the display has gone and the function returns
    // early.
    act->close_dialog = TRUE;
    GENERICPID_setsp_dlg_param *dp = (GENERICPID_setsp_dlg_param *)dlg_data;
    GENERICPID_prv_data *p = by_uid(dp->uid);
    if (!p)
        return;
    NET_GENERICPID_Setpoint sp;
    sp.sp = value_of(dp->wd_sp);
    DISPLAY_inst_send(&p->h, MSG_GENERICPID_SET, &sp, sizeof sp);
}

void GENERICPID_button_setsp_passwd(void *prv, DWORD uid, const void *)
{
    GENERICPID_prv_data *p = (GENERICPID_prv_data *)prv;
    CURSDIALOG_type *dlg;
    GENERICPID_setsp_dlg_param *dp = open_dialog<GENERICPID_setsp_dlg_param>("Change setpoint", uid, &dlg);
    if (!dp)
        return;
    // Starts from the last set point reported by the loop, which is MVC until a set point message
    // has arrived.
    dp->wd_sp = entry_e(dlg, 1, 1, 16, "Setpoint:", p->lastsp.sp);
    CURSDIALOG_add_button(dlg, 1, 2, 20, CURSDIALOG_BUTTON_SIDE, 0, "Apply", GENERICPID_setsp_button_apply_close,
                          NULL, 0, NULL);
    cancel(dlg, 21, 2, 20);
}


// ---- Reset

void GENERICPID_button_resetpid_passwd(void *prv, DWORD, const void *)
{
    DISPLAY_inst_send(&((GENERICPID_prv_data *)prv)->h, MSG_GENERICPID_RESET, NULL, 0);
}

// Runs when the confirmation is accepted. The gate comes after the confirmation here, whereas the
// set point, parameter and tuning entries pass the gate before their dialog opens. The message is
// sent from the gate's callback.
void GENERICPID_button_resetpid(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    DISPLAY_inst_gate(*(DWORD *)dlg_data, GENERICPID_button_resetpid_passwd, NULL, 0);
}

// Opens the confirmation, despite its name. It needs just the uid, so it passes that instead of an
// allocated record and has no cleanup callback.
void GENERICPID_button_resetpidconfirm_close(DWORD uid)
{
    CURSDIALOG_type *dlg =
        CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Confirm PID Reset", 0, &uid, sizeof uid,
                          NULL, NULL);
    if (!dlg)
        return;
    CURSDIALOG_add_button(dlg, 1, 1, 0, CURSDIALOG_BUTTON_LINE, 0, "Reset PID control", GENERICPID_button_resetpid,
                          NULL, 0, NULL);
    CURSDIALOG_widget *w = CURSDIALOG_add_button(dlg, 1, 2, 0, CURSDIALOG_BUTTON_LINE, 0, "Cancel",
                                                 CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    if (w)
        CURSDIALOG_force_widget_focus(dlg, w);
}

// ---- Change PID parameters

const char k_terms[] = {'P', 'I', 'D'};

void limit_label(char *buf, size_t sz, BOOL on, int term)
{
    // Both states give a label of the same length, "[*] Limit P" or "[ ] Limit P", so a toggle
    // leaves no old characters behind. term must be 0 to 2, the index into k_terms.
    snprintf(buf, sz, "[%c] Limit %c", on ? '*' : ' ', k_terms[term]);
}

BOOL *limit_flag(GENERICPID_setparams_dlg_param *dp, int term)
{
    return term == 0 ? &dp->limit_p : term == 1 ? &dp->limit_i : &dp->limit_d;
}

// Flips one limit flag and redraws its label. The Min and Max entries keep their text, so
// switching a limit off and on again before Apply loses nothing.
void GENERPICPID_button_setparams_dolimit(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *w, void *w_data,
                                          CURSDIALOG_button_action *act)
{
    // The button acts as a check box, so the dialog has to stay open.
    act->close_dialog = FALSE;
    GENERICPID_setparams_dlg_param *dp = (GENERICPID_setparams_dlg_param *)dlg_data;
    int term = *(int *)w_data;
    BOOL *flag = limit_flag(dp, term);
    *flag = !*flag;
    char label[32];
    limit_label(label, sizeof label, *flag, term);
    CURSDIALOG_setlabel(w, label);
}

void GENERICPID_setparams_button_apply_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                             CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    GENERICPID_setparams_dlg_param *dp = (GENERICPID_setparams_dlg_param *)dlg_data;
    GENERICPID_prv_data *p = by_uid(dp->uid);
    if (!p)
        return;
    NET_GENERICPID_ControllerParams cp;
    cp.params = {value_of(dp->wd_p), value_of(dp->wd_i), value_of(dp->wd_d)};
    // A term whose flag is off is sent with MVC for both bounds, whatever its fields contain.
    // GENERICPID_button_setparams_passwd reads that same pair as "no limit" when the dialog is
    // next opened, so the two must agree.
    cp.min.p = dp->limit_p ? value_of(dp->wd_min_p) : MVC;
    cp.max.p = dp->limit_p ? value_of(dp->wd_max_p) : MVC;
    cp.min.i = dp->limit_i ? value_of(dp->wd_min_i) : MVC;
    cp.max.i = dp->limit_i ? value_of(dp->wd_max_i) : MVC;
    cp.min.d = dp->limit_d ? value_of(dp->wd_min_d) : MVC;
    cp.max.d = dp->limit_d ? value_of(dp->wd_max_d) : MVC;
    DISPLAY_inst_send(&p->h, MSG_GENERICPID_SET_PARMS, &cp, sizeof cp);
}

void GENERICPID_button_setparams_passwd(void *prv, DWORD uid, const void *)
{
    GENERICPID_prv_data *p = (GENERICPID_prv_data *)prv;
    CURSDIALOG_type *dlg;
    GENERICPID_setparams_dlg_param *dp =
        open_dialog<GENERICPID_setparams_dlg_param>("Change PID Parameters", uid, &dlg);
    if (!dp)
        return;
    const NET_GENERICPID_ControllerParams &cp = p->info.params;
    dp->wd_p = entry_e(dlg, 1, 1, 16, "P: ", cp.params.p);
    dp->wd_i = entry_e(dlg, 1, 2, 16, "I: ", cp.params.i);
    dp->wd_d = entry_e(dlg, 1, 3, 16, "D: ", cp.params.d);
    // The bounds and the addresses of the widget slots are laid out by term number, so that one
    // loop can build the three rows and still fill the named fields that Apply reads.
    const double mins[] = {cp.min.p, cp.min.i, cp.min.d};
    const double maxs[] = {cp.max.p, cp.max.i, cp.max.d};
    CURSDIALOG_widget **wmin[] = {&dp->wd_min_p, &dp->wd_min_i, &dp->wd_min_d};
    CURSDIALOG_widget **wmax[] = {&dp->wd_max_p, &dp->wd_max_i, &dp->wd_max_d};
    for (int t = 0; t < 3; t++) {
        // A limit counts as on when either bound is set: a minimum of 0 with a maximum of MVC
        // shows "[*]", and MVC in both shows "[ ]".
        BOOL *flag = limit_flag(dp, t);
        *flag = mins[t] != MVC || maxs[t] != MVC;
        char label[32];
        limit_label(label, sizeof label, *flag, t);
        // The term number goes along as widget data, which tells the shared toggle callback which
        // flag to flip. Terms 0 to 2 land on rows 4 to 6, below the three gains.
        CURSDIALOG_add_button(dlg, 1, 4 + t, 12, CURSDIALOG_BUTTON_LINE, 0, label,
                              GENERPICPID_button_setparams_dolimit, &t, sizeof t, NULL);
        *wmin[t] = entry_e(dlg, 14, 4 + t, 12, "Min:", mins[t]);
        *wmax[t] = entry_e(dlg, 31, 4 + t, 12, "Max:", maxs[t]);
    }
    CURSDIALOG_add_button(dlg, 1, 7, 23, CURSDIALOG_BUTTON_SIDE, 0, "Apply",
                          GENERICPID_setparams_button_apply_close, NULL, 0, NULL);
    cancel(dlg, 24, 7, 23);
}

// ---- Tuning

void method_label(char *buf, size_t sz, DWORD rule)
{
    // A rule outside the table is shown as entry 0, so rule 7 would read "Tyreus-Luyben PID". The
    // longest label is 39 characters, which fits the callers' 64.
    snprintf(buf, sz, "Calculation method: %s", g_genericpidtuningtypes[rule < (DWORD)k_n_types ? rule : 0]);
}

void GENERICPID_starttune_selectmethod_close(CURSDIALOG_type *, void *dlg_data)
{
    ((GENERICPID_starttune_dlg_param *)dlg_data)->dlg_type_select = NULL;
}

// Stores the choice in the start dialog's record and rewrites the label of the button there, then
// closes just the selection. dlg_data is the same record in both dialogs.
void GENERICPID_startune_do_selectmethod(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *w_data,
                                         CURSDIALOG_button_action *act)
{
    GENERICPID_starttune_dlg_param *dp = (GENERICPID_starttune_dlg_param *)dlg_data;
    dp->param_gen = *(DWORD *)w_data;
    char label[64];
    method_label(label, sizeof label, dp->param_gen);
    CURSDIALOG_setlabel(dp->wd_type_select, label);
    act->close_dialog = TRUE;
}

void GENERICPID_starttune_button_selectmethod(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                              CURSDIALOG_button_action *act)
{
    act->close_dialog = FALSE;
    GENERICPID_starttune_dlg_param *dp = (GENERICPID_starttune_dlg_param *)dlg_data;
    // One selection at a time: a second press while it is open does nothing.
    if (dp->dlg_type_select)
        return;
    // The selection borrows the start dialog's record, so it gets no cleanup callback. With one,
    // closing the selection would free the record while the start dialog still uses it.
    CURSDIALOG_type *dlg = dialog("Calculation method", dp, NULL, GENERICPID_starttune_selectmethod_close);
    if (!dlg)
        return;
    dp->dlg_type_select = dlg;
    for (DWORD i = 0; i < (DWORD)k_n_types; i++) {
        CURSDIALOG_widget *w = CURSDIALOG_add_button(dlg, 1, 1 + (int)i, 0, CURSDIALOG_BUTTON_LINE, 0,
                                                     g_genericpidtuningtypes[i], GENERICPID_startune_do_selectmethod,
                                                     &i, sizeof i, NULL);
        // The focus starts on the method now in force, so Enter keeps it.
        if (w && i == dp->param_gen)
            CURSDIALOG_force_widget_focus(dlg, w);
    }
}

// Closed callback of the start dialog. The selection works on the same record, which is freed with
// the start dialog, so it must not stay open after it.
void GENERICPID_starttune_close(CURSDIALOG_type *, void *dlg_data)
{
    GENERICPID_starttune_dlg_param *dp = (GENERICPID_starttune_dlg_param *)dlg_data;
    if (dp->dlg_type_select)
        CURSDIALOG_close(dp->dlg_type_select);
    dp->dlg_type_select = NULL;
}

void GENERICPID_startune_button_begin_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                            CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    GENERICPID_starttune_dlg_param *dp = (GENERICPID_starttune_dlg_param *)dlg_data;
    GENERICPID_prv_data *p = by_uid(dp->uid);
    if (!p)
        return;
    char buf[64];
    NET_GENERICPID_TuningRequest r;
    // The structure is sent as raw bytes, so clearing it keeps leftover stack contents out of the
    // message.
    memset(&r, 0, sizeof r);
    // The three counts share buf; each is converted before the next call fills the buffer again.
    r.stablity_samples = (DWORD)atoi(CURSDIALOG_getvalue(dp->wd_stablity_samples, buf, sizeof buf));
    r.stablity_stddev = value_of(dp->wd_stablity_stddev);
    r.num_runs = (DWORD)atoi(CURSDIALOG_getvalue(dp->wd_num_runs, buf, sizeof buf));
    r.num_prime = (DWORD)atoi(CURSDIALOG_getvalue(dp->wd_num_prime, buf, sizeof buf));
    r.start_out = value_of(dp->wd_start_out);
    r.output_amp = value_of(dp->wd_output_amp);
    // Taken from the record, not from a widget, as the method button shows just a label.
    r.param_gen = (NET_GENERICPID_TuningParamGenType)dp->param_gen;
    DISPLAY_inst_send(&p->h, MSG_GENERICPID_TUNING_START, &r, sizeof r);
}

void GENERICPID_button_starttune_passwd(void *prv, DWORD uid, const void *)
{
    GENERICPID_prv_data *p = (GENERICPID_prv_data *)prv;
    CURSDIALOG_type *dlg;
    GENERICPID_starttune_dlg_param *dp = open_dialog<GENERICPID_starttune_dlg_param>(
        "Start tuning sequence", uid, &dlg, GENERICPID_starttune_close);
    if (!dp)
        return;
    // Must be set before method_label below, which builds the button's text from it.
    dp->param_gen = GENERICPID_TUNE_TLC_PID;
    // The present output is the starting point for the proposed values. An output of 40 proposes a
    // start output of 4.000000e+01 and an amplitude of a quarter of it, 1.000000e+01. fabs keeps
    // the amplitude positive for a negative output, as the field's lower limit demands.
    double out = p->instant.out;
    dp->wd_num_runs = entry(dlg, 1, 1, 8, "Number of runs: ", "8", 1, 9999, "%.0f");
    dp->wd_num_prime = entry(dlg, 1, 2, 8, "Number of priming cycles: ", "2", 1, 9999, "%.0f");
    dp->wd_start_out = entry_e(dlg, 1, 3, 16, "Start output: ", out);
    char text[40];
    snprintf(text, sizeof text, "%e", std::fabs(out) * 0.25);
    dp->wd_output_amp = entry(dlg, 1, 4, 16, "Output oscillation amplitude: ", text, 1e-99, 9.999e99, "%e");
    dp->wd_stablity_samples = entry(dlg, 1, 5, 8, "PV samples for stablity: ", "120", 1, 999999, "%.0f");
    snprintf(text, sizeof text, "%e", std::fabs(out) * 0.005);
    dp->wd_stablity_stddev = entry(dlg, 1, 6, 16, "PV StdDev for stablity: ", text, 1e-99, 9.999e99, "%e");
    char label[64];
    method_label(label, sizeof label, dp->param_gen);
    // Kept in the record so that the selection can change this button's label later.
    dp->wd_type_select = CURSDIALOG_add_button(dlg, 1, 7, 0, CURSDIALOG_BUTTON_LINE, 0, label,
                                               GENERICPID_starttune_button_selectmethod, NULL, 0, NULL);
    CURSDIALOG_add_button(dlg, 1, 8, 22, CURSDIALOG_BUTTON_SIDE, 0, "Begin", GENERICPID_startune_button_begin_close,
                          NULL, 0, NULL);
    cancel(dlg, 23, 8, 22);
}

// Stopping asks for no confirmation: once past the gate the message goes out with no payload.
void GENERICPID_button_stoptune_passwd(void *prv, DWORD, const void *)
{
    DISPLAY_inst_send(&((GENERICPID_prv_data *)prv)->h, MSG_GENERICPID_TUNING_STOP, NULL, 0);
}

// ---- Menu

struct MenuRef {
    DWORD uid;
    // The number shown in the menu, 2 to 5, which is also the hot key's digit and the case in
    // menu_button.
    int entry;
};

void menu_button(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    // Holds both values apart from the widget data before any other dialog is opened.
    MenuRef ref = *(MenuRef *)w_data;
    GENERICPID_prv_data *p = by_uid(ref.uid);
    if (!p)
        return;
    switch (ref.entry) {
    case 2:
        DISPLAY_inst_gate(ref.uid, GENERICPID_button_setsp_passwd, NULL, 0);
        break;
    case 3:
        // The one entry that does not go to the gate from here; its confirmation dialog does that
        // once the reset is accepted.
        GENERICPID_button_resetpidconfirm_close(ref.uid);
        break;
    case 4:
        DISPLAY_inst_gate(ref.uid, GENERICPID_button_setparams_passwd, NULL, 0);
        break;
    case 5:
        // The state is read at the moment of the press, so the action fits what the loop last
        // reported, even if the label was made earlier.
        DISPLAY_inst_gate(ref.uid, p->t_status.state != GENERICPID_NOTTUNING
                                                ? GENERICPID_button_stoptune_passwd
                                                : GENERICPID_button_starttune_passwd,
                          NULL, 0);
        break;
    }
}

void menu_extra(CURSDIALOG_type *dlg, void *prv, DWORD uid, int row)
{
    GENERICPID_prv_data *p = (GENERICPID_prv_data *)prv;
    const char *labels[] = {"2 Change setpoint", "3 Reset PID control", "4 Change PID parameters",
                            p->t_status.state != GENERICPID_NOTTUNING ? "5 Stop tuning sequence"
                                                                      : "5 Start tuning sequence"};
    // Button i takes row + i, hot key '2' + i and entry 2 + i; the last one, i = 3, is key '5' and
    // entry 5. A new label needs a larger loop bound and a case in menu_button.
    for (int i = 0; i < 4; i++) {
        MenuRef ref = {uid, 2 + i};
        CURSDIALOG_add_button(dlg, 1, row + i, 0, CURSDIALOG_BUTTON_LINE, '2' + i, labels[i], menu_button, &ref,
                              sizeof ref, NULL);
    }
}

// ---- Operations

BOOL GENERICPID_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    GENERICPID_prv_data *p = (GENERICPID_prv_data *)prv;
    p->instant.pv = p->instant.out = p->instant.i_val = p->instant.d_val = MVC;
    p->lastsp.sp = MVC;
    // Clearing comes before the MVC assignments, which it would otherwise wipe out. It also leaves
    // both channel names as empty strings until an info message arrives.
    memset(&p->info, 0, sizeof p->info);
    p->info.params.params = {MVC, MVC, MVC};
    p->info.params.min = {MVC, MVC, MVC};
    p->info.params.max = {MVC, MVC, MVC};
    // State 0 is "Not Tuning" in the status table.
    memset(&p->t_status, 0, sizeof p->t_status);
    p->t_instant.pv_stddev = MVC;
    p->t_instant.current.params = p->t_instant.current.stddev = p->t_instant.last = {MVC, MVC, MVC};
    // With all three results at MVC, GENERICPID_update shows no results part and keeps the small
    // window.
    p->t_results.params = p->t_results.stddev = {MVC, MVC, MVC};
    // 31 by 6 is also the size GENERICPID_update picks when there is neither a tuning nor a
    // result.
    return DISPLAY_inst_init(&p->h, mps, 31, 6);
}

void GENERICPID_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((GENERICPID_prv_data *)prv)->h);
}

template <class T> void keep(T *dst, const VAKMSG_proc_msg *pm)
{
    // The number of bytes comes from the destination, so each case in GENERICPID_msg_proc must
    // pair a message with the field of its own type. pds must not be NULL; the caller has tested
    // that.
    memcpy(dst, pm->pds, sizeof *dst);
}

void GENERICPID_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    GENERICPID_prv_data *p = (GENERICPID_prv_data *)prv;
    if (!DISPLAY_inst_own_message(&p->h, mp) || !mp->pm->pds || !mp->pm->msg)
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    switch (pm->msg->msg) {
    case MSG_GENERICPID_INFO:
        keep(&p->info, pm);
        // Ends both names after at most 16 characters. They are printed with "%16s", which pads
        // but does not cut, so a longer name would push the value out of its column.
        p->info.chan_pv[16] = '\0';
        p->info.chan_out[16] = '\0';
        break;
    case MSG_GENERICPID_INSTANT:
        keep(&p->instant, pm);
        break;
    case MSG_GENERICPID_SETPOINT:
        keep(&p->lastsp, pm);
        break;
    case MSG_GENERICPID_TUNING_INSTANT:
        keep(&p->t_instant, pm);
        break;
    case MSG_GENERICPID_TUNING_RESULTS:
        keep(&p->t_results, pm);
        break;
    case MSG_GENERICPID_TUNING_STATUS:
        keep(&p->t_status, pm);
        break;
    default:
        break;
    }
}

void print_row(GENERICPID_prv_data *p, int row, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // All rows share the display's buffer sbfr, so each is drawn before the next one is formatted.
    SFMT_valtprintf(&p->h.sbfr, fmt, ap);
    va_end(ap);
    // Rows carry the loop's variable names.
    GENERAL_put_text(p->h.win->win, row, 1, SFMT_get_buffer(&p->h.sbfr));
}

void print_params(GENERICPID_prv_data *p, int row, const char *head, const NET_GENERICPID_Params &v)
{
    char fmt[80];
    // The heading becomes part of a format that is interpreted a second time by print_row, so it
    // must not contain formatting characters. The headings in use are 8 characters each, which
    // lines up the columns and gives a format of 53 characters, within the 80.
    snprintf(fmt, sizeof fmt, "%s P: *~ 01.4.02e I: *~ 01.4.02e D: *~ 01.4.02e", head);
    print_row(p, row, fmt, v.p, v.i, v.d);
}

void separator(GENERICPID_prv_data *p, int row, int cols)
{
    WINS_window *w = p->h.win;
    // Follows the same rule as the frame: the focused colour applies just while the window has the
    // focus and no dialog is active, so line and border match.
    int attr = w->focused && !CURSDIALOG_active() ? FRAME_attr_focused() : FRAME_attr_normal();
    wattrset(w->win, attr);
    mvwaddch(w->win, row, 0, ACS_LTEE);
    // cols must be the window's present width. With 55 the tees stand in columns 0 and 54 and the
    // line fills 1 to 53.
    mvwhline(w->win, row, 1, ACS_HLINE, cols - 2);
    mvwaddch(w->win, row, cols - 1, ACS_RTEE);
    // Back to the normal colour, or the rows printed after the line would take on the border's.
    wattrset(w->win, FRAME_attr_normal());
}

void GENERICPID_update(void *prv, DISPLAY_common_params *, void *)
{
    GENERICPID_prv_data *p = (GENERICPID_prv_data *)prv;
    if (!p->h.win)
        return;
    const NET_GENERICPID_Params &r = p->t_results.params;
    BOOL tuning = p->t_status.state != GENERICPID_NOTTUNING;
    // Results count as present when at least one term is set, which covers methods that leave some
    // terms out. They are hidden during a tuning, whose own rows take their place.
    BOOL results = !tuning && (r.p != MVC || r.i != MVC || r.d != MVC);
    int cols = tuning || results ? 55 : 31;
    // Each height is the last text row plus two, for the row count from 0 and the bottom border:
    // tuning ends on row 9 and needs 11, results end on row 7 and need 9, the plain view ends on
    // row 4 and needs 6.
    int rows = tuning ? 11 : results ? 9 : 6;
    // The size is set before the frame is drawn, so that the border goes around the new size.
    WINS_set_size(p->h.win, cols, rows);
    DISPLAY_inst_frame(&p->h);
    print_row(p, 1, "%16s: *~ 01.4.02e", p->info.chan_pv, p->instant.pv);
    print_row(p, 2, "%16s: *~ 01.4.02e", p->info.chan_out, p->instant.out);
    print_row(p, 3, "              SP: *~ 01.4.02e", p->lastsp.sp);
    if (tuning) {
        separator(p, 4, cols);
        print_params(p, 5, "Params  ", p->t_instant.current.params);
        print_params(p, 6, "StdDev  ", p->t_instant.current.stddev);
        print_params(p, 7, "LastRun ", p->t_instant.last);
        // run counts from 0 and is shown from 1: run 2 with run_max 8 reads "3/8".
        print_row(p, 8, "Run       %4d/%-4d            PV StdDev:  *~01.4.02e", (int)p->t_status.run + 1,
                  (int)p->t_status.run_max, p->t_instant.pv_stddev);
        // A state past the table shows the last text instead of reading outside it: state 9
        // becomes index 6, "Upward sweep".
        DWORD st = p->t_status.state < (DWORD)k_n_status ? p->t_status.state : (DWORD)k_n_status - 1;
        print_row(p, 9, "Status:      %s", g_genericpidstatuscodes[st]);
        // During a tuning the separator has taken row 4, so the integral and derivative row below
        // is left out.
        return;
    }
    print_row(p, 4, "I: *~ 01.4.02e D: *~ 01.4.02e", p->instant.i_val, p->instant.d_val);
    if (results) {
        separator(p, 5, cols);
        print_params(p, 6, "Params  ", p->t_results.params);
        print_params(p, 7, "StdDev  ", p->t_results.stddev);
    }
}

BOOL GENERICPID_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    return DISPLAY_inst_keypress(&((GENERICPID_prv_data *)prv)->h, cps->uid, kp->key, NULL, 0, menu_extra);
}

} // namespace

// Filled by position, so the order of the callbacks matters. The size must be that of
// GENERICPID_prv_data, the type each callback casts its private pointer to.
const DISPLAY_DECL DDCL_genericpid = {sizeof(GENERICPID_prv_data), GENERICPID_init, GENERICPID_cleanup,
                                      GENERICPID_update,           GENERICPID_msg_proc, GENERICPID_keypress,
                                      NULL};
