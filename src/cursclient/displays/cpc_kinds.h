// The private records and kinds of the particle counter displays.
#pragma once

#include "cpc.h"
#include "net_ds/cpc_3010.h"
#include "net_ds/cpc_3022.h"
#include "net_ds/cpc_3703.h"
#include "net_ds/cpc_3775.h"
#include "net_ds/cpc_3781.h"
#include "net_ds/cpc_3783.h"
#include "net_ds/cpc_bmi1710.h"
#include "net_ds/cpc_pulse.h"

#define CPC_PRV(PRV, AVG, INST, STAT)                                                                              \
    typedef struct {                                                                                               \
        DISPLAY_inst_head h;                                                                                       \
        AVG avg;                                                                                                   \
        INST instant;                                                                                              \
        STAT status;                                                                                               \
    } PRV;

CPC_PRV(CPC3010_prv_data, NET_CPC_3010_Avg, NET_CPC_3010_Instant, NET_CPC_3010_Status)
CPC_PRV(CPC3022_prv_data, NET_CPC_3022_Avg, NET_CPC_3022_Instant, NET_CPC_3022_Status)
CPC_PRV(CPC3703_prv_data, NET_CPC_3703_Avg, NET_CPC_3703_Instant, NET_CPC_3703_Status)
CPC_PRV(CPC3775_prv_data, NET_CPC_3775_Avg, NET_CPC_3775_Instant, NET_CPC_3775_Status)
CPC_PRV(CPC3781_prv_data, NET_CPC_3781_Avg, NET_CPC_3781_Instant, NET_CPC_3781_Status)
CPC_PRV(CPC3783_prv_data, NET_CPC_3783_Avg, NET_CPC_3783_Instant, NET_CPC_3783_Status)
CPC_PRV(CPCPULSE_prv_data, NET_CPC_Pulse_Avg, NET_CPC_Pulse_Instant, NET_CPC_Pulse_Status)
#undef CPC_PRV

typedef struct {
    DISPLAY_inst_head h;
    NET_CPC_BMI1710_Reading avg;
    NET_CPC_BMI1710_Instant instant;
    NET_CPC_BMI1710_Status status;
    int display_mode; // 0 instantaneous, 1 running average, 2 last average
} CPC_BMI1710_prv_data;

extern const CPC_kind CPC3010_kind, CPC3022_kind, CPC3703_kind, CPC3775_kind, CPC3781_kind, CPC3783_kind,
    CPC_BMI1710_kind, CPCPULSE_kind;

void CPC_BMI1710_button_displaymode_close(CURSDIALOG_type *dlg, void *dlg_data, CURSDIALOG_widget *w, void *w_data,
                                          CURSDIALOG_button_action *act);
