// The humidograph scheduler builtin: set-points A, B, pump and range on an
// hourly schedule, with start-up, span-check and idle set-points, a low
// flow stop and the console's changes.
#pragma once

#include <string>
#include <vector>

#include "builtin.h"
#include "eventat.h"

// Missing (MVC) in a, b or pump and -1 in range leave that output alone.
struct HUMIDOGRAPH_setpoint {
    double a, b, pump;
    int range; // 1 high, 0 low, -1 not given
};

struct HUMIDOGRAPH_prv_data {
    FTIME output_change_time = -1;
    HUMIDOGRAPH_setpoint sp_output{}, sp_last{}, sp_idle{}, sp_init{}, sp_spancheck{};
    bool scanning = true;
    bool startup = false;
    std::vector<std::string> spancheck_locks;
    bool spancheck_scanning = true;
    std::string chan_flow;
    double flow_shutoff = -1;
    FTIME flow_check_time = -1;
    std::string chan_a, chan_b, chan_pump;
    std::string range_mask;
    // While a scheduled step runs: when it comes back and with what.
    FTIME running_next = -1;
    HUMIDOGRAPH_setpoint running_sp{};
};

struct HUMIDOGRAPH_schedule_data {
    HUMIDOGRAPH_prv_data *pd;
    HUMIDOGRAPH_setpoint sp;
};

// Up to four fields A;B;pump;range (";" or ","); false when none is given.
bool HUMIDOGRAPH_setpoint_parse(const char *text, HUMIDOGRAPH_setpoint *sp);
// The pump drive in volts for a pump value.
double HUMIDOGRAPH_pump_volts(double pump);

void HUMIDOGRAPH_setpoint_schedule(EVENTAT_params *params, EVENTAT_action *action, void *param);
void HUMIDOGRAPH_event_startupdone(EVENTAT_params *params, EVENTAT_action *action, void *param);
