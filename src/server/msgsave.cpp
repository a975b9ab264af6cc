/*
 * Keeps the latest copy of each saved message in one list, replays the list to clients as they
 * shake hands, and carries the persistent ones across a restart in a binary state file. Messages
 * come in through MSGSAVE_add, which replaces an earlier copy with the same key; a record owns its
 * payload and structure name. Initialisation reads the state file, but cleanup writes it only
 * after MSGSAVE_own_state has been called, so an instance that never gets to serve leaves it
 * alone. Writing builds the whole image in memory and swaps it in by rename.
 */
#include "msgsave.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "diag.h"
#include "util.h"

LL_TYPE g_saved_messages;
char g_state_file[256];

namespace {

// The framing limit also bounds what a state file record may claim.
constexpr uint32_t MAX_PACKAGE = 0xFFFFE;
// The suffix mkstemp puts on a temporary beside the state file.
constexpr const char TMP_SUFFIX[] = ".XXXXXX";
constexpr size_t TMP_RANDOM = 6;

// Only the instance that serves the bus rewrites the state file.
BOOL g_state_owned;
// mkstemp makes its file for the owner alone, so the usual mode has to be worked out from this.
mode_t g_umask;

void copy_name(char *dst, const char *src)
{
    dst[0] = '\0';
    if (src)
        UTIL_strncpynt(dst, src, 32);
}

// Frees what the record points to, not the record itself, which belongs to its list node.
void free_saved(MSGSAVE_msg *m)
{
    free(m->ds_ptr);
    free(m->ds_name);
    m->ds_ptr = nullptr;
    m->ds_name = nullptr;
}

BOOL free_all_cb(void *data, void *)
{
    free_saved((MSGSAVE_msg *)data);
    return TRUE;
}

struct same_key {
    const MSGSAVE_msg *m;
};

// The key is the type, both names and the flags without MSGFLAG_WRITE_STATE. A persistent and a
// non-persistent message that agree otherwise are thus two entries.
BOOL remove_same_key(void *data, void *param)
{
    MSGSAVE_msg *old = (MSGSAVE_msg *)data;
    const MSGSAVE_msg *m = ((same_key *)param)->m;
    if (old->type == m->type && (old->flags & ~MSGFLAG_WRITE_STATE) == (m->flags & ~MSGFLAG_WRITE_STATE) &&
        strcmp(old->dest_name, m->dest_name) == 0 && strcmp(old->src_name, m->src_name) == 0) {
        free_saved(old);
        return TRUE;
    }
    return FALSE;
}

// Keeps the copy (taking ownership of its payload), replacing an equal key.
void keep(MSGSAVE_msg *m)
{
    same_key k = {m};
    // The old copy must go before the new one is added, or the callback would match the new record
    // too and free its payload. A replaced message moves to the end of the list, so replay follows
    // the order of last arrival.
    LL_selective_delete(&g_saved_messages, remove_same_key, &k);
    if (!LL_insert_tail(&g_saved_messages, m, sizeof *m))
        free_saved(m);
}

// write may take only part of the data, so the loop goes on from where it stopped. errno is left
// for the caller to report.
BOOL write_all(int fd, const void *buf, size_t len)
{
    const char *p = (const char *)buf;
    while (len > 0) {
        ssize_t w = write(fd, p, len);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return FALSE;
        }
        p += w;
        len -= (size_t)w;
    }
    return TRUE;
}

// Low byte first whatever the host's order, as reader puts it together again: 0x1234 is stored as
// 34 12.
void put_u16(std::string &out, uint16_t v)
{
    unsigned char b[2] = {(unsigned char)(v & 0xFF), (unsigned char)(v >> 8)};
    out.append((const char *)b, 2);
}

void put_u32(std::string &out, uint32_t v)
{
    unsigned char b[4] = {(unsigned char)(v & 0xFF), (unsigned char)((v >> 8) & 0xFF), (unsigned char)((v >> 16) & 0xFF),
                          (unsigned char)(v >> 24)};
    out.append((const char *)b, 4);
}

