// Listener of a pulse counter that streams counts per second, one column
// per channel; the configured column gives the concentration.
#include "cpcparse.h"
#include "cpcstream.h"
#include "msg_list.h"
#include "net_ds/cpc_pulse.h"

namespace {

int g_channel = 1;

void configure(CONF_node *local)
{
    g_channel = PULSE_channel(CONF_lookup(local, "Channel"));
}

BOOL concentration(const char *line, double flow, double *conc, BOOL *ignored)
{
    double counts;
    if (!PULSE_parse(line, g_channel, &counts, ignored))
        return FALSE;
    if (!*ignored)
        *conc = CPC_concentration(counts, 1.0, flow);
    return TRUE;
}

const CPC_stream_def g_def = {"cpc_pulse",
                              "!fil;vak2;revision,$Revision: 3194 $ Aug 21 2014 14:24:05",
                              MSG_CPC_PULSE_INSTANT,
                              MSG_CPC_PULSE_AVERAGE,
                              MSG_CPC_PULSE_STATUS,
                              configure,
                              concentration};

} // namespace

int main(int argc, char **argv)
{
    return CPC_stream<NET_CPC_Pulse_Instant, NET_CPC_Pulse_Avg, NET_CPC_Pulse_Status>::main(argc, argv, &g_def);
}
