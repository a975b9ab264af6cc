// The message envelope: flags, names and the data package of one message,
// and the copying and release of messages in memory.
#include <cerrno>
#include <unistd.h>

#include "diag.h"
#include "netpack.h"
#include "netpack_int.h"

using namespace netpack;

namespace {

// One pair of tables a message is checked against: message definitions and structure descriptions,
// each with its count. The shared functions below take the pair as a parameter, so the two
// families of entry points differ only in which pair they pass.
struct Tables {
    const NETMSG_entry *msgs;
    uint32_t nmsgs;
    const NETDSD_entry *ds;
    uint32_t nds;
};

// Built at call time: the counts live in another translation unit.
Tables ext_tables()
{
    return {_nmsg_list_ext, _nmsg_list_count_ext, _ndsd_structures_ext, _ndsd_structures_count_ext};
}

Tables lib_tables()
{
    return {_nmsg_list, _nmsg_list_count, _ndsd_structures, _ndsd_structures_count};
}

// Keeps null pointers out of the %s arguments of the notes, where they would be undefined
// behaviour. An empty text passes through unchanged, while nonempty treats null and empty alike.
const char *or_text(const char *s, const char *alt)
{
    return s ? s : alt;
}

bool nonempty(const char *s)
{
    return s && *s;
}

unsigned long addr(const void *p)
{
    return (unsigned long)(uintptr_t)p;
}

// Writes a 16-bit length and then the bytes without a terminator, so "abc" goes out as the length
// 3 and three characters. Null and empty both become length 0, which read_text gives back as null.
// A text above 65535 bytes is cut, because the length could not express it.
void put_text(Writer &w, const char *s)
{
    size_t n = s ? strlen(s) : 0;
    if (n > 0xFFFF)
        n = 0xFFFF;
    w.u16((uint16_t)n);
    w.bytes(s, n);
}

// The envelope around the message's own payload, packed here, or around a
// package already made (given is TRUE; pkg null for none).
void *package_message(const Tables &t, const NETPACK_message *m, size_t *len, bool given = false,
                      const void *given_pkg = nullptr, size_t given_len = 0)
{
    *len = 0;
    // The type number stays local: the envelope carries row->name, and receive_message turns that
    // name back into the number of its own table.
    const NETMSG_entry *row = NETPACK_find_msg_by_type_int(t.msgs, t.nmsgs, m->type);
    if (!row) {
        VAK_NOTE("Unable to find a message definition for type %d (message \"%s\" -> \"%s\" (%s - %zu @ 0x%08lX)",
                 (int)m->type, or_text(m->src_name, "NULL"), or_text(m->dest_name, "NULL"),
                 or_text(m->ds_name, "NONE"), (size_t)m->sz_ds, addr(m->pds));
        return nullptr;
    }
    // An attachment is complete when name, data and size are all there; a given package and its
    // length stand in for pds and sz_ds. Partial means that some of the three are set but not all,
    // and is not considered for a given package.
    bool complete = given ? nonempty(m->ds_name) && given_pkg && given_len : nonempty(m->ds_name) && m->pds && m->sz_ds;
    bool partial = !given && !complete && (nonempty(m->ds_name) || m->pds || m->sz_ds);
    // A message is refused when it carries a structure its definition does not tie, lacks one that
    // is tied, or names another one. A row tied to "A" thus refuses a complete attachment named
    // "B". A partial attachment gets past this test only where the row has no tie, and is then
    // dropped with a warning.
    bool contradicts = (!row->ds_tie && complete) || (row->ds_tie && !complete) ||
                       (row->ds_tie && nonempty(m->ds_name) && strcmp(row->ds_tie, m->ds_name) != 0);
    if (contradicts) {
        VAK_NOTE("Message %s (%s:%s) \"%s\" -> \"%s\" (%zu @ 0x%08lX) is inconistant with the global message definition",
                 row->name, nonempty(m->ds_name) ? m->ds_name : "NONE", or_text(row->ds_tie, "NONE"),
                 or_text(m->src_name, "NULL"), or_text(m->dest_name, "NULL"), (size_t)m->sz_ds, addr(m->pds));
        return nullptr;
    }
    // Holds only a package made here. A given package remains the caller's and never gets into
    // this variable, so the free calls below are right in both cases.
    void *pkg = nullptr;
    size_t pkg_len = 0;
    if (complete && given) {
        pkg_len = given_len;
    } else if (complete) {
        pkg = NETPACK_package_ds_int(t.ds, t.nds, m->pds, m->ds_name, m->sz_ds, &pkg_len);
        if (!pkg || pkg_len == 0) {
            free(pkg);
            VAK_NOTE("Unable to package attached data structure (%s - %zu @ 0x%08lX) for message %s: \"%s\" -> \"%s\"",
                     m->ds_name, (size_t)m->sz_ds, addr(m->pds), row->name, or_text(m->src_name, "NULL"),
                     or_text(m->dest_name, "NULL"));
            return nullptr;
        }
    } else if (partial) {
        VAK_NOTE("WARNING: Message %s (%s) \"%s\" -> \"%s\" (%zu @ 0x%08lX) is in an inconsistant state with respect to "
                 "its attachment, sending without any",
                 row->name, nonempty(m->ds_name) ? m->ds_name : "NONE", or_text(m->src_name, "NULL"),
                 or_text(m->dest_name, "NULL"), (size_t)m->sz_ds, addr(m->pds));
    }
    // The order must match receive_message: flags, message name, destination, source, structure
    // name. The payload has no length of its own and runs to the end of the packet, so nothing may
    // be written after it.
    Writer w;
    w.u32(m->flags);
    put_text(w, row->name);
    put_text(w, m->dest_name);
    put_text(w, m->src_name);
    if (complete) {
        put_text(w, m->ds_name);
        w.bytes(given ? given_pkg : pkg, pkg_len);
    } else {
        // A structure name of length 0 tells the receiver that no payload follows.
        w.u16(0);
    }
    free(pkg);
    // One test covers all the writes above, as the writer remembers a failure. Until it has
    // passed, *len is still 0.
    if (w.failed) {
        VAK_ASSERT_FAILED_ERRNO("envelope allocation");
        return nullptr;
    }
    *len = w.len;
    return w.release();
}

// A length-prefixed text; null for length 0. False when it runs short.
bool read_text(Reader &r, char **out, bool *oom)
{
    uint16_t n;
    const uint8_t *p;
    *out = nullptr;
    // A short read leaves *oom untouched, which is how the caller tells a truncated packet from a
    // failed allocation. In both cases *out is null and can be freed.
    if (!r.u16(&n) || !r.take(n, &p))
        return false;
    if (n == 0)
        return true;
    char *s = (char *)malloc((size_t)n + 1);
    if (!s) {
        *oom = true;
        return false;
    }
    memcpy(s, p, n);
    s[n] = 0;
    *out = s;
    return true;
}

// The envelope read and checked; the payload package is left in place.
BOOL receive_message(const Tables &t, const void *data, size_t len, NETPACK_received *rx)
{
    memset(rx, 0, sizeof *rx);
    NETPACK_message *m = &rx->msg;
    // Null data counts as an empty packet, so the first read fails and is reported as running out
    // of data.
    Reader r(data, data ? len : 0);
    char *texts[4] = {nullptr, nullptr, nullptr, nullptr}; // name, dest, src, ds
    // Counts the texts read whole, so that the failure note can tell a text not reached
    // (UNDEFINED) from an empty one (NULL). A packet that ends inside the source has read == 2:
    // name and destination are printed, the source is UNDEFINED.
    int read = 0;
    bool oom = false;
    bool ok = r.u32(&m->flags);
    while (ok && read < 4) {
        ok = read_text(r, &texts[read], &oom);
        if (ok)
            read++;
    }
    char *name = texts[0], *dest = texts[1], *src = texts[2], *ds = texts[3];
    // Until the packet is accepted the texts belong to this function, so each failure return after
    // the reading has to call this first. Texts not reached are null, which free ignores.
    auto release = [&] {
        for (char *s : texts)
            free(s);
    };
    if (!ok) {
        if (oom)
            VAK_ASSERT_FAILED_ERRNO("envelope allocation");
        else
            VAK_NOTE("Message %s: \"%s\" -> \"%s\", ran out of data permaturely",
                     read > 0 ? or_text(name, "NULL") : "UNDEFINED", read > 2 ? or_text(src, "NULL") : "UNDEFINED",
                     read > 1 ? or_text(dest, "NULL") : "UNDEFINED");
        release();
        return FALSE;
    }
    const char *srcp = or_text(src, "NULL"), *destp = or_text(dest, "NULL");
    if (!name) {
        VAK_NOTE("No message name specified, invalid packet!");
        release();
        return FALSE;
    }
    const NETMSG_entry *row = NETPACK_find_msg_by_name_int(t.msgs, t.nmsgs, name);
    if (!row) {
        VAK_NOTE("Unable to find local type for message type %s", name);
        release();
        return FALSE;
    }
    // The structure name must equal the local tie, and no name is accepted only where there is no
    // tie. This mirrors the test made when packing.
    if ((ds && (!row->ds_tie || strcmp(ds, row->ds_tie) != 0)) || (!ds && row->ds_tie)) {
        VAK_NOTE("Mismatch on expected local data structure for message %s \"%s\" -> \"%s\"; expected %s, got %s: "
                 "message discarded",
                 name, srcp, destp, or_text(row->ds_tie, "NONE"), or_text(ds, "NONE"));
        release();
        return FALSE;
    }
    if (ds && !NETPACK_find_ds_int(t.ds, t.nds, ds)) {
        VAK_NOTE("Unable to find local structure description for %s; message %s \"%s\" -> \"%s\"", ds, name, srcp,
                 destp);
        release();
        return FALSE;
    }
    // Left-over bytes are known to be garbage only when there is no structure. Otherwise they are
    // the payload, and an excess shows up only when decode_received unpacks it.
    if (!ds && r.left() > 0)
        VAK_NOTE("Trailing garbage on message %s \"%s\" -> \"%s\", %u bytes", name, srcp, destp, (unsigned)r.left());
    m->type = row->msg;
    // Ownership of these three texts passes to rx->msg, to be released with NETPACK_msg_free. The
    // message name is freed, since the type now stands for it.
    m->dest_name = dest;
    m->src_name = src;
    m->ds_name = ds;
    // Points into the caller's packet, which must therefore stay in memory until the payload has
    // been decoded.
    rx->pkg = r.p + r.pos;
    rx->pkg_len = ds ? r.left() : 0;
    free(name);
    return TRUE;
}

// Does nothing and succeeds when there is no structure, no payload bytes, or a payload already
// decoded, so a repeated call is harmless. On failure rx is unchanged and still owns its texts.
BOOL decode_received(const Tables &t, NETPACK_received *rx)
{
    NETPACK_message *m = &rx->msg;
    if (!m->ds_name || m->pds || rx->pkg_len == 0)
        return TRUE;
    const NETDSD_entry *d = NETPACK_find_ds_int(t.ds, t.nds, m->ds_name);
    if (!d)
        return FALSE;
    // At least one byte is requested, because calloc may answer a zero size with null, which would
    // be taken for a lack of memory.
    void *pds = calloc(d->total_size ? d->total_size : 1, 1);
    if (!pds) {
        VAK_ASSERT_FAILED_ERRNO("payload allocation");
        return FALSE;
    }
    size_t used = NETPACK_unpack_ds_int(t.ds, t.nds, rx->pkg, rx->pkg_len, pds, d->total_size, m->ds_name);
    // Surplus bytes are only noted and the unpacked data is kept. The row is looked up again for
    // its name, as rx holds just the type.
    if (used < rx->pkg_len) {
        const NETMSG_entry *row = NETPACK_find_msg_by_type_int(t.msgs, t.nmsgs, m->type);
        VAK_NOTE("Trailing garbage on message %s \"%s\" -> \"%s\", %u bytes", row ? row->name : "NULL",
                 or_text(m->src_name, "NULL"), or_text(m->dest_name, "NULL"), (unsigned)(rx->pkg_len - used));
    }
    m->pds = pds;
    m->sz_ds = d->total_size;
    return TRUE;
}

// Receives and decodes in one go. If decoding fails, the texts already belong to rx.msg and must
// be freed here; on either failure *m is zeroed, so the caller has nothing to release.
BOOL unpack_message(const Tables &t, const void *data, size_t len, NETPACK_message *m)
{
    NETPACK_received rx;
    if (!receive_message(t, data, len, &rx)) {
        memset(m, 0, sizeof *m);
        return FALSE;
    }
    if (!decode_received(t, &rx)) {
        NETPACK_msg_free(&rx.msg);
        memset(m, 0, sizeof *m);
        return FALSE;
    }
    *m = rx.msg;
    return TRUE;
}

// Copies for queues: running out of memory here ends the program, as a
// message that silently vanished would be worse.
char *dup_or_die(const char *s)
{
    if (!nonempty(s))
        return nullptr;
    char *d = strdup(s);
    if (!d) {
        VAK_ASSERT_FAILED_ERRNO("message copy");
        _exit(255);
    }
    return d;
}

} // namespace