// The whole file image: one record per persistent message, in list order.
std::string build_state_image()
{
    std::string out;
    for (LL_NODE *n = g_saved_messages.head; n; n = n->next) {
        const MSGSAVE_msg *m = (const MSGSAVE_msg *)n->data;
        if (!(m->flags & MSGFLAG_PERSIST))
            continue;
        // The type goes into the file by its catalogue name, and the reader turns the name back
        // into a number.
        const NETMSG_entry *me = NETPACK_find_msg_by_type(m->type);
        if (me == nullptr) {
            VAK_ASSERT_FAILED("(me=NETPACK_find_msg_by_type(msg->type)) != NULL");
            continue;
        }
        void *pmem = nullptr;
        size_t psize = 0;
        if (m->ds_ptr && m->ds_name && m->ds_size > 0) {
            pmem = NETPACK_package_ds(m->ds_ptr, m->ds_name, m->ds_size, &psize);
            if (!(pmem != nullptr && psize > 0) || psize > MAX_PACKAGE) {
                // Skipping the record keeps the file readable and the later records intact.
                VAK_ASSERT_FAILED("pmem != NULL && psize > 0");
                free(pmem);
                continue;
            }
        }
        // Record layout: flags, two 32-byte names, length and type name, length and structure
        // name, package length and package. Without a payload the structure name's length is 0 and
        // ends the record, so a type with a five-letter name takes 4 + 64 + 2 + 5 + 2 = 77 bytes.
        put_u32(out, m->flags);
        out.append(m->dest_name, 32);
        out.append(m->src_name, 32);
        size_t nlen = strlen(me->name);
        put_u16(out, (uint16_t)nlen);
        out.append(me->name, nlen);
        if (pmem) {
            size_t slen = strlen(m->ds_name);
            put_u16(out, (uint16_t)slen);
            out.append(m->ds_name, slen);
            put_u32(out, (uint32_t)psize);
            out.append((const char *)pmem, psize);
            free(pmem);
        } else {
            put_u16(out, 0);
        }
    }
    return out;
}

// Empty when the path does not fit. realpath fails while no state file exists yet; the unresolved
// path is then the target.
std::string resolved_state_path()
{
    char rel[PATH_MAX];
    if (!UTIL_make_relative(g_state_file, rel, sizeof rel))
        return std::string();
    // A symbolic link stays a link: the new file replaces its target.
    char real[PATH_MAX];
    if (realpath(rel, real))
        return real;
    return rel;
}

// The fallback when no temporary can be made. Opening with "wb" empties the old file at once, so a
// failure here can leave a partial one.
BOOL write_in_place(const char *path, const std::string &image)
{
    FILE *svf = fopen(path, "wb");
    if (svf == nullptr) {
        VAK_ASSERT_FAILED_ERRNO("(svf=fopen(file_path, \"wb\")) != NULL");
        return FALSE;
    }
    BOOL ok = fwrite(image.data(), 1, image.size(), svf) == image.size();
    // Buffered data may fail only at the flush or the close, so both results count.
    if (fflush(svf) != 0)
        ok = FALSE;
    if (fclose(svf) != 0)
        ok = FALSE;
    if (!ok)
        VAK_NOTE("WARNING: State file %s could not be written completely: %s", path, strerror(errno));
    return ok;
}

// The mode a plain open would leave: the old file's, else 0666 less the umask.
mode_t state_file_mode(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return st.st_mode & 07777;
    return 0666 & ~g_umask;
}

// Accepts the base name, a dot and exactly six letters or digits: for "vakstate",
// "vakstate.Ab3xYz" is one and "vakstate.old" is not. The length is tested first, which keeps the
// later indexing inside entry.
bool is_stale_temporary(const char *entry, const std::string &base)
{
    size_t n = strlen(entry);
    if (n != base.size() + 1 + TMP_RANDOM || base.compare(0, base.size(), entry, base.size()) != 0 ||
        entry[base.size()] != '.')
        return false;
    for (size_t i = base.size() + 1; i < n; i++) {
        if (!((entry[i] >= 'A' && entry[i] <= 'Z') || (entry[i] >= 'a' && entry[i] <= 'z') ||
              (entry[i] >= '0' && entry[i] <= '9')))
            return false;
    }
    return true;
}

// A writer killed between mkstemp and rename leaves its temporary behind.
void remove_stale_temporaries(const std::string &path)
{
    // "/x" splits into "/" and "x", a bare "x" into "." and "x".
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (struct dirent *e = readdir(d)) {
        if (!is_stale_temporary(e->d_name, base))
            continue;
        std::string victim = dir + "/" + e->d_name;
        if (unlink(victim.c_str()) == 0)
            VAK_NOTE("Removed stale temporary state file %s", victim.c_str());
    }
    closedir(d);
}

} // namespace

BOOL MSGSAVE_init(CONF_node *conf)
{
    LL_init(&g_saved_messages);
    const char *path = conf ? CONF_lookup(conf, "Global;StateFile") : nullptr;
    UTIL_strncpynt(g_state_file, (path && *path) ? path : "etc/vakstate", sizeof g_state_file);
    g_state_owned = FALSE;
    // Read once, before any file of ours is opened.
    g_umask = umask(0);
    // umask has no read-only form: setting 0 returned the old value, and this call puts it back.
    umask(g_umask);
    MSGSAVE_read_state();
    return TRUE;
}

// Only the owner removes temporaries, since another instance could still be about to rename its
// own.
void MSGSAVE_own_state()
{
    g_state_owned = TRUE;
    std::string path = resolved_state_path();
    if (!path.empty())
        remove_stale_temporaries(path);
}

