// The cut-point scheduler builtin: the inlet impactor between its fine and
// other cut point on an hourly schedule, with the console's direct changes.
#pragma once

#include <string>

#include "builtin.h"
#include "eventat.h"

struct CUTPOINTS_cutpoint {
    int val; // 1 fine, 0 the other, 2 fine while changing, -1 none
};

struct CUTPOINTS_prv_data {
    double flush_time = 0;
    FTIME output_change_time = -1;
    CUTPOINTS_cutpoint cp_output{0};
    CUTPOINTS_cutpoint cp_last{-1};
    CUTPOINTS_cutpoint cp_idle{-1};
    bool scanning = true;
    std::string val_mask;
    // While a scheduled change runs: when it comes back and with what.
    FTIME running_next = -1;
    CUTPOINTS_cutpoint running_cp{-1};
};

// The parameter of each scheduled change.
struct CUTPOINTS_schedule_data {
    CUTPOINTS_prv_data *pd;
    CUTPOINTS_cutpoint cp;
};

// "FINE" (any case) in the first field is 1, other text 0; false for an
// empty or absent text.
bool CUTPOINTS_cutpoint_parse(const char *text, CUTPOINTS_cutpoint *cp);

void CUTPOINTS_cutpoint_schedule(EVENTAT_params *params, EVENTAT_action *action, void *param);
void CUTPOINTS_cutpoint_schedule_nodisplay(EVENTAT_params *params, EVENTAT_action *action, void *param);
void CUTPOINTS_broadcast_schedule(EVENTAT_params *params, EVENTAT_action *action, void *param);
