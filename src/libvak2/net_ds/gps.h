#pragma once

#include "netds_decl.h"

// Payloads of the GPS receiver client. Longitudes are positive west.

struct NET_GPS_Fixinfo {
    double latitude;       // degrees, north positive
    double longitude;      // degrees, west positive
    double altitude;       // m, from GGA
    double ground_speed;   // RMC speed field as received
    double course_true;    // degrees true, from RMC
    FTIME fixtime;         // time of the fix (UTC)
};

struct NET_GPS_Status {
    BOOL have_comms;   // the receiver answers
    BOOL valid_fix;    // the last sentence reported a valid fix
};

struct NET_GPS_WaypointDef {
    STRING name[16];    // waypoint name
    double latitude;    // degrees, north positive
    double longitude;   // degrees, west positive
};

struct NET_GPS_AllWaypointInfo {
    NET_GPS_WaypointDef wp[8];   // configured waypoints
    BYTE n_waypoints;            // number of configured waypoints
};

struct NET_GPS_WaypointStatus {
    double distance;   // great-circle distance from the last fix (km)
    double bearing;    // initial true bearing from the last fix (degrees)
};

struct NET_GPS_AllWaypointStatus {
    NET_GPS_WaypointStatus wp[8];   // per waypoint, in configuration order
};
