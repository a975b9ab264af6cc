// Span-check helpers of the nephelometer client tests.
#pragma once

#include <string>
#include <vector>

#include "busprobe.h"
#include "net_ds/common.h"

namespace vaktest {

// A request whose phases last phase_s seconds from now, the CO2 flush co2_flush_s.
NET_COMMON_Neph_SpancheckIssue span_issue_in(double phase_s, double co2_flush_s);
// Waits for the phase message of src with that phase.
bool wait_span_phase(BusProbe &probe, const std::string &src, int phase, double timeout_s = kDeadline);

// The phase ("phase N") and lock messages of src among what the probe
// received, in order.
std::vector<std::string> span_events(BusProbe &probe, const std::string &src);
// Those of one check that runs to its end.
extern const std::vector<std::string> kSpanCheckEvents;

} // namespace vaktest
