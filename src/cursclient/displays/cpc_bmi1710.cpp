// The BMI 1710 particle counter: one reading set at a time, chosen by the
// mode key or the menu.
#include <cstring>

#include "cpc.h"
#include "cpc_kinds.h"
#include "generated/msg_list.h"

namespace {

#define AT(f) offsetof(NET_CPC_BMI1710_Reading, f)
#define V(row, col, fmt, f) {row, col, fmt, CPC_DBL, AT(f), 0}
#define L(row, col, text) {row, col, text, CPC_TEXT, 0, 0}
const CPC_row rows[] = {
    L(1, 1, "Concentration (cm-3):"), V(1, 22, "*~5.1f", N),     L(1, 33, "StdDev (cm-3):"), V(1, 48, "*~4.2f", Ng),
    L(2, 1, "T Inlet (C):"),          V(2, 22, "*~5.1f", Tu),
    L(3, 1, "T Saturator Top (C):"),  V(3, 22, "*~5.1f", T2),    L(3, 33, "Power (%):"),     V(3, 48, "*~4.2f", PCT2),
    L(4, 1, "T Saturator Bot (C):"),  V(4, 22, "*~5.1f", T3),    L(4, 33, "Power (%):"),     V(4, 48, "*~4.2f", PCT3),
    L(5, 1, "T Condenser (C):"),      V(5, 22, "*~5.1f", T1),    L(5, 33, "Power (%):"),     V(5, 48, "*~4.2f", PCT1),
    L(6, 1, "T Optics (C):"),         V(6, 22, "*~5.1f", T4),    L(6, 33, "Power (%):"),     V(6, 48, "*~4.2f", PCT4),
    L(7, 1, "Q Saturator (lpm):"),    V(7, 22, "*~5.3f", Q2),    L(7, 33, "Pump (%):"),      V(7, 48, "*~4.2f", PCT5),
    L(8, 1, "Q Sample (lpm):"),       V(8, 22, "*~5.3f", Q1),    L(8, 33, "Flags:"),
    {8, 48, "%04X", CPC_WORD, AT(flags), 0},
};
#undef L
#undef V
#undef AT

int status(const void *prv, CPC_mark *out)
{
    return CPC_status_nocomms_flags(((const CPC_BMI1710_prv_data *)prv)->status.have_comms, NULL, 9, out);
}

const void *reading(const void *prv)
{
    const CPC_BMI1710_prv_data *d = (const CPC_BMI1710_prv_data *)prv;
    switch (d->display_mode) {
    case 1:
        return &d->instant.ra;
    case 2:
        return &d->avg;
    default:
        return &d->instant.in;
    }
}

void missing_reading(NET_CPC_BMI1710_Reading *r)
{
    memset(r, 0, sizeof *r);
    CPC_set_missing(&r->N, &r->flags);
    r->start_time = -1;
}

void initial(void *p)
{
    CPC_BMI1710_prv_data *d = (CPC_BMI1710_prv_data *)p;
    missing_reading(&d->avg);
    memset(&d->instant, 0, sizeof d->instant);
    missing_reading(&d->instant.in);
    missing_reading(&d->instant.ra);
    memset(&d->status, 0, sizeof d->status);
    d->display_mode = 0;
}

void menu(CURSDIALOG_type *dlg, void *prv, DWORD uid, int row)
{
    CURSDIALOG_add_button(dlg, 1, row, 0, CURSDIALOG_BUTTON_LINE, 'D',
                          CPC_mode_label(((CPC_BMI1710_prv_data *)prv)->display_mode),
                          CPC_BMI1710_button_displaymode_close, &uid, sizeof uid, NULL);
}

} // namespace

// The button keeps the uid, so that a display gone while its menu was open
// is left alone.
void CPC_BMI1710_button_displaymode_close(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data,
                                          CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    CPC_mode_advance(*(const DWORD *)w_data, offsetof(CPC_BMI1710_prv_data, display_mode));
}

const CPC_kind CPC_BMI1710_kind = {56, 11,
                                   CPC_KIND_RECORDS(CPC_BMI1710_prv_data, NET_CPC_BMI1710_Reading,
                                                    NET_CPC_BMI1710_Instant, NET_CPC_BMI1710_Status, MSG_CPC_BMI1710),
                                   initial, rows, sizeof rows / sizeof rows[0], status, reading,
                                   offsetof(CPC_BMI1710_prv_data, display_mode), menu};

CPC_DISPLAY(CPC_BMI1710_, CPC_BMI1710_prv_data, CPC_BMI1710_kind, DDCL_cpc_bmi1710)
