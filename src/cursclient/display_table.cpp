// The console's display table: one row per display kind, in the order of
// the full list of kinds (rows are added here as their displays are built).
#include "display.h"
#include "displays/displays.h"

const DISPLAY_DEFN g_display_decls[] = {
    {"ae33", &DDCL_ae33},
    {"aethalometer", &DDCL_aethalometer},
    {"AGGREGATE", &DDCL_AGGREGATE},
    {"AVGSTATUS", &DDCL_AVGSTATUS},
    {"caps", &DDCL_caps},
    {"velk3w", &DDCL_velk3w},
    {"cpc_3010", &DDCL_cpc_3010},
    {"cpc_3022", &DDCL_cpc_3022},
    {"cpc_3703", &DDCL_cpc_3703},
    {"cpc_3775", &DDCL_cpc_3775},
    {"cpc_3781", &DDCL_cpc_3781},
    {"cpc_3783", &DDCL_cpc_3783},
    {"cpc_bmi1710", &DDCL_cpc_bmi1710},
    {"cpc_pulse", &DDCL_cpc_pulse},
    {"CUTPOINTS", &DDCL_CUTPOINTS},
    {"PERSISTENT_ERRORDISP", &DDCL_PERSISTENT_ERRORDISP},
    {"PERSISTENT_HELP", &DDCL_PERSISTENT_HELP},
    {"PERSISTENT_LOGENTRY", &DDCL_PERSISTENT_LOGENTRY},
    {"maap", &DDCL_maap},
    {"PERSISTENT_MESSAGE", &DDCL_PERSISTENT_MESSAGE},
    {"pax", &DDCL_pax},
    {"psap", &DDCL_psap},
    {"psap3", &DDCL_psap3},
    {"rawdatarec", &DDCL_rawdatarec},
    {"inst_skel", &DDCL_inst_skel},
};

const int g_n_display_decls = sizeof g_display_decls / sizeof g_display_decls[0];
