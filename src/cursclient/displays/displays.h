// The declarations of the display kinds, one file each in this directory.
#pragma once

#include "display.h"

extern const DISPLAY_DECL DDCL_inst_skel;
extern const DISPLAY_DECL DDCL_AGGREGATE;
extern const DISPLAY_DECL DDCL_AVGSTATUS;
extern const DISPLAY_DECL DDCL_CUTPOINTS;
extern const DISPLAY_DECL DDCL_PERSISTENT_ERRORDISP;
extern const DISPLAY_DECL DDCL_PERSISTENT_HELP;
extern const DISPLAY_DECL DDCL_PERSISTENT_LOGENTRY;
extern const DISPLAY_DECL DDCL_PERSISTENT_MESSAGE;
extern const DISPLAY_DECL DDCL_rawdatarec;
