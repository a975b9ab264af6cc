// Payloads of the impactor cut-point control.
#pragma once

#include "netds_decl.h"

struct NET_CUTPOINTS_Cutpoint {
    int val; // 1 fine, 0 the other, 2 fine while changing, -1 none
};

struct NET_CUTPOINTS_Status {
    NET_CUTPOINTS_Cutpoint cp_cur;  // value last driven
    FTIME time_cur;                 // when it was set
    NET_CUTPOINTS_Cutpoint cp_next; // value of the next change
    FTIME time_next;                // nominal time of the next change
};

struct NET_CUTPOINTS_Scanning {
    BOOL enable; // the schedule is running
};
