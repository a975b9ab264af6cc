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
extern const DISPLAY_DECL DDCL_genericpid;
extern const DISPLAY_DECL DDCL_AGGREGATE;
extern const DISPLAY_DECL DDCL_AVGSTATUS;
extern const DISPLAY_DECL DDCL_CUTPOINTS;
extern const DISPLAY_DECL DDCL_filter;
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
extern const DISPLAY_DECL DDCL_ain_simple;
extern const DISPLAY_DECL DDCL_brooks0254;
extern const DISPLAY_DECL DDCL_bestups;
extern const DISPLAY_DECL DDCL_verticalprofile;
extern const DISPLAY_DECL DDCL_ozonemon;
extern const DISPLAY_DECL DDCL_ecoc;
extern const DISPLAY_DECL DDCL_tsitmf;
extern const DISPLAY_DECL DDCL_hygrometer;
extern const DISPLAY_DECL DDCL_metar;
extern const DISPLAY_DECL DDCL_pwd22;
extern const DISPLAY_DECL DDCL_zeno;
extern const DISPLAY_DECL DDCL_AINALL;
extern const DISPLAY_DECL DDCL_HUMIDOGRAPH;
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
extern const DISPLAY_DECL DDCL_ccn;
extern const DISPLAY_DECL DDCL_grimm;
extern const DISPLAY_DECL DDCL_lasair;
extern const DISPLAY_DECL DDCL_sems;
extern const DISPLAY_DECL DDCL_ae33;
extern const DISPLAY_DECL DDCL_aethalometer;
extern const DISPLAY_DECL DDCL_caps;
extern const DISPLAY_DECL DDCL_velk3w;
extern const DISPLAY_DECL DDCL_maap;
extern const DISPLAY_DECL DDCL_pax;
extern const DISPLAY_DECL DDCL_psap;
extern const DISPLAY_DECL DDCL_psap3;
