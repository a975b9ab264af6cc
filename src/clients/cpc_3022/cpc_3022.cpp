// Acquisition client of the polled TSI 3022 CPC: a count block per pass
// and, once a second, the displayed concentration, temperatures, flow and
// state words. A failed pass is tried once more at once.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpccommon.h"
#include "cpcparse.h"
#include "msg_list.h"
#include "net_ds/cpc_3022.h"

namespace {

struct State {
    CPC_conc c;
    NET_CPC_3022_Instant in;
    WORD last_flags;
    FTIME polled_readtime;
} S;

LOG_map_defn g_table[8];

void send_status(BOOL have_comms, WORD flags)
{
    CPC_send_status<NET_CPC_3022_Status>(MSG_CPC_3022_STATUS, have_comms, flags);
}

// Asks for one value after another and gives up at the first request that fails, with the earlier
// values already stored. The state word starts from 0, so bits that no longer apply disappear.
BOOL poll_state()
{
    WORD w = 0;
    const char *e = "ERROR";
    double q;
    if (!CPC_ask_value("RD\r\n", 2.0, &S.in.display_concentration, e) ||
        !CPC_ask_value("R1\r\n", 2.0, &S.in.T_condenser, e) || !CPC_ask_value("R2\r\n", 2.0, &S.in.T_saturator, e) ||
        !CPC_ask_value("R3\r\n", 2.0, &S.in.T_optics, e) || !CPC_ask_value("R4\r\n", 2.0, &q, e) ||
        !CPC_ask_bit("R5\r\n", 2.0, "READY", 0x0001, &w, e) || !CPC_ask_bit("R0\r", 2.0, "FULL", 0x0002, &w, e))
        return FALSE;
    // The reported flow is scaled for the lpm of the Q row: 5 becomes 0.3. A missing value is
    // passed on as missing and not scaled.
    S.in.Q = CPC_missing(q) ? MVC : q * 0.06;
    // Sent on a change only, which keeps the once-a-second poll from repeating the same status.
    if (w != S.last_flags) {
        S.last_flags = w;
        send_status(TRUE, w);
    }
    return TRUE;
}

// Reads the count block, polls the state when it is due and reports the count last, so a failed
// poll also loses the count of this pass.
BOOL instrument_work()
{
    int count_s, counts;
    if (!CPC_write("D\r\n") || !CPC_read_count_block(&CPC_link_lines, -1, 0, TRUE, &count_s, &counts))
        return FALSE;
    FTIME now = UTIL_ftime();
    if (now > S.polled_readtime) {
        // Moved on before the poll, so the second try after a failed poll asks for the count alone
        // unless a second has gone by meanwhile.
        S.polled_readtime = now + 1.0;
        if (!poll_state())
            return FALSE;
    }
    // Done on each pass, not just after a poll, so the last known flags go with the counts read
    // between two polls.
    CPC_conc_or_flags(&S.c, S.last_flags);
    // A block with no count time is still a good pass; there is just nothing to report.
    if (count_s > 0)
        CPC_report(&S.c, MSG_CPC_3022_INSTANT, &S.in, CPC_concentration(counts, count_s, S.c.flow));
    return TRUE;
}

// Sends an empty line, waits, clears the input and then asks for one count block. That block shows
// that the link works and its numbers are not used.
BOOL start_comms()
{
    if (!CPC_write("\r\n"))
        return FALSE;
    UTIL_fsleep(1.0);
    int count_s, counts;
    if (!CPC_flush(2.0) || !CPC_write("D\r\n") ||
        !CPC_read_count_block(&CPC_link_lines, 1.0, INT_MIN, FALSE, &count_s, &counts))
        return FALSE;
    send_status(TRUE, 0);
    // Makes the state poll due on the first pass after this moment, which replaces the flags of 0
    // just sent.
    S.polled_readtime = UTIL_ftime();
    return TRUE;
}

// Puts the flags back to the 0 that is sent, so that flags found after a reconnect count as a
// change.
void drop_comms()
{
    S.last_flags = 0;
    S.polled_readtime = -1;
    send_status(FALSE, 0);
}

void pre_init(CONF_node *)
{
    NET_CPC_3022_Instant &in = S.in;
    memset(&in, 0, sizeof in);
    in.start_time = in.running.start_time = -1;
    // The memset left these at 0, which would look like real readings until the first poll.
    in.concentration = in.display_concentration = in.T_condenser = in.T_saturator = in.T_optics = in.Q = MVC;
    in.running.concentration = in.running.stddev_concentration = MVC;
    S.last_flags = 0;
    S.polled_readtime = -1;
    int i = 0;
    g_table[i++] = CPC_conc_row(&S.c);
    g_table[i++] = CPC_row("T1", "*@02.1f", LVT_DOUBLE, &in.T_condenser, "Instantaneous condenser temperature (C)");
    g_table[i++] = CPC_row("T2", "*@02.1f", LVT_DOUBLE, &in.T_saturator, "Instantaneous saturator temperature (C)");
    g_table[i++] = CPC_row("T3", "*@02.1f", LVT_DOUBLE, &in.T_optics, "Instantaneous optics temperature (C)");
    g_table[i++] = CPC_row("Q", "*@02.1f", LVT_DOUBLE, &in.Q, "Instantaneous reported flow rate (lpm)");
    // Five of the eight slots are filled by now, so three remain for the flag rows.
    CPC_flag_rows(g_table, i, &S.c);
}

// The names in the "m" list are those given to the rows in pre_init; renaming one means changing
// both places.
const CLIENT_record g_records[] = {
    {"a", "F1;F2;N", nullptr}, {"m", "T1;T2;T3;Q", nullptr}, {nullptr, nullptr, nullptr}};

} // namespace

int main(int argc, char **argv)
{
    // Only the address of the table is taken here. Its rows are written later by pre_init.
    static const CPC_counter k = {"cpc_3022",
                                  "!fil;vak2;revision,$Revision: 4559 $ Aug 21 2014 14:24:04",
                                  g_table,
                                  g_records,
                                  &S.c,
                                  CPC_send_average<NET_CPC_3022_Avg, MSG_CPC_3022_AVERAGE>,
                                  pre_init,
                                  start_comms,
                                  instrument_work,
                                  drop_comms};
    static CLIENT_def d;
    CPC_counter_hooks(&d, &k);
    d.pause_kind = CLIENT_PAUSE_SLEEP;
    d.pause = 0.5;
    d.retry_wait = 10.0;
    d.retry_failed_pass = TRUE;
    return CLIENT_main(argc, argv, &d);
}
