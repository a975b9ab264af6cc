/*
 * Holds the one state that both 3010 programs work on and joins their start and work hooks to the
 * common counter client. CPC3010_main passes on the addresses of the table and the records; the
 * table rows themselves are written by the pre_init hook. The programs then pass their counts to
 * CPC3010_count, which sends the instant from whatever readings the state holds by then.
 */
#include "cpc_3010.h"

#include <cstring>

#include "msg_list.h"

CPC3010_state g_cpc;

namespace {

CPC3010_state &S = g_cpc;
LOG_map_defn g_table[8];
CLIENT_record g_records[3];
CLIENT_def g_def;

void pre_init(CONF_node *local)
{
    NET_CPC_3010_Instant &in = S.in;
    memset(&in, 0, sizeof in);
    in.start_time = in.running.start_time = -1;
    // Set after the memset, so a value not yet read goes out as missing and not as a reading of 0.
    in.concentration = in.display_concentration = in.T_condenser = in.T_saturator = MVC;
    in.running.concentration = in.running.stddev_concentration = MVC;
    S.last_flags = 0;
    S.polled_readtime = S.last_valid = -1;
    const char *t = CONF_lookup(local, "Timeout");
    S.timeout = t ? UTIL_parse_delimited_inc(t, ":", 60) : 6.0;
    int i = 0;
    g_table[i++] = CPC_conc_row(&S.c);
    g_table[i++] = CPC_row("T1", "*@02.1f", LVT_DOUBLE, &S.in.T_condenser, "Instantaneous condenser temperature (C)");
    g_table[i++] = CPC_row("T2", "*@02.1f", LVT_DOUBLE, &S.in.T_saturator, "Instantaneous saturator temperature (C)");
    // Three rows are in place, which leaves five of the eight slots for what this call appends.
    CPC_flag_rows(g_table, i, &S.c);
}

void drop_comms()
{
    // Matches the 0 sent below, so after a reconnect the first poll with a bit set differs from it
    // and is announced.
    S.last_flags = 0;
    S.polled_readtime = S.last_valid = -1;
    CPC3010_send_status(FALSE, FALSE, 0);
}

} // namespace

void CPC3010_send_status(BOOL have_comms, BOOL dip_error, WORD flags)
{
    NET_CPC_3010_Status st{};
    st.have_comms = have_comms;
    st.dip_error = dip_error;
    st.flags = flags;
    CPC_broadcast(MSG_CPC_3010_STATUS, st, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
}

void CPC3010_count(int count_s, int counts)
{
    if (count_s > 0)
        CPC_report(&S.c, MSG_CPC_3010_INSTANT, &S.in, CPC_concentration(counts, count_s, S.c.flow));
}

int CPC3010_main(int argc, char **argv, const char *revision, const char *monitor_list, BOOL (*start)(void),
                 BOOL (*work)(void))
{
    g_records[0] = {"a", "F1;F2;N", nullptr};
    g_records[1] = {"m", monitor_list, nullptr};
    g_records[2] = {nullptr, nullptr, nullptr};
    static CPC_counter k;
    // Assigned on each call, since a static initialiser would keep the arguments of the first
    // call.
    k = {"cpc_3010", revision, g_table, g_records, &S.c, CPC_send_average<NET_CPC_3010_Avg, MSG_CPC_3010_AVERAGE>,
         pre_init, start, work, drop_comms};
    CPC_counter_hooks(&g_def, &k);
    g_def.retry_wait = 10.0;
    return CLIENT_main(argc, argv, &g_def);
}
