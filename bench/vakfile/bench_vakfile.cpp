// Time to take the complete lines held by one registry read entry, one
// line a call as the control daemon takes a child's lines, for 1, 4 and
// 16 MB of 80-byte lines. The time per megabyte stays the same when a
// line costs its own length.
//
// Usage: bench_vakfile [megabytes ...]   (default 1 4 16)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/select.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "vakfile.h"

namespace {

double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Hosts the registry's hooks until the entry has read everything the
// writer put into the pipe.
void fill(int rfd, int wfd, size_t lines)
{
    std::thread writer([wfd, lines] {
        std::string line(79, 'x');
        line += '\n';
        std::string chunk;
        for (size_t i = 0; i < 1024; i++)
            chunk += line;
        for (size_t done = 0; done < lines;) {
            size_t n = lines - done < 1024 ? lines - done : 1024;
            const char *p = chunk.data();
            size_t left = n * 80;
            while (left > 0) {
                ssize_t w = write(wfd, p, left);
                if (w <= 0)
                    return;
                p += w;
                left -= (size_t)w;
            }
            done += n;
        }
        close(wfd);
    });
    fd_set rx, tx;
    FD_ZERO(&rx);
    FD_ZERO(&tx);
    int fd_max = 0;
    while (!VAKFILE_input_ended(rfd)) {
        VAKFILE_dispatch_pre_select(&rx, &tx, &fd_max);
        fd_set srx = rx, stx = tx;
        struct timeval to = {0, 50000};
        if (select(fd_max + 1, &srx, &stx, NULL, &to) > 0)
            VAKFILE_dispatch_post_select(&rx, &tx, &srx, &stx, &fd_max);
    }
    writer.join();
}

void run(size_t mb)
{
    const size_t lines = mb * 1000 * 1000 / 80;
    int p[2];
    if (pipe(p) != 0) {
        perror("pipe");
        exit(1);
    }
    VAKFILE_multi_init();
    VAKFILE_associate_fh(p[0], VAKFILE_READ);
    // A line reader from the start: held complete lines are not one long
    // pending line.
    VAKFILE_read_offsetof(p[0], "\n");
    fill(p[0], p[1], lines);
    std::vector<char> buf(4096);
    size_t taken = 0;
    double t0 = now_s();
    while (VAKFILE_readuntil_int(p[0], buf.data(), buf.size(), "\n", TRUE) != (size_t)-1)
        taken++;
    double t = now_s() - t0;
    printf("%3zu MB  %8zu lines  %9.4f s  %8.4f s/MB%s\n", mb, taken, t, t / (double)mb,
           taken == lines ? "" : "  (lines missing)");
    VAKFILE_multi_destroy();
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; i++)
        sizes.push_back((size_t)atol(argv[i]));
    if (sizes.empty())
        sizes = {1, 4, 16};
    for (size_t mb : sizes)
        run(mb);
    return 0;
}
