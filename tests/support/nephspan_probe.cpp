/*
 * Builds span-check requests and picks the messages of one source out of what a probe receives.
 * span_events() turns them into short strings, in the probe's order, that can be compared with
 * kSpanCheckEvents, while wait_span_phase() waits for a single phase.
 */
#include "nephspan_probe.h"

#include <ctime>

namespace vaktest {

NET_COMMON_Neph_SpancheckIssue span_issue_in(double phase_s, double co2_flush_s)
{
    NET_COMMON_Neph_SpancheckIssue r;
    // time() drops the fraction of a second, so the first phase can last up to a second less than
    // phase_s. With phase_s 2 and co2_flush_s 5 the ends are t0 + 2, 7, 9, 11 and 13.
    const double t0 = (double)time(nullptr);
    r.end_init_air_flush = t0 + phase_s;
    r.end_init_co2_flush = r.end_init_air_flush + co2_flush_s;
    r.end_co2_sample = r.end_init_co2_flush + phase_s;
    r.end_sample_air_flush = r.end_co2_sample + phase_s;
    r.end_air_sample = r.end_sample_air_flush + phase_s;
    return r;
}

bool wait_span_phase(BusProbe &probe, const std::string &src, int phase, double timeout_s)
{
    return probe.wait_for(
        [&](const ProbeMsg &m) {
            // The name is tested before as<>() reads the message as a phase.
            return m.name == "MSG_COMMON_NEPH_SPANCHECK_PHASE" && m.src == src &&
                   (int)m.as<NET_COMMON_Neph_SpancheckPhase>().phase == phase;
        },
        timeout_s);
}

std::vector<std::string> span_events(BusProbe &probe, const std::string &src)
{
    std::vector<std::string> out;
    for (const ProbeMsg &m : probe.received()) {
        if (m.src != src)
            continue;
        // Lock messages are known by MULTI or MUTLI in their names; both spellings occur in
        // kSpanCheckEvents.
        if (m.name == "MSG_COMMON_NEPH_SPANCHECK_PHASE")
            out.push_back("phase " + std::to_string((int)m.as<NET_COMMON_Neph_SpancheckPhase>().phase));
        else if (m.name.find("MULTI") != std::string::npos || m.name.find("MUTLI") != std::string::npos)
            out.push_back(m.name);
    }
    return out;
}

const std::vector<std::string> kSpanCheckEvents = {"MSG_FILTER_BYPASSMULTI",
                                                   "phase 1",
                                                   "MSG_CONTAMINATION_BYPASSMULTI",
                                                   "MSG_CONTAMINATION_CONTAMINATEMULTI",
                                                   "phase 2",
                                                   "phase 3",
                                                   "MSG_CONTAMINATION_UNBYPASSMUTLI",
                                                   "MSG_CONTAMINATION_UNCONTAMINATEMUTLI",
                                                   "phase 4",
                                                   "phase 5",
                                                   "MSG_FILTER_UNBYPASSMUTLI",
                                                   "phase 0"};

} // namespace vaktest
