#pragma once

#include "cutpoints.h"
#include "netds_decl.h"

// Schedule switch of the cut-point builtin (the cut-point value is in
// cutpoints.h).

struct NET_CUTPOINTS_Scanning {
    BOOL enable;   // the schedule is running
};
