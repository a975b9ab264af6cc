// Listener of a TSI 3010 that another program polls on the same port: it
// never writes and takes the count answers it overhears.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "cpc_3010.h"
#include "cpcparse.h"

namespace {

CPC3010_state &S = g_cpc;
constexpr int kMaxTries = 30;

// Lines without a count are put up with until the timeout has run since the last count. With 6 s
// and a count at 100, another kind of line is accepted at 105 but ends the pass as failed at 107.
// A skipped line passes without renewing that time.
BOOL instrument_work()
{
    int count_s, counts;
    switch (CPC3010_hear(&CPC_link_lines, S.timeout, &count_s, &counts)) {
    case CPC3010_OTHER:
        return !(UTIL_ftime() > S.last_valid + S.timeout);
    case CPC3010_SKIP:
        return TRUE;
    case CPC3010_COUNT:
        S.last_valid = UTIL_ftime();
        CPC3010_count(count_s, counts);
        return TRUE;
    case CPC3010_NONE:
    case CPC3010_BAD:
        break;
    }
    return FALSE;
}

BOOL start_comms()
{
    char line[256];
    int tries = 0;
    // Looks for a line of digits alone. When the lines run out before one is found, it flushes and
    // begins again, but tries is not reset, so the limit covers all rounds together.
    for (;;) {
        if (!CPC_flush(0.5) || !CPC_read_line(S.timeout, line, sizeof line))
            return FALSE;
        BOOL have = TRUE;
        while (have && !CPC_digits_only(line)) {
            if (++tries > kMaxTries)
                return FALSE;
            have = CPC_read_line(0.5, line, sizeof line);
        }
        if (have)
            break;
    }
    int counts, other;
    if (!CPC_read_line(0.5, line, sizeof line) || !CPC_parse_pair(line, INT_MIN, &counts, &other) || counts < 0)
        return FALSE;
    if (!CPC_flush(0.5))
        return FALSE;
    // Without this the first line that is no count would be measured against -1 and fail at once.
    S.last_valid = UTIL_ftime();
    CPC3010_send_status(TRUE, FALSE, 0);
    return TRUE;
}

} // namespace

int main(int argc, char **argv)
{
    return CPC3010_main(argc, argv, "!fil;vak2;revision,$Revision: 2119 $ Aug 21 2014 14:24:04", "", start_comms,
                        instrument_work);
}