void MSGSAVE_add(const NETPACK_message *msg)
{
    MSGSAVE_msg m;
    memset(&m, 0, sizeof m);
    m.type = msg->type;
    m.flags = msg->flags;
    copy_name(m.dest_name, msg->dest_name);
    copy_name(m.src_name, msg->src_name);
    if (msg->pds && msg->sz_ds > 0 && msg->ds_name && msg->ds_name[0]) {
        // A failed allocation returns before keep, so an earlier copy with this key stays in
        // place.
        if ((m.ds_ptr = malloc(msg->sz_ds)) == nullptr) {
            VAK_ASSERT_FAILED_ERRNO("(msgsave.ds_ptr=malloc(msg->sz_ds)) != NULL");
            return;
        }
        if ((m.ds_name = (char *)malloc(strlen(msg->ds_name) + 1)) == nullptr) {
            VAK_ASSERT_FAILED_ERRNO("(msgsave.ds_name=malloc(strlen(msg->ds_name)+1)) != NULL");
            free(m.ds_ptr);
            return;
        }
        memcpy(m.ds_ptr, msg->pds, msg->sz_ds);
        strcpy(m.ds_name, msg->ds_name);
        m.ds_size = msg->sz_ds;
    }
    keep(&m);
    if (msg->flags & MSGFLAG_WRITE_STATE)
        MSGSAVE_write_state();
}

void MSGSAVE_proc_queue(const char *dest_name, LL_TYPE *tx_queue)
{
    for (LL_NODE *n = g_saved_messages.head; n; n = n->next) {
        const MSGSAVE_msg *m = (const MSGSAVE_msg *)n->data;
        // Broadcasts go to every newcomer, addressed messages only to the name they were sent to.
        // The client's filters are not asked.
        if (!(m->flags & MSGFLAG_BROADCAST) && !(dest_name && strcmp(m->dest_name, dest_name) == 0))
            continue;
        NETPACK_message out;
        memset(&out, 0, sizeof out);
        NETPACK_msg_copy_from_parameters_int(&out, m->type, m->flags, m->dest_name, m->src_name, m->ds_ptr, m->ds_size,
                                             m->ds_name);
        if (!LL_insert_tail(tx_queue, &out, sizeof out))
            NETPACK_msg_free(&out);
    }
}

// Persistent messages outlive their sender; the others go when it signs off.
static BOOL forget_cb(void *data, void *param)
{
    MSGSAVE_msg *m = (MSGSAVE_msg *)data;
    if (!(m->flags & MSGFLAG_PERSIST) && strcmp(m->src_name, (const char *)param) == 0) {
        free_saved(m);
        return TRUE;
    }
    return FALSE;
}

void MSGSAVE_disconnect(const char *name)
{
    // An empty name would match the messages of clients that gave none.
    if (!name || !*name)
        return;
    char key[32];
    copy_name(key, name);
    LL_selective_delete(&g_saved_messages, forget_cb, key);
}

void MSGSAVE_write_state()
{
    std::string path = resolved_state_path();
    if (path.empty()) {
        VAK_NOTE("WARNING: State file path %s is too long, not written", g_state_file);
        return;
    }
    std::string image = build_state_image();

    // Write beside the target and rename over it, so that a crash or a full
    // disk leaves the old file whole.
    mode_t mode = state_file_mode(path);
    std::string tmpl = path + TMP_SUFFIX;
    // mkstemp writes the chosen name into tmpl, which rename and unlink use below. The file lies
    // beside the target because rename cannot cross file systems.
    int fd = mkstemp(tmpl.data());
    if (fd < 0) {
        VAK_NOTE("WARNING: Unable to create a temporary state file beside %s (%s), writing in place", path.c_str(),
                 strerror(errno));
        write_in_place(path.c_str(), image);
        return;
    }
    BOOL ok = fchmod(fd, mode) == 0 && write_all(fd, image.data(), image.size());
    // The data must be on disk before the name points to it, or a crash after the rename could
    // leave a partial state file.
    if (ok && fsync(fd) != 0)
        ok = FALSE;
    int saved = errno;
    // The first error is the one to report, so a failed close counts only when all went well
    // before.
    if (close(fd) != 0 && ok) {
        ok = FALSE;
        saved = errno;
    }
    if (ok && rename(tmpl.c_str(), path.c_str()) != 0) {
        ok = FALSE;
        saved = errno;
    }
    if (!ok) {
        unlink(tmpl.c_str());
        VAK_NOTE("WARNING: Unable to write state file %s (%s), the old file is kept", path.c_str(), strerror(saved));
    }
}

