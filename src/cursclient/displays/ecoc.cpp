// The EC/OC carbon analyser: its last report, read-only.
#include <cstring>

#include "displays.h"
#include "generated/msg_list.h"
#include "net_ds/ecoc.h"
#include "netpack.h"

namespace
{

struct ECOC_prv_data {
    DISPLAY_inst_head h;
    NET_ECOC_Report report;
    NET_ECOC_Status status;
};

using Prv = ECOC_prv_data;

BOOL ECOC_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    Prv *pd = (Prv *)prv;
    NETPACK_fill_mvc(&pd->report, "NET_ECOC_Report", sizeof pd->report);
    pd->report.start_time = -1;
    pd->status.have_comms = FALSE;
    return DISPLAY_inst_init(&pd->h, mps, 38, 13);
}

void ECOC_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((Prv *)prv)->h);
}

void ECOC_update(void *prv, DISPLAY_common_params *, void *)
{
    Prv *pd = (Prv *)prv;
    if (!pd->h.win || !pd->h.win->win)
        return;
    DISPLAY_inst_frame(&pd->h);
    const NET_ECOC_Report &r = pd->report;
    const struct {
        const char *fmt;
        double v;
    } rows[] = {{"Total Carbon (ug/m3):   *~6.3f", r.X1},          {"Optical Carbon (ug/m3): *~6.3f", r.X2},
                {"Pressure (hPa):         *~6.1f", r.P},           {"Sample Temperature (C): *~6.2f", r.T1},
                {"NDIR Temperature (C):   *~6.2f", r.T2},          {"NDIR Cooler Temp:       *~6.0f", r.cooler_temp},
                {"NDIR Voltage:           *~6.0f", r.V},           {"Sample Volume (m3):     *~6.5f", r.Qt},
                {"Laser final:            *~6.0f", r.laser_final}, {"Cal PK Area:            *~6.0f", r.cal_pk_area}};
    int y = 1;
    for (const auto &row : rows) {
        SFMT_altprintf(&pd->h.sbfr, row.fmt, row.v);
        mvwaddstr(pd->h.win->win, y++, 1, SFMT_get_buffer(&pd->h.sbfr));
    }
    if (!pd->status.have_comms)
        DISPLAY_inst_nocomms(&pd->h, 11);
}

void ECOC_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    Prv *pd = (Prv *)prv;
    if (!DISPLAY_inst_own_message(&pd->h, mp))
        return;
    static const DISPLAY_payload_slot slots[] = {DISPLAY_SLOT(MSG_ECOC_REPORT, Prv, report),
                                                 DISPLAY_SLOT(MSG_ECOC_STATUS, Prv, status)};
    DISPLAY_inst_copy_payload(pd, mp->pm, slots, 2);
}

BOOL ECOC_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    return DISPLAY_inst_keypress(&((Prv *)prv)->h, cps->uid, kp->key, NULL, 0);
}

} // namespace

const DISPLAY_DECL DDCL_ecoc = {sizeof(ECOC_prv_data), ECOC_init,     ECOC_cleanup, ECOC_update,
                                ECOC_msg_proc,         ECOC_keypress, NULL};
