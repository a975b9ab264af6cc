// The declarations of the display kinds, one file each in this directory.
#pragma once

#include "display.h"
#include "net_ds/gps.h"

extern const DISPLAY_DECL DDCL_inst_skel;
extern const DISPLAY_DECL DDCL_cpc_3010;
extern const DISPLAY_DECL DDCL_cpc_3022;
extern const DISPLAY_DECL DDCL_cpc_3703;
extern const DISPLAY_DECL DDCL_cpc_3775;
extern const DISPLAY_DECL DDCL_cpc_3781;
extern const DISPLAY_DECL DDCL_cpc_3783;
extern const DISPLAY_DECL DDCL_cpc_bmi1710;
extern const DISPLAY_DECL DDCL_cpc_pulse;
extern const DISPLAY_DECL DDCL_cr1000;
extern const DISPLAY_DECL DDCL_AGGREGATE;
extern const DISPLAY_DECL DDCL_AVGSTATUS;
extern const DISPLAY_DECL DDCL_CUTPOINTS;
extern const DISPLAY_DECL DDCL_PERSISTENT_ERRORDISP;
extern const DISPLAY_DECL DDCL_PERSISTENT_HELP;
extern const DISPLAY_DECL DDCL_PERSISTENT_LOGENTRY;
extern const DISPLAY_DECL DDCL_PERSISTENT_MESSAGE;
extern const DISPLAY_DECL DDCL_rawdatarec;
extern const DISPLAY_DECL DDCL_flask;
extern const DISPLAY_DECL DDCL_pils;
extern const DISPLAY_DECL DDCL_lovepid;
extern const DISPLAY_DECL DDCL_z48;
extern const DISPLAY_DECL DDCL_watlow;
extern const DISPLAY_DECL DDCL_umac;
extern const DISPLAY_DECL DDCL_gps;
extern const DISPLAY_DECL DDCL_verticalprofile;
extern const DISPLAY_DECL DDCL_neph;
extern const DISPLAY_DECL DDCL_neph_passive;
extern const DISPLAY_DECL DDCL_neph_aurora3000;
extern const DISPLAY_DECL DDCL_neph_aurora4000;
extern const DISPLAY_DECL DDCL_nephM903;
extern const DISPLAY_DECL DDCL_PERSISTENT_COMMONSTATE;
extern const DISPLAY_DECL DDCL_PERSISTENT_SCRESULTS;
// The waypoints of every GPS client's definitions, for the flight-profile
// displays; valid from the first definition message on.
extern NET_GPS_AllWaypointInfo g_verticalprofile_waypoints;
extern BOOL g_verticalprofile_waypoints_valid;
