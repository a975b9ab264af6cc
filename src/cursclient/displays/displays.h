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
