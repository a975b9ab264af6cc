#include "station.h"

#include <regex>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "consts.h"
#include "sock.h"

namespace vaktest {

namespace {

bool accepts(const char *path)
{
    return wait_until([&] { return unix_connect(path, 0.2).ok(); });
}

} // namespace

bool start_server(Process &p, const std::vector<std::string> &args, const SpawnOptions &opt)
{
    return p.start("vak2", args, opt) && accepts(VAK_MAIN_SOCKET);
}

bool start_seriald(Process &p)
{
    return p.start("vak2.seriald", {}) && accepts(VAK_SERIALD_SOCKET);
}

bool seriald_drop_connection(const Process &seriald, const std::string &port_name)
{
    // The daemon names the socket of each connection whose port it opened;
    // the last note for the port is the connection in use.
    const std::regex re("Opened port \"([^\"]*)\", socket ([0-9]+)");
    const std::string err = seriald.err();
    int fd = -1;
    for (std::sregex_iterator it(err.begin(), err.end(), re), end; it != end; ++it)
        if ((*it)[1] == port_name)
            fd = std::stoi((*it)[2]);
    if (fd < 0)
        return false;
    int pidfd = (int)syscall(SYS_pidfd_open, seriald.pid(), 0);
    if (pidfd < 0)
        return false;
    int mine = (int)syscall(SYS_pidfd_getfd, pidfd, fd, 0);
    close(pidfd);
    if (mine < 0)
        return false;
    // Shutting the shared socket down ends it for both ends at once.
    bool ok = shutdown(mine, SHUT_RDWR) == 0;
    close(mine);
    return ok;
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
