// The velk photometer display: seven display modes, the filter state line
// and the menu of filter, white-filter, spot and flow commands.
#pragma once

#include "cpc.h"
#include "net_ds/velk3w.h"

// The client's filter states as its filter status carries them.
enum VELK3W_state {
    ST_RUN = 0,
    ST_WAIT_SPOT_STABLITY = 1,
    ST_IN_FILTER_CHANGE = 2,
    ST_IN_WHITE_CHANGE = 3,
    ST_FILTER_END_WAIT_STABLITY = 4,
    ST_WHITE_END_WAIT_STABLITY = 5,
    ST_PAUSE_RUN = 6,
    ST_PAUSE_SPOT_WAIT_STABLITY = 7,
    ST_REQUIRE_CHANGE = 8,
    ST_REQUIRE_WHITE = 9,
};

enum VELK3W_DISPLAY_MODE {
    VELK3W_DM_DEFAULT = 0,
    VELK3W_DM_I,
    VELK3W_DM_Ig,
    VELK3W_DM_In,
    VELK3W_DM_Ing,
    VELK3W_DM_Irw,
    VELK3W_DM_Irz,
    VELK3W_DM_COUNT
};

typedef struct {
    DISPLAY_inst_head h;
    NET_VELK3W_Avg avg;
    NET_VELK3W_Instant instant;
    NET_VELK3W_FilterStatus filter_status;
    NET_VELK3W_Status status;
    int display_mode; // VELK3W_DISPLAY_MODE
    BOOL override_locks;
} VELK3W_prv_data;

// The status line on row; 0 when none is drawn (then the spot may stand
// there). buf holds a formatted text that a mark points to.
int VELK3W_status_marks(const VELK3W_prv_data *d, int row, CPC_mark *out, char *buf, size_t sz_buf);
// The window size of a mode.
void VELK3W_mode_size(int mode, int *cols, int *rows);
// The menu button that names the mode after mode.
const char *VELK3W_next_mode_label(int mode);
// Every text of the current mode through emit, as the update draws it
// (frame and separators aside).
void VELK3W_render(const VELK3W_prv_data *d, SFMT_buffer *bf, CPC_emit emit, void *param);
void VELK3W_initial(VELK3W_prv_data *d);
