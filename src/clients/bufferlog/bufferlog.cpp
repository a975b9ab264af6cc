/*
 * Runs a program that collects broadcast averages and rewrites a text file from them, and gives it
 * the shared formatting and file helpers. BUFLOG_main starts up in numbered stages, lets the
 * program read its keys and set its filters, then loops over events and messages until the link
 * drops or an exit is asked for. Messages pass through take_message, which holds most of them back
 * until a mark the program sent to itself has returned. The exit handler undoes just the stages
 * that were reached, in reverse order.
 */
#include "bufferlog.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "diag.h"
#include "eventat.h"
#include "libvak2.h"
#include "util.h"

VAKMSG_link g_buflog_lnk;
LOG_avg_control g_buflog_lac;

BUFLOG_mode BUFLOG_mode_from(const char *text)
{
    if (!text)
        return MVCM_NORMAL;
    if (!UTIL_strcasecmp(text, "BLANK"))
        return MVCM_BLANK;
    if (!UTIL_strcasecmp(text, "ZERO"))
        return MVCM_ZERO;
    if (!UTIL_strcasecmp(text, "SINGLEZERO"))
        return MVCM_ZERORAW;
    return MVCM_NORMAL;
}

int BUFLOG_size_from(const char *text)
{
    if (!text)
        return 60;
    char *end;
    errno = 0;
    long n = strtol(text, &end, 10);
    // Zero, negative, overflowing and non-numeric sizes fall back to 60; trailing text is ignored,
    // so 12abc gives 12. errno is cleared above because strtol leaves an old value standing on
    // success.
    if (end == text || errno || n <= 0 || n > INT_MAX)
        return 60;
    return (int)n;
}

void BUFLOG_append_value(std::string &line, double v, const BUFLOG_column &c, BUFLOG_mode mode)
{
    // The product is tested too, since a finite v can overflow when scaled, such as 1e308 times
    // 100.
    if (v == MVC || !std::isfinite(v) || !std::isfinite(v * c.scale)) {
        line += c.missing[mode];
        return;
    }
    char b[64];
    snprintf(b, sizeof b, c.format, v * c.scale);
    line += b;
}

void BUFLOG_read_keys(CONF_node *local, const char *tag_key, const char *tag_default, BUFLOG_keys *k)
{
    k->size = (size_t)BUFLOG_size_from(CONF_lookup(local, "BufferSize"));
    k->have_file = false;
    k->file.clear();
    if (const char *f = CONF_lookup(local, "File")) {
        k->file = f;
        k->have_file = true;
    }
    // The configuration file keeps no empty value; a blank one (" ") stands
    // for it and drops the tag condition.
    const char *tag = CONF_lookup(local, tag_key);
    UTIL_strncpynt(k->tag, tag ? tag : tag_default, sizeof k->tag);
    UTIL_strip_lead_trail_space(k->tag);
}

bool BUFLOG_time_ok(FTIME t)
{
    // Years 0 to 9999 of the proleptic calendar.
    return std::isfinite(t) && t >= -62167219200.0 && t < 253402300800.0;
}

// t must have passed BUFLOG_time_ok: gmtime_r then has a year it can represent, and the year fits
// four digits.
void BUFLOG_append_datetime(std::string &line, FTIME t)
{
    // floor rounds times before 1970 down, so -0.5 becomes -1 and prints as 23:59:59; a plain cast
    // would give 0.
    time_t s = (time_t)floor(t);
    struct tm tm;
    gmtime_r(&s, &tm);
    char b[80];
    snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
    line += b;
}

namespace {

// The file a path names once its symbolic links are followed.
std::string resolve(const char *path)
{
    std::string p = path;
    // The limit ends a circle of links.
    for (int i = 0; i < 40; i++) {
        char buf[PATH_MAX];
        ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
        // readlink fails on anything that is no link, a path not yet existing included, and p is
        // then the answer.
        if (n < 0)
            break;
        buf[n] = '\0';
        if (buf[0] == '/') {
            p = buf;
        } else {
            // A relative target counts from the directory of the link: /data/cur pointing to v2/x
            // becomes /data/v2/x.
            size_t slash = p.rfind('/');
            p = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + buf;
        }
    }
    return p;
}

bool write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

bool fail(std::string *err, int e)
{
    if (err)
        *err = strerror(e);
    return false;
}

} // namespace

