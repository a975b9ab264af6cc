// The generic serial logger: every line from its port appended, stamped
// with the UTC time, to a plain text file. No data log, no registration,
// nothing sent on the bus.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "client.h"
#include "diag.h"
#include "serlog.h"
#include "util.h"

namespace {

SERLOG_config g_cfg;
std::vector<char> g_line;
std::string g_file;
BOOL g_have_file;
// Lines are dropped while the file cannot be opened; say so once, and once
// more when writing works again.
BOOL g_failing;

CLIENT_def g_def;

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    SERLOG_read_config(local, &g_cfg);
    const char *f = CONF_lookup(local, "File");
    g_have_file = f != NULL;
    g_file = f ? f : "";
    if (g_cfg.read_buffer_size > 0 && g_have_file)
        g_line.assign(g_cfg.read_buffer_size, '\0');
    SERLOG_set_pause(&g_def, &g_cfg, g_line.empty());
}

void failing(const char *what)
{
    if (!g_failing)
        VAK_NOTE("Unable to %s \"%s\" (%s), dropping lines", what, g_file.c_str(), strerror(errno));
    g_failing = TRUE;
}

// Takes the file back to size, through fd or, once it is closed, by name.
void cut_back(int fd, off_t size)
{
    if ((fd >= 0 ? ftruncate(fd, size) : truncate(g_file.c_str(), size)) != 0)
        VAK_NOTE("Unable to cut \"%s\" back to %lld bytes (%s)", g_file.c_str(), (long long)size, strerror(errno));
}

// Each stamped line goes out in one write; one cut short (a full disk) is
// taken back, so that no part of it runs into the next line.
void one_line(const char *line)
{
    int fd = open(g_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd == -1) {
        failing("open");
        return;
    }
    time_t now = time(NULL);
    struct tm tm;
    gmtime_r(&now, &tm);
    char stamp[80];
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ,I,", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string text = std::string(stamp) + line + "\n";
    struct stat st;
    BOOL sized = fstat(fd, &st) == 0;
    ssize_t w;
    do
        w = write(fd, text.data(), text.size());
    while (w < 0 && errno == EINTR);
    BOOL whole = w >= 0 && (size_t)w == text.size();
    if (!whole) {
        if (w >= 0) // a short write gives no reason: the disk is full, as a rule
            errno = ENOSPC;
        failing("write");
        if (w > 0 && sized)
            cut_back(fd, st.st_size);
    }
    // Some file systems report a lost write only here: the line is not
    // written either, and what of it may have reached the file goes.
    if (close(fd) != 0 && whole) {
        failing("close");
        whole = FALSE;
        if (sized)
            cut_back(-1, st.st_size);
    }
    if (!whole)
        return;
    if (g_failing)
        VAK_NOTE("Writing \"%s\" again", g_file.c_str());
    g_failing = FALSE;
}

BOOL instrument_work()
{
    if (!g_line.empty())
        SERLOG_read_lines(&g_cfg, g_line.data(), one_line);
    return TRUE;
}

void instrument_cleanup()
{
    g_line.clear();
    g_file.clear();
}

} // namespace

int main(int argc, char **argv)
{
    g_def.pre_init = pre_init;
    g_def.start_comms = SERLOG_start_comms;
    g_def.instrument_work = instrument_work;
    g_def.instrument_cleanup = instrument_cleanup;
    g_def.no_log = TRUE;
    g_def.no_register = TRUE;
    return CLIENT_main(argc, argv, &g_def);
}