namespace {

struct reader {
    FILE *f;
    BOOL read(void *buf, size_t n) { return n == 0 || fread(buf, 1, n, f) == n; }
    BOOL u16(uint16_t *v)
    {
        unsigned char b[2];
        if (!read(b, 2))
            return FALSE;
        *v = (uint16_t)(b[0] | (b[1] << 8));
        return TRUE;
    }
    BOOL u32(uint32_t *v)
    {
        unsigned char b[4];
        if (!read(b, 4))
            return FALSE;
        *v = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
        return TRUE;
    }
};

// Checked before a length from the file is used to allocate, so a damaged record cannot ask for
// more than the file holds. When the position is unknown the answer is 0 and the record is
// refused.
long remaining(FILE *f, long size)
{
    long pos = ftell(f);
    return pos < 0 ? 0 : size - pos;
}

} // namespace

void MSGSAVE_read_state()
{
    char path[PATH_MAX];
    if (!UTIL_make_relative(g_state_file, path, sizeof path)) {
        VAK_NOTE("WARNING: State file path %s is too long, not read", g_state_file);
        return;
    }
    FILE *svf = fopen(path, "rb");
    if (svf == nullptr) {
        // No file yet: a fresh station's first start, nothing to say.
        if (errno != ENOENT)
            VAK_ASSERT_FAILED_ERRNO("(svf=fopen(file_path, \"rb\")) != NULL");
        return;
    }
    MSGSAVE_read_state_from(svf);
    fclose(svf);
}

void MSGSAVE_read_state_from(FILE *svf)
{
    long size = 0;
    if (fseek(svf, 0, SEEK_END) == 0)
        size = ftell(svf);
    fseek(svf, 0, SEEK_SET);

    reader r = {svf};
    for (;;) {
        MSGSAVE_msg m;
        memset(&m, 0, sizeof m);
        uint16_t n = 0, sl = 0;
        uint32_t s = 0;
        // The end of the file shows as a failed read here. A cut or impossible record ends the
        // loop as well, since the start of the next one cannot be found; the records read before
        // it stay.
        if (!r.u32(&m.flags) || !r.read(m.dest_name, 32) || !r.read(m.src_name, 32) || !r.u16(&n) || n == 0)
            break;
        // Fixed texts from the file are not trusted to be terminated.
        m.dest_name[31] = '\0';
        m.src_name[31] = '\0';
        if ((long)n > remaining(svf, size))
            break;
        std::string name(n, '\0');
        if (!r.read(name.data(), n) || !r.u16(&sl))
            break;
        const NETMSG_entry *me = NETPACK_find_msg_by_name(name.c_str());
        if (sl != 0) {
            if ((long)sl > remaining(svf, size))
                break;
            std::string ds_name(sl, '\0');
            if (!r.read(ds_name.data(), sl) || !r.u32(&s) || s == 0)
                break;
            if (s > MAX_PACKAGE || (long)s > remaining(svf, size))
                break;
            void *pkg = malloc(s);
            if (!pkg)
                break;
            if (!r.read(pkg, s)) {
                free(pkg);
                break;
            }
            // The package has been read even when the type or structure is unknown, which leaves
            // the position at the next record. A known type with an unknown structure is kept
            // without payload.
            const NETDSD_entry *ds = NETPACK_find_ds(ds_name.c_str());
            if (ds && me) {
                m.ds_ptr = calloc(1, ds->total_size ? ds->total_size : 1);
                m.ds_name = strdup(ds_name.c_str());
                if (!m.ds_ptr || !m.ds_name) {
                    free(pkg);
                    free_saved(&m);
                    break;
                }
                size_t used = NETPACK_unpack_ds(pkg, s, m.ds_ptr, ds->total_size, ds_name.c_str());
                m.ds_size = ds->total_size;
                if (used != s)
                    VAK_NOTE("Unpacking saved message (%s: %s, %s -> %s) didn't use all avaiable data", name.c_str(),
                             ds_name.c_str(), m.src_name, m.dest_name);
            }
            free(pkg);
        }
        // keep takes over the payload; in the other branch it is still ours to free.
        if (me && (m.flags & MSGFLAG_PERSIST)) {
            m.type = (NETMSG_type)me->msg;
            keep(&m);
        } else {
            if (m.flags & MSGFLAG_PERSIST)
                VAK_NOTE("WARNING: State file contains an unknown message type, ignored");
            else
                VAK_NOTE("WARNING: State file contains a message without the persist flag, ignored");
            free_saved(&m);
        }
    }
}

void MSGSAVE_cleanup()
{
    // Written before the list is freed. Clearing the flag afterwards keeps a second cleanup from
    // writing an empty list over the file.
    if (g_state_owned)
        MSGSAVE_write_state();
    g_state_owned = FALSE;
    LL_selective_delete(&g_saved_messages, free_all_cb, nullptr);
    LL_init(&g_saved_messages);
}
