#include "external.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control.h"
#include "diag.h"
#include "ll.h"
#include "netpack.h"
#include "netpack_tabular.h"
#include "outlet.h"
#include "util.h"
#include "vakfile.h"

size_t g_external_queue_limit = 1024 * 1024;
size_t g_external_bus_limit = 4096;

namespace {

LL_TYPE g_external_running;
char *g_external_read_buffer = NULL;
size_t g_sz_external_read_buffer = 0;
constexpr size_t k_initial_buffer = 4096;

const char *const k_blanks = " \t\n\r";

// Complete lines taken from one pipe in one pass: enough that a child that
// writes fast is neither held nor falls behind, few enough that the
// builtins and timed events keep their turn. The bytes and the time of a
// pass are bounded too, whatever the lines' length and their handling cost.
constexpr size_t k_lines_per_pass = 1000;
constexpr size_t k_bytes_per_pass = 256 * 1024;
constexpr double k_pass_time = 0.02;
// How long an ended child's pipes may stay open without giving a line (a
// program it left running holds them) before it goes.
constexpr double k_end_wait = 2.0;
// The child whose turn comes first in the next pass: one that the time of
// a pass did not reach is not left behind by those ahead of it.
size_t g_external_turn = 0;

// What one pass may still take.
struct Budget {
    FTIME until;
    bool spent = false;
};

EXTERNAL_running *child_of(LL_NODE *n)
{
    return (EXTERNAL_running *)n->data;
}

// Names go into comma-separated lines as they are; only a line break could
// make one line into two.
std::string line_safe(const char *s)
{
    std::string r = s ? s : "";
    for (char &c : r)
        if (c == '\r' || c == '\n')
            c = ' ';
    return r;
}

void start_child(CONF_node *entry)
{
    const char *command = CONF_lookup(entry, "Command");
    std::vector<std::string> words;
    if (command != NULL) {
        std::string cmd = command;
        size_t pos = 0;
        while ((pos = cmd.find_first_not_of(k_blanks, pos)) != std::string::npos) {
            size_t end = cmd.find_first_of(k_blanks, pos);
            words.push_back(cmd.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
            pos = end;
        }
    }
    if (words.empty()) {
        VAK_NOTE("No command specified");
        return;
    }
    std::vector<std::string> args(words.begin() + 1, words.end());
    for (size_t i = 0; i < entry->n_children; i++) {
        const CONF_node *c = entry->children[i];
        if (c->name != NULL && c->name[0] != '\0' && c->value != NULL && c->value[0] != '\0')
            args.push_back(std::string(c->name) + "," + c->value);
    }
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(NULL);

    EXTERNAL_running er;
    memset(&er, 0, sizeof er);
    if (!PRGPIPE_createchild(words[0].c_str(), &er.lnk, TRUE, argv.data()))
        return;
    LL_insert_tail(&g_external_running, &er, sizeof er);
}

bool ensure_buffer(size_t need)
{
    if (g_external_read_buffer != NULL && need <= g_sz_external_read_buffer)
        return true;
    size_t sz = k_initial_buffer;
    if (need > sz && !UTIL_roundup_p2_size(need, &sz))
        sz = 0;
    char *nb = sz ? (char *)malloc(sz) : NULL;
    if (nb == NULL) {
        VAK_ASSERT_FAILED_ERRNO("(g_external_read_buffer=malloc(g_sz_external_read_buffer)) != NULL");
        return false;
    }
    free(g_external_read_buffer);
    g_external_read_buffer = nb;
    g_sz_external_read_buffer = sz;
    return true;
}

bool holds_line(int fh)
{
    return fh != -1 && VAKFILE_read_offsetof(fh, "\n") != (size_t)-1;
}

// One complete line of the pipe into the shared buffer, its length with
// its end; 0 when none is there yet.
size_t read_line(int fh)
{
    if (fh == -1)
        return 0;
    size_t len = VAKFILE_read_offsetof(fh, "\n");
    if (len == (size_t)-1)
        return 0;
    // A line that just fits still needs the byte after it.
    if (len + 1 >= g_sz_external_read_buffer && !ensure_buffer(len + 2))
        return 0;
    size_t n = VAKFILE_readuntil_int(fh, g_external_read_buffer, g_sz_external_read_buffer, "\n", TRUE);
    return n == (size_t)-1 ? 0 : n + 1;
}

// Lines wait in their pipes while the bus has not taken what was sent.
bool bus_full()
{
    return OUTLET_backlog() >= g_external_bus_limit;
}

// The complete lines of one pipe, in order, each to its handler, within
// the pass's bounds; true when one was taken.
bool take_lines(int fh, void (*handle)(const char *), Budget &b)
{
    size_t bytes = 0, i = 0;
    for (; i < k_lines_per_pass && bytes < k_bytes_per_pass; i++) {
        if ((i % 64 == 0 && bus_full()) || UTIL_ftime() >= b.until) {
            b.spent = true;
            break;
        }
        size_t n = read_line(fh);
        if (n == 0)
            break;
        bytes += n;
        handle(g_external_read_buffer);
    }
    return i > 0;
}

bool take_all_kinds(EXTERNAL_running *er, Budget &b)
{
    bool took = take_lines(er->lnk.read_stderr, EXTERNAL_monitor_line, b);
    return take_lines(er->lnk.read_stdout, EXTERNAL_parse_inc, b) || took;
}

// A child whose process has ended goes once its pipes have reached their
// end and its last complete lines are handled, over as many passes as they
// take; a trailing piece without a line end is dropped with the pipe.
// Pipes held open by a program it left running are waited for while lines
// come or wait, and for k_end_wait without any.
bool finished(EXTERNAL_running *er, bool took)
{
    if (!PRGPIPE_child_ended(&er->lnk))
        return false;
    FTIME now = UTIL_ftime();
    bool held = holds_line(er->lnk.read_stderr) || holds_line(er->lnk.read_stdout);
    if (er->ended_at == 0 || took || held)
        er->ended_at = now;
    if (held)
        return false;
    bool ended = VAKFILE_input_ended(er->lnk.read_stderr) && VAKFILE_input_ended(er->lnk.read_stdout);
    return ended || now - er->ended_at >= k_end_wait;
}

void print_headers(int fh)
{
    for (uint32_t i = 0; i < _nmsg_list_count_ext; i++) {
        const NETMSG_entry *e = &_nmsg_list_ext[i];
        if (e->ds_tie == NULL) {
            VAKFILE_printf(fh, "%s,SOURCE,DESTINATION,FLAGS\n", e->name);
            continue;
        }
        const NETDSD_entry *ds = NETPACK_find_ds(e->ds_tie);
        if (ds == NULL)
            continue;
        VAKFILE_printf(fh, "%s,SOURCE,DESTINATION,FLAGS,", e->name);
        NETPACK_print_tabular_header_vakfile(ds, fh, NULL);
        VAKFILE_write(fh, "\n", 1);
    }
}

void print_ds(EXTERNAL_running *er, const NETMSG_entry *msg, DWORD flags, const char *dest, const char *src,
              const void *pds, size_t size, const char *ds_name)
{
    int fh = er->lnk.write_stdin;
    if (fh == -1 || er->ended_at != 0)
        return;
    // Whole lines only: a child that does not read loses the lines beyond
    // the limit, not the daemon its memory.
    if (VAKFILE_pending(fh) >= g_external_queue_limit) {
        if (!er->overflowing)
            VAK_NOTE("External program %d is not reading; message lines dropped", (int)er->lnk.child_pid);
        er->overflowing = TRUE;
        return;
    }
    er->overflowing = FALSE;
    std::string s = line_safe(src), d = line_safe(dest);
    if (pds != NULL && ds_name != NULL && size > 0) {
        VAKFILE_printf(fh, "%s,%s,%s,0x%08X,", msg->name, s.c_str(), d.c_str(), (unsigned)flags);
        NETPACK_print_ds_tabular_raw_vakfile(pds, ds_name, size, fh);
        VAKFILE_write(fh, "\n", 1);
    } else {
        VAKFILE_printf(fh, "%s,%s,%s,0x%08X\n", msg->name, s.c_str(), d.c_str(), (unsigned)flags);
    }
}

} // namespace

BOOL EXTERNAL_init(CONF_node *conf)
{
    LL_init(&g_external_running);
    CONF_node *ctl = conf ? CONF_lookup_tree(conf, "Control") : NULL;
    for (size_t i = 0; ctl != NULL && i < ctl->n_children; i++) {
        const char *type = CONF_lookup(ctl->children[i], "Type");
        if (type != NULL && UTIL_strcasecmp(type, "External") == 0)
            start_child(ctl->children[i]);
    }
    return ensure_buffer(k_initial_buffer) ? TRUE : FALSE;
}

BOOL EXTERNAL_post_init()
{
    for (LL_NODE *n = g_external_running.head; n != NULL; n = n->next)
        print_headers(child_of(n)->lnk.write_stdin);
    return TRUE;
}

void EXTERNAL_distribute_msg(VAKMSG_proc_msg *pm)
{
    if (pm == NULL || pm->msg == NULL)
        return;
    const char *ds_name = pm->dsd ? pm->dsd->name : NULL;
    size_t size = pm->dsd ? pm->dsd->total_size : 0;
    for (LL_NODE *n = g_external_running.head; n != NULL; n = n->next)
        print_ds(child_of(n), pm->msg, pm->flags, pm->dest_name, pm->src_name, pm->pds, size, ds_name);
}

void EXTERNAL_run()
{
    std::vector<LL_NODE *> children;
    for (LL_NODE *n = g_external_running.head; n != NULL; n = n->next)
        children.push_back(n);
    if (children.empty())
        return;
    Budget b{UTIL_ftime() + k_pass_time};
    std::vector<bool> took(children.size(), false);
    size_t first = g_external_turn % children.size(), k = 0;
    for (; k < children.size() && !b.spent; k++) {
        size_t i = (first + k) % children.size();
        took[i] = take_all_kinds(child_of(children[i]), b);
    }
    // Those the pass did not reach come first in the next one.
    g_external_turn = b.spent ? first + k - 1 : first + 1;
    for (size_t i = 0; i < children.size(); i++) {
        if (finished(child_of(children[i]), took[i]) && PRGPIPE_test_dead(&child_of(children[i])->lnk)) {
            VAK_NOTE("Child exited prematurely; deleted");
            LL_delete_specfic(&g_external_running, children[i]);
        }
    }
}

void EXTERNAL_monitor_line(const char *line)
{
    BYTE flags = 0;
    if (line[0] == '-') {
        flags = 1;
        line++;
    }
    OUTLET_monitor(flags, (FTIME)(time_t)UTIL_ftime(), line);
}

void EXTERNAL_parse_inc(const char *line)
{
    if (line == NULL || line[0] == '\0') {
        VAK_NOTE("Error parsing message: %s", line ? line : "");
        return;
    }
    const char *c1 = strchr(line, ',');
    std::string name = c1 ? std::string(line, (size_t)(c1 - line)) : std::string(line);
    const NETMSG_entry *msg = NETPACK_find_msg_by_name(name.c_str());
    if (msg == NULL) {
        VAK_NOTE("Unable to find message %s, from string: %s", name.c_str(), line);
        return;
    }
    const char *c2 = c1 ? strchr(c1 + 1, ',') : NULL;
    const char *c3 = c2 ? strchr(c2 + 1, ',') : NULL;
    if (c1 == NULL || c1[1] == '\0' || c2 == NULL || c3 == NULL) {
        VAK_NOTE("Error parsing message: %s", line);
        return;
    }
    std::string dest(c2 + 1, (size_t)(c3 - c2 - 1));
    const char *c4 = strchr(c3 + 1, ',');
    std::string flags_text = c4 ? std::string(c3 + 1, (size_t)(c4 - c3 - 1)) : std::string(c3 + 1);
    DWORD flags = (DWORD)strtoul(flags_text.c_str(), NULL, 16);
    if (dest.empty())
        flags |= MSGFLAG_BROADCAST;
    const char *dest_arg = dest.empty() ? NULL : dest.c_str();

    if (msg->ds_tie == NULL) {
        OUTLET_send(msg->msg, flags, dest_arg, NULL, 0);
        return;
    }
    const NETDSD_entry *ds = NETPACK_find_ds(msg->ds_tie);
    if (ds == NULL) {
        VAK_NOTE("Error on structure lookup, message type %s, structure %s, from: %s", msg->name, msg->ds_tie, line);
        return;
    }
    std::vector<unsigned char> pds(ds->total_size, 0);
    NETPACK_read_ds_tabular_raw(pds.data(), ds->name, ds->total_size, c4 ? c4 + 1 : "");
    OUTLET_send(msg->msg, flags, dest_arg, pds.data(), pds.size());
}

void EXTERNAL_cleanup()
{
    for (LL_NODE *n = g_external_running.head; n != NULL; n = n->next)
        PRGPIPE_killchild(&child_of(n)->lnk);
    LL_clear(&g_external_running);
    free(g_external_read_buffer);
    g_external_read_buffer = NULL;
    g_sz_external_read_buffer = 0;
}
