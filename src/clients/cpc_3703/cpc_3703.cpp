// Listener of a 3703 CPC that streams its concentration with units,
// corrected for the configured sample flow.
#include "cpcparse.h"
#include "cpcstream.h"
#include "msg_list.h"
#include "net_ds/cpc_3703.h"

namespace {

// The parser splits the line into a number and the factor for its unit, and both are combined with
// the configured flow. A line that does not parse fails and leaves *conc untouched; no line is
// marked as ignored.
BOOL concentration(const char *line, double flow, double *conc, BOOL *ignored)
{
    double value, factor;
    *ignored = FALSE;
    if (!CPC3703_parse(line, &value, &factor))
        return FALSE;
    *conc = CPC3703_concentration(value, factor, flow);
    return TRUE;
}

const CPC_stream_def g_def = {"cpc_3703",
                              "!fil;vak2;revision,$Revision: 3194 $ Aug 21 2014 14:24:04",
                              MSG_CPC_3703_INSTANT,
                              MSG_CPC_3703_AVERAGE,
                              MSG_CPC_3703_STATUS,
                              nullptr,
                              concentration};

} // namespace

int main(int argc, char **argv)
{
    // These payload types must stay in step with the instant, average and status message numbers
    // in g_def.
    return CPC_stream<NET_CPC_3703_Instant, NET_CPC_3703_Avg, NET_CPC_3703_Status>::main(argc, argv, &g_def);
}
