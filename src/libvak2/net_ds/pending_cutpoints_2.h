#pragma once

#include "netds_decl.h"
#include "cutpoints.h"

// Cut-point value and schedule switch of the cut-point builtin.

struct NET_CUTPOINTS_Scanning {
    BOOL enable;   // the schedule is running
};
