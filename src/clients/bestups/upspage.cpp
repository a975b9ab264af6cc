/*
 * Fills the UPS parameters from the lines of one status page, guided by the tag table. UPS_reset
 * has to run before each page, because its marks decide which tags UPS_parse_line still looks for;
 * after the last line n_found tells whether the page held anything known.
 */
#include "upspage.h"

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "readout_number.h"

#define UPS_FIELD(f) offsetof(NET_BESTUPS_Parameters, f)

// The row number is also the index into found. Each conversion must fit the field at the offset,
// double for the numbers and BOOL for the rest, since the parser writes through a cast pointer.
const UPS_tag g_params[UPS_N_TAGS] = {
    {"V In", UPS_FIELD(V_in), UPS_NUMBER},
    {"V Out", UPS_FIELD(V_out), UPS_NUMBER},
    {"I Out", UPS_FIELD(I_out), UPS_NUMBER},
    {"V Batt", UPS_FIELD(V_batt), UPS_NUMBER},
    {"I Batt", UPS_FIELD(I_batt), UPS_NUMBER},
    {"Freq", UPS_FIELD(freq), UPS_NUMBER},
    {"Watts", UPS_FIELD(watts), UPS_NUMBER},
    {"VA Out", UPS_FIELD(VA_out), UPS_NUMBER},
    {"FullLoad%", UPS_FIELD(load), UPS_NUMBER},
    {"RunTime", UPS_FIELD(runtime), UPS_RUNTIME},
    {"Amb Temp", UPS_FIELD(temp), UPS_NUMBER},
    {"Ready:", UPS_FIELD(ready), UPS_YESNO},
    {"Inverter:", UPS_FIELD(inverter), UPS_ONOFF},
    {"Charger:", UPS_FIELD(charger), UPS_ONOFF},
};

void UPS_reset(NET_BESTUPS_Parameters *p, FTIME now, UPS_page *page)
{
    memset(p, 0, sizeof *p);
    p->start_time = now;
    for (const UPS_tag &t : g_params)
        if (t.conv == UPS_NUMBER || t.conv == UPS_RUNTIME)
            *(double *)((char *)p + t.offset) = MVC;
    p->ready = TRUE;
    p->inverter = FALSE;
    p->charger = FALSE;
    memset(page, 0, sizeof *page);
}

// 12m gives 720, 2h gives 7200 and 90 stays 90; with a space, as in 12 m, the unit is not seen and
// the result is 12.
double UPS_runtime(const char *text)
{
    while (isspace((unsigned char)*text))
        text++;
    char *end;
    long v = strtol(text, &end, 10);
    if (end == text)
        return MVC;
    if (*end == 'm')
        return v * 60.0;
    if (*end == 'h')
        return v * 3600.0;
    return (double)v;
}

void UPS_parse_line(const char *line, NET_BESTUPS_Parameters *p, UPS_page *page)
{
    for (int i = 0; i < UPS_N_TAGS; i++) {
        if (page->found[i])
            continue;
        const UPS_tag &t = g_params[i];
        const char *at = strstr(line, t.tag);
        // A tag at the very end of a line stays unfound, so a later line can still supply it.
        if (at == NULL || at[strlen(t.tag)] == '\0')
            continue;
        const char *v = at + strlen(t.tag);
        while (isspace((unsigned char)*v))
            v++;
        void *field = (char *)p + t.offset;
        switch (t.conv) {
        case UPS_NUMBER:
            *(double *)field = READOUT_number(v);
            break;
        case UPS_RUNTIME:
            *(double *)field = UPS_runtime(v);
            break;
        case UPS_YESNO:
            *(BOOL *)field = strncmp(v, "Yes", 3) == 0 || strncmp(v, "Ready", 5) == 0;
            break;
        case UPS_ONOFF:
            *(BOOL *)field = strncmp(v, "On", 2) == 0;
            break;
        }
        // The mark is set even when the text held no number, so a later line doesn't replace the
        // missing value.
        page->found[i] = TRUE;
        page->n_found++;
    }
}
