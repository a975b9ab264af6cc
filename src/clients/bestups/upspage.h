// The UPS status page: fourteen tags, each taken from the first line of
// the page on which it stands with text after it.
#pragma once

#include <cstddef>

#include "consts.h"
#include "net_ds/bestups.h"

#define UPS_N_TAGS 14

enum UPS_conversion { UPS_NUMBER, UPS_RUNTIME, UPS_YESNO, UPS_ONOFF };

struct UPS_tag {
    const char *tag;
    size_t offset; // of the field in NET_BESTUPS_Parameters
    UPS_conversion conv;
};

extern const UPS_tag g_params[UPS_N_TAGS];

struct UPS_page {
    BOOL found[UPS_N_TAGS];
    int n_found;
};

// Before a page: time now, every number missing, ready, inverter and
// charger off; no tag found.
void UPS_reset(NET_BESTUPS_Parameters *p, FTIME now, UPS_page *page);
// Takes the tags not yet found that stand in the line.
void UPS_parse_line(const char *line, NET_BESTUPS_Parameters *p, UPS_page *page);
// The run time in seconds: a whole number, in minutes with 'm' right after
// it, in hours with 'h'; missing without a number.
double UPS_runtime(const char *text);