void *NETPACK_package_message(const NETPACK_message *msg, size_t *len)
{
    return package_message(ext_tables(), msg, len);
}

void *NETPACK_package_message_lib(const NETPACK_message *msg, size_t *len)
{
    return package_message(lib_tables(), msg, len);
}

BOOL NETPACK_unpack_message(const void *data, size_t len, NETPACK_message *msg)
{
    return unpack_message(ext_tables(), data, len, msg);
}

BOOL NETPACK_unpack_message_lib(const void *data, size_t len, NETPACK_message *msg)
{
    return unpack_message(lib_tables(), data, len, msg);
}

// The structure name in msg must still fit the definition, but pds and sz_ds are used only in
// notes. A null or empty pkg means no attachment, which a message with a tied structure refuses.
void *NETPACK_package_message_with(const NETPACK_message *msg, const void *pkg, size_t pkg_len, size_t *len)
{
    return package_message(ext_tables(), msg, len, true, pkg, pkg_len);
}

BOOL NETPACK_receive_message(const void *data, size_t len, NETPACK_received *rx)
{
    return receive_message(ext_tables(), data, len, rx);
}

BOOL NETPACK_decode_received(NETPACK_received *rx)
{
    return decode_received(ext_tables(), rx);
}

// Releases what the message points to, not the message itself. The pointers are nulled, so a
// second call does no harm; type and flags stay.
void NETPACK_msg_free(NETPACK_message *msg)
{
    free(msg->dest_name);
    free(msg->src_name);
    free(msg->ds_name);
    free(msg->pds);
    msg->dest_name = msg->src_name = msg->ds_name = nullptr;
    msg->pds = nullptr;
    msg->sz_ds = 0;
}

