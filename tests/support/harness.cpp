/*
 * Isolates a test process, gives it a directory and offers file and disk helpers that work there.
 * harness_enter goes from namespaces to mounts, loopback and directory, each step relying on the
 * ones before it. The directory path in g_dir is shared by the helpers and by cleanup.
 * harness_leave kills the spawned programs and deletes the directory, but the namespaces last as
 * long as the process.
 */
#include "harness.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "proc.h"

#ifndef VAK_BIN_DIR
#error "VAK_BIN_DIR must name the build's bin directory"
#endif

namespace vaktest {

namespace {

std::string g_dir;
bool g_active = false;

std::string errtext(const char *what)
{
    return std::string(what) + ": " + strerror(errno);
}

bool loopback_up(std::string *why)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *why = errtext("socket");
        return false;
    }
    struct ifreq ifr {};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        // Added to the flags just read, so that the others keep their values.
        ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
        ok = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    }
    if (!ok)
        *why = errtext("bringing up lo");
    close(s);
    return ok;
}

void remove_dir()
{
    // An empty name means there is nothing to remove. Clearing it at the end makes a second call
    // harmless, such as the exit handler running after harness_leave.
    if (g_dir.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    g_dir.clear();
}

bool make_dir(std::string *why)
{
    char tmpl[] = "/tmp/vaktest.XXXXXX";
    if (!mkdtemp(tmpl)) {
        *why = errtext("mkdtemp");
        return false;
    }
    // Recorded before etc is made, so that remove_dir can still find the directory if the next
    // step fails.
    g_dir = tmpl;
    if (mkdir((g_dir + "/etc").c_str(), 0755) != 0) {
        *why = errtext("mkdir etc");
        return false;
    }
    setenv("VAK2", g_dir.c_str(), 1);
    // Programs started by the test inherit this environment; settings from the caller's shell must
    // not reach them.
    unsetenv("VAK2SERVER");
    unsetenv("VAK2STARTUP");
    return true;
}

} // namespace

bool harness_enter(std::string *why)
{
    // unshare moves only the calling thread, so a thread started earlier would stay in the old
    // namespaces.
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        *why = errtext("unshare(CLONE_NEWNS | CLONE_NEWNET)") +
               " (end-to-end tests need root to get private namespaces)";
        return false;
    }
    // Must come before the tmpfs mount: with shared propagation, the mount over /run would also
    // appear in the host's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = errtext("making mounts private");
        return false;
    }
    if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        *why = errtext("mounting tmpfs on /run");
        return false;
    }
    if (mkdir("/run/vak", 0755) != 0) {
        *why = errtext("mkdir /run/vak");
        return false;
    }
    struct stat st;
    // Looks through the other path, so it fails on a system where /var/run does not lead to a vak
    // directory.
    if (stat("/var/run/vak", &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = "/var/run/vak does not lead to the private /run/vak";
        return false;
    }
    if (!loopback_up(why))
        return false;
    if (!make_dir(why))
        return false;
    g_active = true;
    return true;
}

void harness_leave()
{
    // Killed first, since a program still running could create files while the tree is being
    // deleted.
    kill_all_spawned();
    remove_dir();
    g_active = false;
}

bool harness_active()
{
    return g_active;
}

const std::string &test_dir()
{
    // Outside the harness (unit tests of fixtures) a plain temporary
    // directory stands in, removed at exit.
    if (g_dir.empty()) {
        std::string why;
        if (!make_dir(&why)) {
            fprintf(stderr, "vaktest: no test directory: %s\n", why.c_str());
            abort();
        }
        // Registered after g_dir was constructed, so the handler runs before that string is
        // destroyed.
        atexit(remove_dir);
    }
    return g_dir;
}

const std::string &vak2_dir()
{
    return test_dir();
}

std::string test_path(const std::string &rel)
{
    return test_dir() + "/" + rel;
}

const char *bin_dir()
{
    return VAK_BIN_DIR;
}

std::string bin_path(const std::string &program)
{
    return std::string(VAK_BIN_DIR) + "/" + program;
}

bool write_test_file(const std::string &rel, const std::string &content)
{
    std::filesystem::path p(test_path(rel));
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    FILE *f = fopen(p.c_str(), "w");
    if (!f)
        return false;
    bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
    // fclose flushes the buffer, so a full disk may show up only here. It is called first so that
    // the file is closed even after a short write.
    return fclose(f) == 0 && ok;
}

bool write_vak_conf(const std::string &content)
{
    return write_test_file("etc/vak.conf", content);
}

std::string read_file(const std::string &path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(fd);
    return out;
}

bool mount_small_disk(const std::string &rel, const std::string &size)
{
    const std::string dir = test_path(rel);
    // mkdir makes one level only: the parent must exist and the directory must not. Call this
    // after harness_enter, so that the mount stays in the private namespace.
    return mkdir(dir.c_str(), 0755) == 0 &&
           mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0;
}

bool fill_disk(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string block(4096, 'f');
    // A short write counts as progress and is tried again, so the last partial block is used too.
    // The file stays behind to keep the disk full; on a disk without a small limit this would take
    // all its space.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    return true;
}

} // namespace vaktest
