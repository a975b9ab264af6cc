// The UPS display: the last status page the client read, with "NO COMMS"
// while the client has none and "NOT READY" when the UPS says so.
#include <cstring>
#include <initializer_list>

#include "displays.h"
#include "frame.h"
#include "general_util.h"
#include "msg_list.h"
#include "net_ds/bestups.h"

namespace {

// Draws one UPS as a fixed table of labels and values with a notice line below. BESTUPS_init fills
// the records with missing values, BESTUPS_msg_proc replaces them whole as messages arrive, and
// BESTUPS_update only reads them, so the last values stay visible when communication is lost.
constexpr int k_cols = 27;
constexpr int k_rows = 13;
// Labels get the 17 columns before this one. In a window 27 wide the values then have 27 - 1 - 18
// = 8 characters up to the border.
constexpr int k_value_col = 18;

struct BESTUPS_prv_data {
    DISPLAY_inst_head h;
    NET_BESTUPS_Parameters instant;
    NET_BESTUPS_Status status;
};

BOOL BESTUPS_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    BESTUPS_prv_data *d = (BESTUPS_prv_data *)prv;
    NET_BESTUPS_Parameters &p = d->instant;
    memset(&p, 0, sizeof p);
    p.start_time = -1;
    // Every measured value needs an entry here: one left out would keep the zero from memset and
    // look like a real reading.
    for (double *v : {&p.V_in, &p.V_out, &p.I_out, &p.V_batt, &p.I_batt, &p.freq, &p.watts, &p.VA_out, &p.load,
                      &p.runtime, &p.temp})
        *v = MVC;
    p.ready = p.inverter = p.charger = FALSE;
    // Makes the first drawing say "NO COMMS" until a status message reports otherwise.
    d->status.have_comms = FALSE;
    return DISPLAY_inst_init(&d->h, mps, k_cols, k_rows);
}

void BESTUPS_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((BESTUPS_prv_data *)prv)->h);
}

void BESTUPS_update(void *prv, DISPLAY_common_params *, void *)
{
    BESTUPS_prv_data *d = (BESTUPS_prv_data *)prv;
    WINS_window *w = d->h.win;
    if (!w || !w->win)
        return;
    DISPLAY_inst_frame(&d->h);
    const NET_BESTUPS_Parameters &p = d->instant;
    const size_t room = (size_t)(getmaxx(w->win) - 1 - k_value_col);
    struct Row {
        const char *label, *fmt;
        double v;
    } const rows[] = {
        {"AC volts in:", " *~3.1f", p.V_in},       {"AC volts out:", " *~3.1f", p.V_out},
        {"AC amps out:", " *~3.1f", p.I_out},      {"Output load VA:", "*~4.0f", p.VA_out},
        {"Battery amps:", " *~3.1f", p.I_batt},    {"Battery volts:", " *~3.1f", p.V_batt},
        {"AC frequency:", "  *~2.2f", p.freq},     {"UPS temp (C):", " *~3.1f", p.temp},
    };
    wattrset(w->win, FRAME_attr_normal());
    GENERAL_put_text(w->win, 1, 1, "Inverter:", k_value_col - 1);
    GENERAL_put_text(w->win, 1, k_value_col, p.inverter ? "  ON" : " OFF", room);
    GENERAL_put_text(w->win, 2, 1, "Charger:", k_value_col - 1);
    GENERAL_put_text(w->win, 2, k_value_col, p.charger ? "  ON" : " OFF", room);
    int row = 3;
    for (const Row &r : rows) {
        // The buffer is reused for each row, so its text must reach the window before the next
        // pass.
        SFMT_altprintf(&d->h.sbfr, r.fmt, r.v);
        GENERAL_put_text(w->win, row, 1, r.label, k_value_col - 1);
        GENERAL_put_text(w->win, row, k_value_col, SFMT_get_buffer(&d->h.sbfr), room);
        row++;
    }
    // Lost communication comes first, because the ready flag is then only the last one received.
    if (!d->status.have_comms) {
        DISPLAY_inst_nocomms(&d->h, row);
    } else if (!p.ready) {
        wattrset(w->win, (int)COLOR_PAIR(CP_RED_BLUE));
        WINS_center_string(w, "NOT READY", row);
        wattrset(w->win, FRAME_attr_normal());
    }
}

void BESTUPS_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    BESTUPS_prv_data *d = (BESTUPS_prv_data *)prv;
    // Drops messages that the shared head does not count as this display's own, so two UPS
    // displays do not mix their values.
    if (!DISPLAY_inst_own_message(&d->h, mp))
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    if (!pm->msg || !pm->pds)
        return;
    if (pm->msg->msg == MSG_BESTUPS_INSTANT)
        memcpy(&d->instant, pm->pds, sizeof d->instant);
    else if (pm->msg->msg == MSG_BESTUPS_STATUS)
        memcpy(&d->status, pm->pds, sizeof d->status);
}

BOOL BESTUPS_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    // This display adds no keys or menu entries to the shared ones.
    return DISPLAY_inst_keypress(&((BESTUPS_prv_data *)prv)->h, cps->uid, kp->key, NULL, 0);
}

} // namespace

// The last slot is empty: there is no match function, and BESTUPS_init gets the match parameters
// instead.
const DISPLAY_DECL DDCL_bestups = {sizeof(BESTUPS_prv_data), BESTUPS_init,     BESTUPS_cleanup, BESTUPS_update,
                                   BESTUPS_msg_proc,         BESTUPS_keypress, NULL};