// The old contents of dest are overwritten without being freed, so dest must be fresh or already
// released.
void NETPACK_msg_copy_from_parameters_int(NETPACK_message *dest, NETMSG_type type, DWORD flags,
                                          const char *dest_name, const char *src_name, const void *pds,
                                          size_t sz_ds, const char *ds_name)
{
    dest->type = type;
    dest->flags = flags;
    dest->dest_name = dup_or_die(dest_name);
    dest->src_name = dup_or_die(src_name);
    dest->pds = nullptr;
    dest->sz_ds = 0;
    dest->ds_name = nullptr;
    // The size is stored in 32 bits: 0x100000001 would be kept as 1. A larger size therefore
    // counts as incomplete, and the message is copied without its attachment.
    bool complete = nonempty(ds_name) && pds && sz_ds && sz_ds <= 0xFFFFFFFFu;
    if (complete) {
        dest->ds_name = dup_or_die(ds_name);
        dest->pds = malloc(sz_ds);
        if (!dest->pds) {
            VAK_ASSERT_FAILED_ERRNO("message copy");
            _exit(255);
        }
        memcpy(dest->pds, pds, sz_ds);
        dest->sz_ds = (uint32_t)sz_ds;
    } else if (nonempty(ds_name) || pds || sz_ds) {
        VAK_NOTE("WARNING: Source of copy %d (%s) \"%s\" -> \"%s\" (%zu @ 0x%08lX) in a inconsistent state with respect "
                 "to its attachment",
                 (int)type, nonempty(ds_name) ? ds_name : "NONE", nonempty(src_name) ? src_name : "NONE",
                 nonempty(dest_name) ? dest_name : "NONE", sz_ds, addr(pds));
    }
}

// The names and the payload bytes are duplicated, so source and copy are each released on their
// own.
void NETPACK_msg_copy(const NETPACK_message *src, NETPACK_message *dest)
{
    NETPACK_msg_copy_from_parameters_int(dest, src->type, src->flags, src->dest_name, src->src_name, src->pds,
                                         src->sz_ds, src->ds_name);
}
