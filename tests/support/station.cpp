#include "station.h"

#include "consts.h"
#include "sock.h"

namespace vaktest {

namespace {

bool accepts(const char *path)
{
    return wait_until([&] { return unix_connect(path, 0.2).ok(); });
}

} // namespace

bool start_server(Process &p, const std::vector<std::string> &args)
{
    return p.start("vak2", args) && accepts(VAK_MAIN_SOCKET);
}

bool start_seriald(Process &p)
{
    return p.start("vak2.seriald", {}) && accepts(VAK_SERIALD_SOCKET);
}

std::string fixture_conf(const std::string &prefix, const std::string &port, const std::string &log_dir)
{
    std::string c;
    if (!log_dir.empty())
        c += "Disk;LogDir," + log_dir + "\n";
    c += prefix + ";Port," + port + ":9600n81\n";
    c += prefix + ";fil;name," + prefix + "\n";
    return c;
}

} // namespace vaktest
