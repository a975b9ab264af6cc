// The station's services as real processes for end-to-end tests: the
// message server and the serial daemon, each waited for until its socket
// takes connections, and the test configuration of fixture clients.
#pragma once

#include <string>

#include "proc.h"

namespace vaktest {

// Starts vak2 (args as given) and waits until its socket accepts.
bool start_server(Process &p, const std::vector<std::string> &args = {}, const SpawnOptions &opt = {});
// Starts vak2.seriald and waits until its socket accepts.
bool start_seriald(Process &p);
// Closes the serial daemon's connection of the client that opened port_name
// (as the daemon's note "Opened port" names it), as the daemon drops a
// connection that fails: the client sees its link to the daemon close while
// the port and the daemon's other connections stay. False when no such
// connection was noted or it cannot be reached.
bool seriald_drop_connection(const Process &seriald, const std::string &port_name);
// The configuration lines of a fixture client section: its port, its data
// log series named after it, and "Disk;LogDir" when log_dir is not empty.
std::string fixture_conf(const std::string &prefix, const std::string &port, const std::string &log_dir = "");

} // namespace vaktest
