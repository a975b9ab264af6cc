// What the polled and the passive TSI 3010 clients share: their state,
// tables, status, concentration step, average and comms drop.
#pragma once

#include "cpccommon.h"
#include "cpcparse.h"
#include "net_ds/cpc_3010.h"

struct CPC3010_state {
    CPC_conc c;
    NET_CPC_3010_Instant in;
    WORD last_flags;
    FTIME polled_readtime; // polled client: next once-a-second poll
    FTIME last_valid;      // passive client: time of the last valid count
    double timeout;        // passive client: "Timeout"
};

extern CPC3010_state g_cpc;

void CPC3010_send_status(BOOL have_comms, BOOL dip_error, WORD flags);
// A count of count_s seconds: nothing for a count time of 0.
void CPC3010_count(int count_s, int counts);

// Runs a 3010 program with its own start and work hooks.
int CPC3010_main(int argc, char **argv, const char *revision, const char *monitor_list, BOOL (*start)(void),
                 BOOL (*work)(void));