bool BUFLOG_write_file(const char *path, const std::string &text, std::string *err)
{
    // Links are followed first because rename would replace the link itself and leave the file
    // behind it as it was.
    const std::string target = resolve(path);
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // The temporary file lies in the target's own directory, since rename works only within one
    // file system. /data/out.txt gives /data/.out.txt.XXXXXX and a bare out.txt gives
    // ./.out.txt.XXXXXX.
    std::string tmp = dir + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        // No room for a temporary file beside it: rewrite in place.
        fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return fail(err, errno);
        bool ok = write_all(fd, text);
        // errno is saved before close can change it, and a close error counts only if no write
        // failed earlier.
        int e = errno;
        if (close(fd) != 0 && ok) {
            ok = false;
            e = errno;
        }
        return ok || fail(err, e);
    }
    // The new file keeps the old one's permissions, or the usual ones.
    struct stat st;
    mode_t mode;
    if (stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // The mask can be read only by setting it, so it is put straight back. A mask of 022 gives
        // 0666 & ~022 = 0644, where mkstemp alone would leave the file at 0600.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = fchmod(fd, mode) == 0 && write_all(fd, text);
    int e = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    // Only a completely written and closed file is renamed over the target, so a reader finds
    // either the old text or the new.
    if (ok && rename(name.data(), target.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        unlink(name.data());
        return fail(err, e);
    }
    return true;
}

void BUFLOG_append_lead(std::string &line, FTIME t, DWORD system_flags, DWORD inst_flags)
{
    BUFLOG_append_datetime(line, t);
    char b[32];
    snprintf(b, sizeof b, ",%04X,%04X", (unsigned)(system_flags & 0xFFFF), (unsigned)(inst_flags & 0xFFFF));
    line += b;
}

bool BUFLOG_take_time(FTIME t)
{
    if (BUFLOG_time_ok(t))
        return true;
    VAK_NOTE("Average with an unusable start time dropped");
    return false;
}

bool BUFLOG_rewrite(const BUFLOG_keys &k, const std::string &text)
{
    std::string err;
    if (BUFLOG_write_file(k.file.c_str(), text, &err))
        return true;
    VAK_NOTE("Can't open output file %s: %s", k.file.c_str(), err.c_str());
    return false;
}

namespace {

// The type filters the program asked for, to judge the kept copies that the
// server replays at the handshake past every filter.
struct TypeFilter {
    NETMSG_type type;
    std::string tag;
};
std::vector<TypeFilter> g_type_filters;

} // namespace

// Filters by type should be added through here and not directly on the link: kept_and_wanted knows
// only this list, and before the mark is back it would drop replayed copies for any other.
void BUFLOG_add_type_filter(VAKMSG_link *lnk, NETMSG_type type, const char *tag)
{
    VAKMSG_add_filter(lnk, TRUE, NULL, NULL, (int)type, NULL, tag && *tag ? tag : NULL, NULL);
    g_type_filters.push_back({type, tag ? tag : ""});
}

namespace {

const BUFLOG_program *g_prog;
// The last start-up step completed: 1 library, 2 message link, 3 average control, 4 the program
// itself.
int g_stage;
const char *g_prefix;
BOOL g_filters_stand;
BOOL g_mark_late_said;
// Seconds between marks while none has come back.
constexpr double k_mark_resend = 5.0;

// Until the server has taken the filters, it hands the logger every
// broadcast: a message to itself sent after them comes back only once they
// stand, and the program takes nothing that came before it (the average
// control, registered with the link, still sees the kept states).
void send_filter_mark()
{
    VAKMSG_queue_message(&g_buflog_lnk, MSG_LOG_FLUSH, 0, g_prefix, NULL, 0, NULL);
}

// A mark that never comes back would leave the program deaf for good.
void resend_filter_mark(EVENTAT_params *params, EVENTAT_action *action, void *)
{
    // No repeat time is set here, so the resending ends.
    if (g_filters_stand)
        return;
    // Said once, also to the monitor log: after the start-up handshake the
    // diagnostics may go nowhere.
    if (!g_mark_late_said) {
        VAK_NOTE("Own start-up mark not back after %g s, sending it again until it is", k_mark_resend);
        VAKMSG_writemonitor(&g_buflog_lnk, 1, (FTIME)(time_t)params->cur_time,
                            "%s: Own start-up mark not back after %g s, sending it again until it is", g_prefix,
                            k_mark_resend);
    }
    g_mark_late_said = TRUE;
    send_filter_mark();
    action->repeat_time = params->cur_time + k_mark_resend;
}

BOOL own_mark(const VAKMSG_proc_msg *pm)
{
    // The type alone would not do, because other programs send MSG_LOG_FLUSH too.
    return pm->msg->msg == MSG_LOG_FLUSH && pm->src_name != NULL && strcmp(pm->src_name, g_prefix) == 0;
}

// A kept copy the server replayed at the handshake, which one of the
// program's type filters would have passed.
BOOL kept_and_wanted(const VAKMSG_proc_msg *pm)
{
    if (!(pm->flags & MSGFLAG_SAVE))
        return FALSE;
    for (const TypeFilter &f : g_type_filters)
        if (f.type == pm->msg->msg &&
            (f.tag.empty() || VAKMSG_filter_name_and_tag(&g_buflog_lnk, pm->src_name, f.tag.c_str())))
            return TRUE;
    return FALSE;
}

void take_message(VAKMSG_proc_msg *pm, void *param)
{
    // The program is not shown the mark, nor a later duplicate of it from a resend.
    if (own_mark(pm)) {
        g_filters_stand = TRUE;
        return;
    }
    if (g_filters_stand || kept_and_wanted(pm))
        g_prog->message_proc(pm, param);
}

void atexit_cleanup()
{
    UTIL_atexit_set_signal_mask();
    // The tests fall through from the top: an exit at stage 2 disconnects the link and cleans up
    // the library but leaves the average control alone.
    if (g_stage >= 4 && g_prog->cleanup)
        g_prog->cleanup();
    if (g_stage >= 3)
        LOG_avg_control_delete(&g_buflog_lac);
    if (g_stage >= 2)
        VAKMSG_disconnect(&g_buflog_lnk);
    if (g_stage >= 1)
        LIBVAK_cleanup();
    g_stage = 0;
}

} // namespace

int BUFLOG_main(int argc, char **argv, const BUFLOG_program *prog)
{
    if (argc < 2) {
        fprintf(stderr, "Usage: %s PREFIX\n", argc > 0 && argv[0] ? argv[0] : "");
        return 1;
    }
    const char *prefix = argv[1];
    g_prog = prog;
    g_prefix = prefix;
    g_filters_stand = FALSE;
    g_mark_late_said = FALSE;
    g_type_filters.clear();
    g_stage = 0;
    // Registered before the first stage, so each early return below is cleaned up; at stage 0 the
    // handler releases nothing.
    atexit(atexit_cleanup);
    UTIL_exit_signal_poll_setup();
    if (!LIBVAK_init(prefix)) {
        VAK_ASSERT_FAILED("LIBVAK_init(argv[1])");
        return 2;
    }
    g_stage = 1;
    CONF_node *root = CONF_get_default();
    if (root == NULL) {
        VAK_ASSERT_FAILED("(root=CONF_get_default()) != NULL");
        return 3;
    }
    CONF_node *local = CONF_lookup_tree(root, prefix);
    if (local == NULL) {
        VAK_NOTE("Unable to find prefix \"%s\", aborting", prefix);
        CONF_free(root);
        return 2;
    }
    // local belongs to the tree that is freed before the main loop, so pre_init has to copy the
    // strings it wants to keep.
    prog->pre_init(local);
    VAKMSG_connect_params mp;
    VAKMSG_init_params(&mp);
    mp.id_str = prefix;
    mp.host_override = VAKMSG_get_host_str(root, local);
    if (!VAKMSG_connect(&mp, &g_buflog_lnk)) {
        VAK_NOTE("Unable to initialize message link");
        CONF_free(root);
        return 3;
    }
    g_stage = 2;
    if (!LOG_avg_control_init(&g_buflog_lac, root, local)) {
        VAK_NOTE("Unable to initialize log average control");
        CONF_free(root);
        return 4;
    }
    g_stage = 3;
    if (!VAKMSG_wait_connected(&g_buflog_lnk)) {
        VAK_NOTE("Unable to establish link to the server");
        CONF_free(root);
        return 5;
    }
    VAKMSG_add_filter(&g_buflog_lnk, TRUE, NULL, NULL, -1, NULL, NULL, "log");
    prog->add_filters(&g_buflog_lnk);
    send_filter_mark();
    EVENTAT_add(UTIL_ftime() + k_mark_resend, resend_filter_mark, NULL, 0);
    LOG_avg_register_link(&g_buflog_lac, &g_buflog_lnk);
    CONF_free(root);
    g_stage = 4;
    UTIL_startupokay();
    while (VAKMSG_test_connected(&g_buflog_lnk) && !UTIL_exit_poll()) {
        EVENTAT_run(UTIL_ftime());
        VAKMSG_process_messages(&g_buflog_lnk, take_message, NULL);
        // Events and messages wait at most about a quarter of a second here, plus the time to
        // handle those before them.
        UTIL_fsleep(0.25);
    }
    return 0;
}
