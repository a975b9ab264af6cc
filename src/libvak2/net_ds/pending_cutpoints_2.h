#pragma once

#include "netds_decl.h"

// Cut-point value and schedule switch of the cut-point builtin.

struct NET_CUTPOINTS_Cutpoint {
    int val;   // 1 fine, 0 the other, 2 fine held at a change, -1 none
};

struct NET_CUTPOINTS_Scanning {
    BOOL enable;   // the schedule is running
};
