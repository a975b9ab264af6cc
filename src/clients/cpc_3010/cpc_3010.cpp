// Acquisition client of the polled TSI 3010 CPC: a count per pass and,
// once a second, the displayed concentration, temperatures and state words.
#include <climits>
#include <cstdio>
#include <cstring>

#include "cpc_3010.h"
#include "cpcparse.h"

namespace {

CPC3010_state &S = g_cpc;

BOOL read_count(int *count_s, int *counts)
{
    char line[256];
    return CPC_ask("DC\r", 2.0, line, sizeof line) && CPC_parse_count_pair(line, count_s, counts);
}

// Collects the state bits in a word that starts at 0 on each poll, so a condition that has gone
// drops out of it. The first request that fails ends the poll; readings taken before it are
// already in S.in.
BOOL poll_state()
{
    WORD w = 0;
    if (!CPC_ask_value("RD\r", 2.0, &S.in.display_concentration) ||
        !CPC_ask_value("R1\r", 2.0, &S.in.T_condenser) || !CPC_ask_value("R2\r", 2.0, &S.in.T_saturator) ||
        !CPC_ask_bit("R5\r", 2.0, "READY", 0x0001, &w) || !CPC_ask_bit("R0\r", 2.0, "FULL", 0x0002, &w))
        return FALSE;
    // "RV" only while the instrument is not ready.
    if ((w & 0x0001) && !CPC_ask_bit("RV\r", 2.0, "VAC", 0x0004, &w))
        return FALSE;
    if (w != S.last_flags) {
        S.last_flags = w;
        CPC3010_send_status(TRUE, FALSE, w);
    }
    CPC_conc_or_flags(&S.c, S.last_flags);
    return TRUE;
}

// The count is read first but reported last, so that the instant sent with it carries the readings
// of a poll made in the same pass. When that poll fails, the count is not reported.
BOOL instrument_work()
{
    int count_s, counts;
    if (!read_count(&count_s, &counts))
        return FALSE;
    FTIME now = UTIL_ftime();
    if (now > S.polled_readtime) {
        S.polled_readtime = now + 1.0;
        if (!poll_state())
            return FALSE;
    }
    CPC3010_count(count_s, counts);
    return TRUE;
}

BOOL start_comms()
{
    if (!CPC_write("ZE\r") || !CPC_flush(2.0) || !CPC_write("A00\r"))
        return FALSE;
    char line[256];
    // Silence after A00 is accepted, and two DC commands are then sent before the test below. An
    // answer that does come must be OK.
    if (CPC_read_line(2.0, line, sizeof line, 1.0)) {
        if (strcmp(line, "SWITCHERROR") == 0) {
            CPC3010_send_status(FALSE, TRUE, 0);
            return FALSE;
        }
        if (strcmp(line, "OK") != 0)
            return FALSE;
    } else if (!CPC_write("DC\r") || !CPC_flush(0.5) || !CPC_write("DC\r")) {
        return FALSE;
    }
    int a, b;
    // The pair only proves that the instrument answers; its values are dropped.
    if (!CPC_flush(0.5) || !CPC_ask("DC\r", 2.0, line, sizeof line) || !CPC_parse_pair(line, INT_MIN, &a, &b))
        return FALSE;
    CPC3010_send_status(TRUE, FALSE, 0);
    // With the current time set here, the first pass made after this moment polls the state.
    S.polled_readtime = UTIL_ftime();
    return TRUE;
}

} // namespace

int main(int argc, char **argv)
{
    return CPC3010_main(argc, argv, "!fil;vak2;revision,$Revision: 3641 $ Aug 21 2014 14:24:04", "T1;T2",
                        start_comms, instrument_work);
}
