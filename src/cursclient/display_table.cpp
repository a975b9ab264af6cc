// The console's display table: one row per display kind, in the order of
// the full list of kinds (rows are added here as their displays are built).
#include "display.h"
#include "displays/displays.h"

// Ties the name of a display kind to the address of its declaration and exports the table together
// with its row count. The table only points at the declarations, which are defined with their
// displays, DDCL_AGGREGATE in aggregate.cpp for example, so a new row needs its DDCL_ object
// declared and linked in.
const DISPLAY_DEFN g_display_decls[] = {
    {"AGGREGATE", &DDCL_AGGREGATE},
    {"AVGSTATUS", &DDCL_AVGSTATUS},
    {"PERSISTENT_COMMONSTATE", &DDCL_PERSISTENT_COMMONSTATE},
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
    {"flask", &DDCL_flask},
    {"gps", &DDCL_gps},
    {"PERSISTENT_HELP", &DDCL_PERSISTENT_HELP},
    {"PERSISTENT_LOGENTRY", &DDCL_PERSISTENT_LOGENTRY},
    {"lovepid", &DDCL_lovepid},
    {"PERSISTENT_MESSAGE", &DDCL_PERSISTENT_MESSAGE},
    {"neph", &DDCL_neph},
    {"neph_passive", &DDCL_neph_passive},
    {"nephM903", &DDCL_nephM903},
    {"neph_aurora3000", &DDCL_neph_aurora3000},
    {"neph_aurora4000", &DDCL_neph_aurora4000},
    {"pils", &DDCL_pils},
    {"rawdatarec", &DDCL_rawdatarec},
    {"PERSISTENT_SCRESULTS", &DDCL_PERSISTENT_SCRESULTS},
    {"inst_skel", &DDCL_inst_skel},
    {"umac", &DDCL_umac},
    {"verticalprofile", &DDCL_verticalprofile},
    {"watlow", &DDCL_watlow},
    {"z48", &DDCL_z48},
};

// Taken from the array itself, so a row added or removed above is counted without another edit.
const int g_n_display_decls = sizeof g_display_decls / sizeof g_display_decls[0];
