// Services over the server link: filters, instrument registration and the
// registry of announced instruments, monitor text, the server host setting.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "sfmt.h"
#include "util.h"
#include "vakmsg.h"
#include "vakmsg_int.h"

namespace {

// Both the tag search and the tag parser run over this many slots, so it must not exceed the
// length of the tags array in NET_SERVER_InstrumentInfo.
const int MAX_TAGS = 8;

// Compares whole names, case included, from the head of the list. The result points into the list
// itself, so the caller holds the mutex for as long as it uses the entry.
VAKMSG_known_info *find_known(VAKMSG_link *lnk, const char *name)
{
    for (LL_NODE *n = lnk->known_insts.head; n != NULL; n = n->next) {
        VAKMSG_known_info *k = (VAKMSG_known_info *)n->data;
        if (strcmp(k->name, name) == 0)
            return k;
    }
    return NULL;
}

bool has_tag(const NET_SERVER_InstrumentInfo *ii, const char *tag)
{
    for (int i = 0; i < MAX_TAGS; i++)
        if (strcmp(ii->tags[i].tag, tag) == 0)
            return true;
    return false;
}

// Gives the first match in list order. New entries go to the tail and updates keep their place, so
// of two instruments with the same tag the one nearer the head is found.
VAKMSG_known_info *find_by_tag(VAKMSG_link *lnk, const char *tag)
{
    for (LL_NODE *n = lnk->known_insts.head; n != NULL; n = n->next) {
        VAKMSG_known_info *k = (VAKMSG_known_info *)n->data;
        if (has_tag(&k->ii, tag))
            return k;
    }
    return NULL;
}

// VAKMSG_queue_own wants the mutex held; this takes it for requests that need nothing else from
// the link under the same lock.
void queue_request(VAKMSG_link *lnk, NETMSG_type type, const void *pds, size_t sz)
{
    VAKMSG_lock(lnk);
    VAKMSG_queue_own(lnk, type, 0, pds, sz);
    VAKMSG_unlock(lnk);
}

} // namespace

void VAKMSG_registry_record(VAKMSG_link *lnk, const char *name, const NET_SERVER_InstrumentInfo *ii)
{
    VAKMSG_known_info *k = find_known(lnk, name);
    if (k != NULL) {
        // A repeated announcement overwrites the entry where it stands, so its place in the list,
        // and with it the order of tag matches, stays the same.
        k->ii = *ii;
        return;
    }
    VAKMSG_known_info nk;
    memset(&nk, 0, sizeof nk);
    UTIL_strncpynt(nk.name, name, sizeof nk.name);
    nk.ii = *ii;
    if (LL_insert_tail(&lnk->known_insts, &nk, sizeof nk) == NULL)
        VAK_NOTE("Unable to record the instrument of \"%s\"", nk.name);
}

namespace {
BOOL known_has_name(void *data, void *param)
{
    return strcmp(((VAKMSG_known_info *)data)->name, (const char *)param) == 0;
}
} // namespace

// The name travels as the untyped parameter of known_has_name, which picks the entries to delete.
// The cast drops const, but the predicate only reads the string.
void VAKMSG_registry_drop(VAKMSG_link *lnk, const char *name)
{
    LL_selective_delete(&lnk->known_insts, known_has_name, (void *)name);
}

// A null match string is sent as an empty one. The returned number is what VAKMSG_delete_filter
// needs to name this filter later.
DWORD VAKMSG_add_filter(VAKMSG_link *lnk, BOOL accept, const char *src_match, const char *dest_match,
                        int msg_type_match, const char *inst_type_match, const char *tag_matches,
                        const char *msg_metatype_matches)
{
    NET_SERVER_FilterAdd f;
    memset(&f, 0, sizeof f);
    f.target = accept ? TRUE : FALSE;
    f.type_match = msg_type_match;
    UTIL_strncpynt(f.src_match, src_match ? src_match : "", sizeof f.src_match);
    UTIL_strncpynt(f.dest_match, dest_match ? dest_match : "", sizeof f.dest_match);
    UTIL_strncpynt(f.inst_type_match, inst_type_match ? inst_type_match : "", sizeof f.inst_type_match);
    UTIL_strncpynt(f.tag_match, tag_matches ? tag_matches : "", sizeof f.tag_match);
    UTIL_strncpynt(f.metatype_match, msg_metatype_matches ? msg_metatype_matches : "", sizeof f.metatype_match);
    VAKMSG_lock(lnk);
    // The number is taken and the message queued under one lock, so filters added from several
    // threads are queued in the order of their numbers.
    f.uid = lnk->msg_filter_next_uid++;
    VAKMSG_queue_own(lnk, NET_SERVER_ADDFILTER, 0, &f, sizeof f);
    VAKMSG_unlock(lnk);
    return f.uid;
}

void VAKMSG_delete_filter(VAKMSG_link *lnk, DWORD uid)
{
    NET_SERVER_FilterDelete d;
    memset(&d, 0, sizeof d);
    d.all = FALSE;
    d.uid = uid;
    queue_request(lnk, NET_SERVER_DELETFILTER, &d, sizeof d);
}

void VAKMSG_clear_filters(VAKMSG_link *lnk)
{
    NET_SERVER_FilterDelete d;
    memset(&d, 0, sizeof d);
    // The same message type deletes one filter or all of them; this flag tells the two apart.
    d.all = TRUE;
    d.uid = 0;
    queue_request(lnk, NET_SERVER_DELETFILTER, &d, sizeof d);
}

