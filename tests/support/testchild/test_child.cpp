// vak2.testchild DIR [ARG...]: an external program for the control daemon's
// tests. It writes its argument vector to DIR/argv (one a line) and its
// process id to DIR/pid, appends
// every line it reads on standard input to DIR/lines, and carries out the
// lines a test appends to DIR/cmd:
//   out TEXT   TEXT and a line end on standard output
//   err TEXT   the same on standard error
//   bulk out|err N   N bytes of "x" without a line end on either
//   burst N TEXT     N lines on standard output at once: TEXT and the
//                    line's number, 0 to N-1
//   flood S out|both TEXT   complete lines without pause for S seconds:
//                    TEXT and the line's number on standard output (both:
//                    also "flood" and the number on standard error); the
//                    count goes to DIR/flooded
//   stop       stop reading standard input (read: read again)
// It ends at the end of its input, or when its parent is gone.
//   exit N     end with exit code N
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

void write_all(int fd, const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t w = write(fd, s.data() + off, s.size() - off);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        off += (size_t)w;
    }
}

void append(const std::string &path, const std::string &s)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return;
    write_all(fd, s);
    close(fd);
}

void burst(unsigned long n, const std::string &text)
{
    std::string all;
    for (unsigned long i = 0; i < n; i++)
        all += text + std::to_string(i) + "\n";
    write_all(STDOUT_FILENO, all);
}

double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// In batches of lines, so that the writes keep the pipe full.
unsigned long flood(double secs, bool both, const std::string &text)
{
    unsigned long n = 0;
    const double until = now_s() + secs;
    std::string out, err;
    while (now_s() < until) {
        out.clear();
        err.clear();
        for (int i = 0; i < 64; i++, n++) {
            out += text + std::to_string(n) + "\n";
            if (both)
                err += "flood " + std::to_string(n) + "\n";
        }
        write_all(STDOUT_FILENO, out);
        if (both)
            write_all(STDERR_FILENO, err);
    }
    return n;
}

void bulk(int fd, unsigned long long n)
{
    const std::string chunk(65536, 'x');
    for (; n >= chunk.size(); n -= chunk.size())
        write_all(fd, chunk);
    write_all(fd, chunk.substr(0, (size_t)n));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s DIR [ARG...]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::string args;
    for (int i = 0; i < argc; i++)
        args += std::string(argv[i]) + "\n";
    append(dir + "/argv", args);
    append(dir + "/pid", std::to_string(getpid()) + "\n");

    // Orphaned (the daemon is gone): nothing more to do.
    const pid_t parent = getppid();
    bool reading = true;
    std::string in, cmds;
    off_t cmd_off = 0;
    for (;;) {
        if (reading) {
            struct pollfd p = {STDIN_FILENO, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[65536];
                ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
                if (n > 0) {
                    in.append(buf, (size_t)n);
                    size_t end = in.rfind('\n');
                    if (end != std::string::npos) {
                        append(dir + "/lines", in.substr(0, end + 1));
                        in.erase(0, end + 1);
                    }
                } else if (n == 0) {
                    return 0;
                }
            }
        } else {
            usleep(10000);
        }

        if (getppid() != parent)
            return 0;
        int fd = open((dir + "/cmd").c_str(), O_RDONLY);
        if (fd < 0)
            continue;
        char buf[65536];
        ssize_t n = pread(fd, buf, sizeof buf, cmd_off);
        close(fd);
        if (n <= 0)
            continue;
        cmd_off += n;
        cmds.append(buf, (size_t)n);
        size_t nl;
        while ((nl = cmds.find('\n')) != std::string::npos) {
            std::string c = cmds.substr(0, nl);
            cmds.erase(0, nl + 1);
            if (c.rfind("out ", 0) == 0)
                write_all(STDOUT_FILENO, c.substr(4) + "\n");
            else if (c.rfind("err ", 0) == 0)
                write_all(STDERR_FILENO, c.substr(4) + "\n");
            else if (c.rfind("bulk ", 0) == 0)
                bulk(c.compare(5, 3, "err") == 0 ? STDERR_FILENO : STDOUT_FILENO, strtoull(c.c_str() + 9, NULL, 10));
            else if (c.rfind("burst ", 0) == 0) {
                char *text = NULL;
                unsigned long n = strtoul(c.c_str() + 6, &text, 10);
                burst(n, *text == ' ' ? text + 1 : text);
            } else if (c.rfind("flood ", 0) == 0) {
                char *rest = NULL;
                double secs = strtod(c.c_str() + 6, &rest);
                bool both = strncmp(rest, " both", 5) == 0;
                const char *text = rest + (both ? 5 : 4);
                unsigned long lines = flood(secs, both, *text == ' ' ? text + 1 : text);
                append(dir + "/flooded", std::to_string(lines) + "\n");
            } else if (c == "stop")
                reading = false;
            else if (c == "read")
                reading = true;
            else if (c.rfind("exit ", 0) == 0)
                return atoi(c.c_str() + 5);
        }
    }
}
