// The declarations of the display kinds, one file each in this directory.
#pragma once

#include "display.h"

extern const DISPLAY_DECL DDCL_inst_skel;
extern const DISPLAY_DECL DDCL_AGGREGATE;
extern const DISPLAY_DECL DDCL_AVGSTATUS;
extern const DISPLAY_DECL DDCL_CUTPOINTS;
