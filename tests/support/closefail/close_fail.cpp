// Preloaded into a program under test (LD_PRELOAD): close() of the file
// that VAKTEST_CLOSE_FAIL names reports EIO while "<that name>.fail"
// exists, as a file system that writes back at close reports a write-back
// that failed. The descriptor is closed all the same; each failure is told
// on standard error, so a test knows when a line has met it.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

extern "C" int close(int fd)
{
    static int (*real_close)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
    const char *target = getenv("VAKTEST_CLOSE_FAIL");
    bool fail = false;
    if (target != nullptr && *target != '\0') {
        char link[64], path[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, path, sizeof path - 1);
        if (n > 0) {
            path[n] = '\0';
            fail = strcmp(path, target) == 0 && access((std::string(target) + ".fail").c_str(), F_OK) == 0;
        }
    }
    int r = real_close(fd);
    if (fail && r == 0) {
        static const char said[] = "closefail: EIO\n";
        ssize_t w = write(2, said, sizeof said - 1);
        (void)w;
        errno = EIO;
        return -1;
    }
    return r;
}
