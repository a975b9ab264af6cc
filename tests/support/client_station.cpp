/*
 * Brings up a station in dependency order and then judges the client from two sides: the messages
 * the probe received and the lines in its log files. Both are filtered by prefix, which is the
 * client's name on the bus and the base name of its log series. start() must come first, because
 * it sets prefix and log_dir, which the other methods use.
 */
#include "client_station.h"

#include <csignal>
#include <sys/stat.h>

#include "harness.h"
#include "net_ds/log.h"
#include "station.h"
#include "util.h"
#include "wait_until.h"

namespace vaktest {

bool ClientStation::start(const std::string &program, const std::string &pfx, const std::string &port,
                          const std::string &extra, const SpawnOptions &opt)
{
    prefix = pfx;
    log_dir = test_path("log");
    mkdir(log_dir.c_str(), 0755);
    // The chain stops at the first failure. The configuration is written before any program
    // starts, and the probe connects before the client so that it is there for the client's first
    // messages.
    return write_vak_conf("Disk;StationID,tst\n" + fixture_conf(prefix, port, log_dir) + extra) &&
           start_server(server) && start_seriald(seriald) && probe.connect("PROBE") &&
           client.start(program, {prefix}, opt);
}

bool ClientStation::wait_status(const char *msg_name, bool up, double timeout_s)
{
    return probe.wait_for(
        [&](const ProbeMsg &m) {
            // The first payload byte is read as the flag, hence the check for an empty payload.
            // Earlier messages count, so an old "up" satisfies a new wait unless the probe is
            // cleared first.
            return m.name == msg_name && m.src == prefix && !m.payload.empty() && (m.payload[0] != 0) == up;
        },
        timeout_s);
}

std::vector<std::string> ClientStation::records(const std::string &code)
{
    // The flush is a request with no reply to wait for; the pump gives the client 0.2 s to write
    // before the files are read.
    probe.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
    probe.pump(0.2);
    return log_records(log_dir, prefix, prefix + code);
}

std::vector<std::string> ClientStation::record_at(const std::string &code, double t)
{
    // The commas on both sides make the time match a whole field: 1000.7 becomes ",1000,", which
    // doesn't match 11000. Each poll flushes the log again, and when several records match, the
    // last one wins.
    const std::string tag = "," + std::to_string((long)t) + ",";
    std::string line;
    wait_until([&] {
        for (const std::string &l : records(code))
            if (l.find(tag) != std::string::npos)
                line = l;
        return !line.empty();
    });
    return line.empty() ? std::vector<std::string>{} : record_columns(line);
}

std::vector<std::string> ClientStation::headers(const std::string &text)
{
    std::vector<std::string> out;
    for (const std::string &l : log_lines(log_dir, prefix))
        if (!l.empty() && l[0] == '!' && l.find(text) != std::string::npos)
            out.push_back(l);
    return out;
}

std::vector<ProbeMsg> ClientStation::of(const char *msg_name)
{
    std::vector<ProbeMsg> out;
    for (const ProbeMsg &m : probe.received())
        if (m.name == msg_name && m.src == prefix)
            out.push_back(m);
    return out;
}

bool ClientStation::new_average(double t, const char *msg_name, ProbeMsg *out)
{
    NET_LOG_NewAverage na{};
    na.starttime = t;
    probe.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    return probe.wait_for(
        [&](const ProbeMsg &m) { return m.name == msg_name && m.src == prefix && m.as<double>() == t; }, kDeadline,
        out);
}

bool ClientStation::stop()
{
    // False also when the program ends by itself with a status other than 0.
    return client.signal(SIGTERM) && client.wait_exit() && client.exit_code() == 0;
}

std::vector<std::string> record_columns(const std::string &line)
{
    std::vector<std::string> out;
    char f[256];
    // Field 4 is the first data column, after four leading ones: "X1,tst,1000,text,5,6" gives "5"
    // and "6".
    for (int i = 4; UTIL_stringfield(line.c_str(), ",", i, f, sizeof f); i++)
        out.push_back(f);
    return out;
}

} // namespace vaktest
