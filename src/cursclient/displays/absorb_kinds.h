// The private records and kinds of the PSAP and MAAP displays, on the
// particle counter displays' engine.
#pragma once

#include "cpc.h"
#include "net_ds/ae33.h"
#include "net_ds/aethalometer.h"
#include "net_ds/caps.h"
#include "net_ds/maap.h"
#include "net_ds/pax.h"
#include "net_ds/psap.h"
#include "net_ds/psap3.h"

typedef struct {
    DISPLAY_inst_head h;
    NET_PSAP_Avg avg;
    NET_PSAP_Instant instant;
    NET_PSAP_Status status;
    NET_PSAP_FilterStatus filter_status;
} PSAP_prv_data;

typedef struct {
    DISPLAY_inst_head h;
    NET_PSAP3_Avg avg;
    NET_PSAP3_Instant instant;
    NET_PSAP3_Status status;
    NET_PSAP3_FilterStatus filter_status;
} PSAP3_prv_data;

// The filter copy is kept in the average's place: stored, not drawn.
typedef struct {
    DISPLAY_inst_head h;
    NET_MAAP_Filter filter;
    NET_MAAP_Report report;
    NET_MAAP_Status status;
} MAAP_prv_data;

typedef struct {
    DISPLAY_inst_head h;
    NET_CAPS_Reading avg; // stored, not drawn
    NET_CAPS_Instant instant;
    NET_CAPS_Status status;
    NET_CAPS_Zero zero;
    NET_CAPS_ZeroSchedule zero_schedule;
} CAPS_prv_data;

typedef struct {
    DISPLAY_inst_head h;
    NET_PAX_Reading avg;
    NET_PAX_Instant instant;
    NET_PAX_Status status;
    NET_PAX_Zero zero;
    int display_mode; // 0 instant, 1 running average, 2 last average
} PAX_prv_data;

enum AE33_AverageMode { AE33_AM_INSTANT = 0, AE33_AM_RUNNING_AVG = 1, AE33_AM_AVG = 2 };

typedef struct {
    DISPLAY_inst_head h;
    NET_AE33_Reading avg;
    NET_AE33_Instant instant;
    NET_AE33_Status status;
    int am; // AE33_AverageMode
} AE33_prv_data;

typedef struct {
    DISPLAY_inst_head h;
    NET_AETHALOMETER_Report rep;
    NET_AETHALOMETER_Status status;
} AETHALOMETER_prv_data;

extern const CPC_kind PSAP_kind, PSAP3_kind, MAAP_kind, CAPS_kind, PAX_kind, AE33_kind, AETHALOMETER_kind;

// The channels from the shortest wavelength on; missing wavelengths last,
// the highest channel first among them; ties keep the lower channel first.
void AETH_channel_order(const double wavelengths[7], int order[7]);

// Row 12 of both PSAP displays.
int PSAP_status_marks(BOOL have_comms, BOOL changing_filter, CPC_mark *out);
// Row 11 of the CAPS display.
int CAPS_status_marks(BOOL have_comms, FTIME time_next, CPC_mark *out);
// Row 13 of the PAX display, from the instant message in every data mode.
int PAX_status_marks(BOOL have_comms, int mode, FTIME next_mode, CPC_mark *out);
// Row 16 of the MAAP display.
int MAAP_status_marks(const NET_MAAP_Status &s, CPC_mark *out);
// Button 2 of a PSAP menu: start at once after the password, stop only
// through the confirmation; set is the set command's type, status_off where
// the display keeps the client's filter status.
void PSAP_filter_button(CURSDIALOG_type *dlg, const void *prv, DWORD uid, int row, size_t status_off,
                        DISPLAY_gated_cb granted);
void PSAP_filter_granted(DISPLAY_inst_head *h, DWORD uid, size_t status_off, NETMSG_type set);
