// The private world of one end-to-end test process: its own mount namespace
// with a fresh tmpfs over /run (so /var/run/vak belongs to the test), its own
// network namespace with loopback up (port 8567, 127.0.0.1 and 127.0.0.2 are
// private), and its own directory, which is also $VAK2.
#pragma once

#include <string>

namespace vaktest {

// Enters the namespaces, creates the test directory with etc/ and sets VAK2
// (and clears VAK2SERVER and VAK2STARTUP) in this process's environment.
// Must run before any thread starts. On failure *why tells what went wrong.
bool harness_enter(std::string *why);
// Kills what the test left running and removes the test directory.
void harness_leave();
bool harness_active();

// The test's directory; $VAK2 of every program the test starts.
const std::string &test_dir();
const std::string &vak2_dir();
// Path of a file under the test directory.
std::string test_path(const std::string &rel);

// The build's bin directory and a program in it.
const char *bin_dir();
std::string bin_path(const std::string &program);

// Writes a file under the test directory (parents created); false on failure.
bool write_test_file(const std::string &rel, const std::string &content);
// Writes $VAK2/etc/vak.conf.
bool write_vak_conf(const std::string &content);
// Whole file, or "" when it cannot be read.
std::string read_file(const std::string &path);

// A directory made under the test directory with a tmpfs of the given size
// ("512k") mounted on it, for a disk that fills; gone with the namespace.
bool mount_small_disk(const std::string &rel, const std::string &size);
// Writes path until its disk refuses more; false when it cannot be opened.
bool fill_disk(const std::string &path);

} // namespace vaktest
