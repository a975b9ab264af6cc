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
    {"ccn", &DDCL_ccn},
    {"velk3w", &DDCL_velk3w},
    {"cpc_3010", &DDCL_cpc_3010},
    {"cpc_3022", &DDCL_cpc_3022},
    {"cpc_3703", &DDCL_cpc_3703},
    {"cpc_3775", &DDCL_cpc_3775},
    {"cpc_3781", &DDCL_cpc_3781},
    {"cpc_3783", &DDCL_cpc_3783},
    {"cpc_bmi1710", &DDCL_cpc_bmi1710},
    {"cpc_pulse", &DDCL_cpc_pulse},
    {"cr1000", &DDCL_cr1000},
    {"CUTPOINTS", &DDCL_CUTPOINTS},
    {"PERSISTENT_ERRORDISP", &DDCL_PERSISTENT_ERRORDISP},
    {"filter", &DDCL_filter},
    {"flask", &DDCL_flask},
    {"genericpid", &DDCL_genericpid},
    {"gps", &DDCL_gps},
    {"grimm", &DDCL_grimm},
    {"PERSISTENT_HELP", &DDCL_PERSISTENT_HELP},
    {"lasair", &DDCL_lasair},
    {"PERSISTENT_LOGENTRY", &DDCL_PERSISTENT_LOGENTRY},
    {"lovepid", &DDCL_lovepid},
    {"maap", &DDCL_maap},
    {"PERSISTENT_MESSAGE", &DDCL_PERSISTENT_MESSAGE},
    {"pax", &DDCL_pax},
    {"pils", &DDCL_pils},
    {"psap", &DDCL_psap},
    {"psap3", &DDCL_psap3},
    {"rawdatarec", &DDCL_rawdatarec},
    {"sems", &DDCL_sems},
    {"inst_skel", &DDCL_inst_skel},
    {"umac", &DDCL_umac},
    {"verticalprofile", &DDCL_verticalprofile},
    {"watlow", &DDCL_watlow},
    {"z48", &DDCL_z48},
};

const int g_n_display_decls = sizeof g_display_decls / sizeof g_display_decls[0];