void VAKMSG_register_init(NET_SERVER_InstrumentInfo *info)
{
    memset(info, 0, sizeof *info);
}

// Reads only the local node; without it or its Tags entry the info stays as it was. "FX; FY" fills
// slot 0 with FX and slot 1 with FY, the blank stripped. Fields past the eighth are ignored, and
// slots without a field keep their content, so VAKMSG_register_init comes first.
void VAKMSG_do_tags(NET_SERVER_InstrumentInfo *info, CONF_node *, CONF_node *local)
{
    const char *tags = local ? CONF_lookup(local, "Tags") : NULL;
    if (tags == NULL)
        return;
    char field[256];
    for (int i = 0; i < MAX_TAGS && UTIL_stringfield(tags, ";", i, field, sizeof field); i++) {
        UTIL_strip_lead_trail_space(field);
        UTIL_strncpynt(info->tags[i].tag, field, sizeof info->tags[i].tag);
    }
}

void VAKMSG_register_instrument(VAKMSG_link *lnk, const NET_SERVER_InstrumentInfo *info)
{
    VAKMSG_lock(lnk);
    // A null info is announced as a message with an empty payload.
    VAKMSG_queue_own(lnk, MSG_SERVER_INSTRUMENTINFO, MSGFLAG_BROADCAST | MSGFLAG_SAVE, info,
                     info ? sizeof *info : 0);
    VAKMSG_unlock(lnk);
}

BOOL VAKMSG_instrument_info_by_name(VAKMSG_link *lnk, const char *name, NET_SERVER_InstrumentInfo *info)
{
    if (name == NULL)
        return FALSE;
    VAKMSG_lock(lnk);
    VAKMSG_known_info *k = find_known(lnk, name);
    if (k != NULL && info != NULL)
        *info = k->ii;
    VAKMSG_unlock(lnk);
    // The entry may change once the mutex is released, so the pointer is only compared here; the
    // data was copied out above.
    return k != NULL;
}

BOOL VAKMSG_instrument_info_by_tag(VAKMSG_link *lnk, const char *tag, NET_SERVER_InstrumentInfo *info,
                                   char *inst_name)
{
    if (tag == NULL)
        return FALSE;
    VAKMSG_lock(lnk);
    VAKMSG_known_info *k = find_by_tag(lnk, tag);
    if (k != NULL) {
        if (info != NULL)
            *info = k->ii;
        // No size is passed in, so the caller's buffer must hold as many bytes as the registry's
        // name field.
        if (inst_name != NULL)
            UTIL_strncpynt(inst_name, k->name, sizeof k->name);
    }
    VAKMSG_unlock(lnk);
    return k != NULL;
}

const char *VAKMSG_name_for_tag(VAKMSG_link *lnk, const char *tag)
{
    // Static, so the result outlives the call but is overwritten by the next tag that is found.
    static char name[32];
    return VAKMSG_instrument_info_by_tag(lnk, tag, NULL, name) ? name : NULL;
}

BOOL VAKMSG_filter_name_and_tag(VAKMSG_link *lnk, const char *name, const char *tag)
{
    if (name == NULL || tag == NULL)
        return FALSE;
    VAKMSG_lock(lnk);
    VAKMSG_known_info *k = find_known(lnk, name);
    // The tag check reads the entry, so its outcome is stored before the mutex is released.
    bool r = k != NULL && has_tag(&k->ii, tag);
    VAKMSG_unlock(lnk);
    return r;
}

// The text is formatted before the mutex is taken, which keeps the lock short. Text longer than
// the message field is cut, and when the allocation fails the message is dropped.
void VAKMSG_writemonitor(VAKMSG_link *lnk, BYTE flags, FTIME rectime, const char *fmt, ...)
{
    SFMT_buffer bf;
    SFMT_init_buffer(&bf);
    va_list ap;
    va_start(ap, fmt);
    SFMT_valtprintf(&bf, fmt, ap);
    va_end(ap);
    // Heap: the text field alone is 8 KiB.
    NET_LOG_MonitorMessage *mm = (NET_LOG_MonitorMessage *)calloc(1, sizeof *mm);
    if (VAK_CHECK(mm != NULL)) {
        mm->flags = flags;
        mm->msgtime = rectime;
        UTIL_strncpynt(mm->msg, SFMT_get_buffer(&bf), sizeof mm->msg);
        VAKMSG_lock(lnk);
        VAKMSG_queue_own(lnk, MSG_LOG_MONITOR, MSGFLAG_BROADCAST, mm, sizeof *mm);
        VAKMSG_unlock(lnk);
        free(mm);
    }
    SFMT_destroy_buffer(&bf);
}

// The local node's value wins over the root's; either node may be null. The result sits in a
// static buffer that the next successful call overwrites.
const char *VAKMSG_get_host_str(CONF_node *root, CONF_node *local)
{
    static char host[256];
    const char *v = local ? CONF_lookup(local, "RemoteHost") : NULL;
    if (v == NULL && root != NULL)
        v = CONF_lookup(root, "RemoteHost");
    if (v == NULL)
        return NULL;
    UTIL_strncpynt(host, v, sizeof host);
    return host;
}
