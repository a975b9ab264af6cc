// One acquisition client under test with the whole station around it: the
// server, the serial daemon, the client on a simulator's pseudo-terminal and
// a bus probe, plus the client's data log records and header lines.
#pragma once

#include <string>
#include <vector>

#include "busprobe.h"
#include "proc.h"

namespace vaktest {

class ClientStation {
public:
    // Writes the configuration (the client's section on port, its log
    // series in log/, then extra), starts the services, the probe and the
    // program with prefix as its argument (and opt).
    bool start(const std::string &program, const std::string &prefix, const std::string &port,
               const std::string &extra = "", const SpawnOptions &opt = {});
    // Waits for a status message of the client whose have_comms is up.
    bool wait_status(const char *msg_name, bool up, double timeout_s = 30.0);
    // Record lines of one code (the log is flushed first).
    std::vector<std::string> records(const std::string &code);
    // The data columns of the record of one code stamped t, waited for
    // (empty when none came).
    std::vector<std::string> record_at(const std::string &code, double t);
    // Header lines of the client's series that contain text.
    std::vector<std::string> headers(const std::string &text);
    // The probe's messages of one type from the client.
    std::vector<ProbeMsg> of(const char *msg_name);
    // Broadcasts a new average at t and waits for msg_name from the client.
    bool new_average(double t, const char *msg_name, ProbeMsg *out = nullptr);
    // Raises SIGTERM and waits for exit status 0.
    bool stop();

    Process server, seriald, client;
    BusProbe probe;
    std::string prefix, log_dir;
};

// The data columns of a record line (after the code, station, time and
// time text).
std::vector<std::string> record_columns(const std::string &line);

} // namespace vaktest
