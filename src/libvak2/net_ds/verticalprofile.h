// Payloads of the flight-profile task sequencer.
#pragma once

#include "netds_decl.h"

struct NET_VERTICALPROFILE_Waypoint {
    STRING name[8];         // Waypoint name (empty when none matches)
    double distance;        // Distance to the waypoint (km)
    double bearing;         // Bearing to the waypoint (degrees)
};

struct NET_VERTICALPROFILE_All {
    NET_VERTICALPROFILE_Waypoint wp_home;   // Home waypoint
    NET_VERTICALPROFILE_Waypoint wp_site;   // Site waypoint
    BOOL enabled;                           // Task sequencing enabled
    STRING last_task[32];                   // Tag of the last task run
    FTIME last_task_time;                   // Time of the last task run (-1 none)
};

struct NET_VERTICALPROFILE_SetEnabled {
    BOOL enabled;           // Enable task sequencing
};

struct NET_VERTICALPROFILE_SetWaypoint {
    STRING name[8];         // Waypoint name
};
