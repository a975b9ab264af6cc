// The contamination and bypass builtin: locks taken and released by
// message, the automatic checks (impactor pressure drop, wind speed and
// sectors, particle concentration) and the bypass valve.
#pragma once

#include <string>
#include <vector>

#include "avg.h"
#include "builtin.h"

struct CONTAMINATION_lock {
    int id;
    std::string name; // the taker's bus name, empty without one
    bool operator==(const CONTAMINATION_lock &o) const { return id == o.id && name == o.name; }
};

struct CONTAMINATION_sector {
    double min, max; // degrees; a direction strictly between is inside
};

// Lives in the entry's zero-filled private block, built in place by init.
struct CONTAMINATION_prv_data {
    FTIME spinup = -1;
    double flush_time = 0;

    std::string chan_dp_neph_imp;
    double max_dp_neph_imp = -1;
    bool impactor_bypass = false;

    std::vector<CONTAMINATION_sector> contam_sectors;
    std::string chan_wind_d;
    double sector_cleanup_time = 0;
    FTIME sector_cleanup_done = -1;
    bool sector_contam = false;

    std::string chan_wind_s;
    double min_wind_s = -1;
    double wind_s_cleanup_time = 0;
    FTIME wind_s_cleanup_done = -1;
    bool wind_s_contam = false;

    bool has_cnc_tag = false;
    std::string cnc_tag_src;
    double cnc_dirty = -1, cnc_clean = -1, cnc_risk = -1;
    FTIME cnc_startup = -1;
    FTIME cnc_firstavg = -1;
    double cnc_cleanup_time = -1;
    FTIME cnc_cleanup_done = -1;
    AVG_fixed cnc_avg{};
    bool cnc_enable = false;
    bool cnc_contam = false;

    bool bypass_on_contam = false;
    bool bypass_filters_on_contam = false;
    std::vector<CONTAMINATION_lock> contam_locks;
    WORD contam_flags = 0xFFFF;
    bool contamed = false;
    std::vector<CONTAMINATION_lock> bypass_locks;
    bool bypassed = false;
    std::string bypass_mask;
};

extern const BUILTIN_DECL BDCL_CONTAMINATION;
extern const BUILTIN_DECL BDCL_BYPASS;
