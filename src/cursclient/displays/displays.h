// The declarations of the display kinds, one file each in this directory.
#pragma once

#include "display.h"

extern const DISPLAY_DECL DDCL_inst_skel;
extern const DISPLAY_DECL DDCL_cpc_3010;
extern const DISPLAY_DECL DDCL_cpc_3022;
extern const DISPLAY_DECL DDCL_cpc_3703;
extern const DISPLAY_DECL DDCL_cpc_3775;
extern const DISPLAY_DECL DDCL_cpc_3781;
extern const DISPLAY_DECL DDCL_cpc_3783;
extern const DISPLAY_DECL DDCL_cpc_bmi1710;
extern const DISPLAY_DECL DDCL_cpc_pulse;
extern const DISPLAY_DECL DDCL_AGGREGATE;
extern const DISPLAY_DECL DDCL_AVGSTATUS;
extern const DISPLAY_DECL DDCL_CUTPOINTS;
extern const DISPLAY_DECL DDCL_PERSISTENT_ERRORDISP;
extern const DISPLAY_DECL DDCL_PERSISTENT_HELP;
extern const DISPLAY_DECL DDCL_PERSISTENT_LOGENTRY;
extern const DISPLAY_DECL DDCL_PERSISTENT_MESSAGE;
extern const DISPLAY_DECL DDCL_rawdatarec;
extern const DISPLAY_DECL DDCL_ae33;
extern const DISPLAY_DECL DDCL_aethalometer;
extern const DISPLAY_DECL DDCL_caps;
extern const DISPLAY_DECL DDCL_velk3w;
extern const DISPLAY_DECL DDCL_maap;
extern const DISPLAY_DECL DDCL_pax;
extern const DISPLAY_DECL DDCL_psap;
extern const DISPLAY_DECL DDCL_psap3;
