/*
 * Answers the serial protocols of several particle counters and flow meters from a model of the
 * true quantities. Polled devices build a reply in on_line or on_bytes from the command received,
 * and streaming ones build their output in periodic_line; some do both. Both paths read the same
 * model m, so a test that changes it sees the change in the next reply. Several replies also use
 * up a queued or counted fault. An empty string stands for no output.
 */
#include "cpc_sims.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace vaktest {

std::string sfmt(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 1023 characters is cut without notice, so longer replies have to be joined from
    // several calls.
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

namespace {

// A negative concentration or flow gives zero counts; other values round to the nearest whole
// count, halves upwards.
long lround_pos(double v)
{
    return v < 0 ? 0 : std::lround(v);
}

} // namespace

// ------------------------------------------------------------------ 3010

std::string Cpc3010Sim::on_line(const std::string &l)
{
    if (l == "ZE")
        return "";
    if (l == "A00")
        return m.switch_error ? "SWITCHERROR\r" : "OK\r";
    // With the default model 1000 x 23.58333333 x 1 gives "1,23583".
    if (l == "DC")
        return sfmt("%d,%ld\r", m.count_time, lround_pos(m.conc * m.flow * m.count_time));
    if (l == "RD")
        return sfmt("%.1f\r", m.display);
    if (l == "R1")
        return sfmt("%.1f\r", m.T_cond);
    if (l == "R2")
        return sfmt("%.1f\r", m.T_sat);
    if (l == "R5")
        return m.ready ? "READY\r" : "NOTREADY\r";
    if (l == "R0")
        return m.full ? "FULL\r" : "NOTFULL\r";
    if (l == "RV")
        return m.vac ? "VAC\r" : "NOVAC\r";
    return "ERROR\r";
}

std::string Cpc3010Sim::periodic_line()
{
    std::string out;
    // Even lines carry a temperature and odd ones READY, so a client has to pick the count pair
    // out of both numbers and words. The defaults stream 10.5, READY, 1 and then 23583,0.
    for (int i = 0; i < m.other_lines; i++)
        out += i % 2 ? "READY\r" : sfmt("%.1f\r", m.T_cond);
    if (m.stream_counts)
        out += sfmt("%d\r%ld,0\r", m.count_time, lround_pos(m.conc * m.flow * m.count_time));
    return out;
}

// ------------------------------------------------------------------ 3022

std::string Cpc3022Sim::on_line(const std::string &l)
{
    if (l == "D") {
        // A bad block has two lines in place of seventeen, and its counter goes down with each, so
        // good blocks follow by themselves.
        if (m.bad_blocks > 0) {
            m.bad_blocks--;
            return "1\r\nERROR\r\n";
        }
        std::string out = sfmt("%d\r\n%ld,0\r\n", m.count_time, lround_pos(m.conc * m.flow * m.count_time));
        // The count time and the first count make two lines; these fifteen fillers complete the
        // seventeen.
        for (int i = 0; i < 15; i++)
            out += "0,0\r\n";
        return out;
    }
    // This stands before the single R commands so that the error replaces their answer. Any
    // two-character command starting with R uses one up, even one that would get no answer; "D"
    // does not.
    if (l.size() == 2 && l[0] == 'R' && m.error_replies > 0) {
        m.error_replies--;
        return "ERROR\r\n";
    }
    if (l == "RD")
        return sfmt("%.1f\r\n", m.display);
    if (l == "R1")
        return sfmt("%.1f\r\n", m.T_cond);
    if (l == "R2")
        return sfmt("%.1f\r\n", m.T_sat);
    if (l == "R3")
        return sfmt("%.1f\r\n", m.T_opt);
    if (l == "R4")
        return sfmt("%.1f\r\n", m.flow_raw);
    if (l == "R5")
        return m.ready ? "READY\r\n" : "NOTREADY\r\n";
    if (l == "R0")
        return m.full ? "FULL\r\n" : "NOTFULL\r\n";
    return "";
}

// ------------------------------------------------------------------ 3775

std::string Cpc3775Sim::on_line(const std::string &l)
{
    if (l == "SSTART,0")
        return "OK\r\n";
    if (l == "RALL") {
        std::string liq = m.liquid_field.empty() ? sfmt("FULL (%d)", m.liquid) : m.liquid_field;
        return sfmt("%.1f,%04X,39.0,10.0,40.0,30.0,98.5,40.2,3.1,72,%s\r\n", m.conc, m.status, liq.c_str());
    }
    // The model holds cm3/s and the reply is per minute: 5.0 gives "300.000". An rsf text is sent
    // as it is, which lets a test send something that is no number.
    if (l == "RSF")
        return (m.rsf.empty() ? sfmt("%.3f", m.flow_cc_s * 60) : m.rsf) + "\r\n";
    if (l == "RIF")
        return "1.250\r\n";
    if (l == "RCOUNT1") {
        // An rsf text has no number to count with, so a fixed flow takes the place of flow_cc_s.
        // Without it the defaults give 5000 x 5.0 = "25000.000".
        double q = m.rsf.empty() ? m.flow_cc_s : 23.58333333;
        return sfmt("%.3f\r\n", m.conc * q);
    }
    return "ERROR\r\n";
}

// ------------------------------------------------------------------ 3783

std::string Cpc3783Sim::on_line(const std::string &l)
{
    if (l == "SM,0,10")
        return "OK\r\n";
    // rfind from position 0 tests for the prefix alone. The whole line is kept, with its "SR,",
    // for the test to compare.
    if (l.rfind("SR,", 0) == 0) {
        m.clock = l;
        return "OK\r\n";
    }
    // The counts follow the live time, not the full second: 2000 x 0.98 x 0.12 x 16.66667 gives
    // "3920.001". The factor 16.66667 turns l/min into cm3/s.
    if (l == "RRD")
        return sfmt("D,0,1,%04X,%.1f,0,%.3f,%.3f,2500,0,1200\r\n", m.status, m.conc, m.live,
                    m.conc * m.live * 0.12 * 16.66667);
    if (l == "RRS")
        return "S,1010.0,450.0,12.0,60.0,40.0,20.0,25.0\r\n";
    if (l == "RTA")
        return "28.0\r\n";
    if (l == "RIF")
        return "0.600\r\n";
    if (l == "RL")
        return "70\r\n";
    if (l == "RLL")
        return sfmt("%s,%d\r\n", m.liquid_state.c_str(), m.liquid);
    if (l == "RPN")
        return "99\r\n";
    if (l == "RPV")
        return "455.0\r\n";
    return "ERROR\r\n";
}

// ------------------------------------------------------------------ 3781

std::string Cpc3781Sim::on_line(const std::string &l)
{
    if (l == "SM,0,0") {
        m.streaming = false;
        return "OK\r\n";
    }
    if (l == "LM,0")
        return "LM OFF\r\n";
    if (l == "SM,4,10") {
        m.streaming = true;
        return "OK\r\n";
    }
    return "ERROR\r\n";
}

std::string Cpc3781Sim::periodic_line()
{
    // Periods that pass before "SM,4,10" or after "SM,0,0" send nothing. While streaming, the
    // defaults give a flow of 300.0 and 3000 x 0.95 x 0.3 x 16.66667 = "14250.003" counts.
    if (!m.streaming)
        return "";
    return sfmt("S,%.1f,1005.0,39.0,60.0,40.0\r\nD,0,%04X,0,0,%.3f,%.3f\r\n", m.Q_lpm * 1000, m.status, m.live,
                m.conc * m.live * m.Q_lpm * 16.66667);
}

// -------------------------------------------------------------- BMI 1710

std::string Bmi1710Sim::on_line(const std::string &l)
{
    if (l != "status")
        return "";
    int err = 0;
    // Taken after the command check, so an unknown command does not use up an error number.
    if (!m.errors.empty()) {
        err = m.errors.front();
        m.errors.pop_front();
    }
    // Leaving out CONCN drops that one field and keeps the three lines. The raw pct is doubled in
    // each place it is reported: 40 shows as 80.0.
    std::string out = m.concn ? sfmt("CONCN=%.2f OPTCT=%.1f OPTCP=%.1f\r\n", m.conc, m.T4, m.pct * 2)
                              : sfmt("OPTCT=%.1f OPTCP=%.1f\r\n", m.T4, m.pct * 2);
    out += sfmt("condt=%.1f CONDP=%.1f SATTT=%.1f SATTP=%.1f SATBT=%.1f SATBP=%.1f\r\n", m.T1, m.condp, m.T2,
                m.pct * 2, m.T3, m.pct * 2);
    out += sfmt("SATFL=%.0f SATFP=%.1f SMPFL=%.0f INLTT=%.1f ERRNM=%d FILLC=%d\r\n", m.satfl, m.pct * 2, m.smpfl,
                m.Tu, err, m.fill);
    return out;
}

// ----------------------------------------------------------------- pulse

std::string PulseSim::periodic_line()
{
    std::string out;
    for (int c = 1; c <= m.columns; c++)
        out += sfmt("%8ld", c == m.channel ? lround_pos(m.conc * m.flow) : 10L * c);
    return out + "  \r\n";
}

// ------------------------------------------------------------------ 3703

std::string Cpc3703Sim::periodic_line()
{
    // The divisor is fixed, so the reading equals conc at the default flow and falls with m.flow:
    // half the flow shows 200.00 for 400.
    double cc = m.conc * m.flow / 23.58333333;
    return m.per_litre ? sfmt("%10.1f pt/lt\r\n", cc * 1000) : sfmt("%10.2f pt/cc\r\n", cc);
}

// ----------------------------------------------------------- flow meters

std::string TsiTmfSim::on_line(const std::string &l)
{
    if (l == "SSR1000" || l == "SUS")
        return "OK\r\n";
    if (l == "DAFTP0001") {
        // The standard flow is turned into flow at the meter, which grows as the pressure falls:
        // 1.0 gives about 1.0773 at 1013.25 hPa and twice that at half the pressure. T does not
        // enter here, so changing it alters just the second field.
        double flow = m.Q_std / (0.9282607218106436 * (m.P_hPa / 1013.25));
        return sfmt("OK\r\n%.6f,%.2f,%.4f\r\n", flow, m.T, m.P_hPa / 10);
    }
    return "ERR\r\n";
}

std::string VelociCalcSim::on_bytes(const std::string &chunk)
{
    std::string out;
    // The command has no line end, so the raw bytes are searched: "VV" in one chunk draws two
    // pairs of lines, and other bytes are passed over.
    for (char c : chunk) {
        if (c != 'V')
            continue;
        // The literal is split after \xB0 because F and C are hex digits too and would be read as
        // part of the escape. 25.2 shows as 25.2 / 0.56 + 32 = 77.000 in Fahrenheit.
        out += m.fahrenheit ? sfmt("%.3f \xB0" "F\r\n", m.T / 0.56 + 32) : sfmt("%.3f \xB0" "C\r\n", m.T);
        // 0.508 m/s shows as 100.000 ft/m.
        out += m.ft_per_min ? sfmt("%.3f ft/m\r\n", m.V / 0.00508) : sfmt("%.4f m/s\r\n", m.V);
    }
    return out;
}

} // namespace vaktest
