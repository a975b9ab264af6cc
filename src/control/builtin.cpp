/*
 * Builds a list of running entries from the children of the "Control" section and drives them
 * through the function pointers of their table rows. BUILTIN_init comes first, BUILTIN_post_init
 * supplies the link, then BUILTIN_run and BUILTIN_distribute_msg are called repeatedly until
 * BUILTIN_cleanup empties the list. Each entry keeps its own next think time, and g_next_runable
 * caches the earliest so that an idle BUILTIN_run returns at once.
 */
#include "builtin.h"

#include <cerrno>
#include <cstdlib>

#include "control.h"
#include "diag.h"
#include "util.h"

LL_TYPE g_running_builtins;
// Negative when nothing is pending. It may be earlier than the true next time, which costs one
// empty pass, but must not be later, or a due think would wait.
FTIME g_next_runable = -1;

namespace {

// Earliest of the pending times; a negative time is nothing pending.
void note_runable(FTIME t)
{
    if (t < 0)
        return;
    if (g_next_runable < 0 || g_next_runable > t)
        g_next_runable = t;
}

BUILTIN_running *entry_of(LL_NODE *n)
{
    return (BUILTIN_running *)n->data;
}

} // namespace

BOOL BUILTIN_init(CONF_node *conf)
{
    return BUILTIN_init_with(conf, g_builtin_decls, g_n_builtin_decls, UTIL_ftime());
}

BOOL BUILTIN_init_with(CONF_node *conf, const BUILTIN_DEFN *table, size_t n_rows, FTIME now)
{
    LL_init(&g_running_builtins);
    g_next_runable = -1;
    BUILTIN_common_params cp = {NULL, now};

    CONF_node *ctl = conf ? CONF_lookup_tree(conf, "Control") : NULL;
    if (ctl == NULL || ctl->n_children == 0)
        return TRUE;
    for (size_t i = 0; i < ctl->n_children; i++) {
        CONF_node *child = ctl->children[i];
        const char *type = CONF_lookup(child, "Type");
        if (type == NULL)
            continue;
        const BUILTIN_DEFN *row = NULL;
        // The first row whose name matches wins, without regard to case. Children with an unknown
        // type are skipped and do not fail the init.
        for (size_t r = 0; r < n_rows && row == NULL; r++)
            if (UTIL_strcasecmp(table[r].name, type) == 0)
                row = &table[r];
        if (row == NULL || row->dcl == NULL)
            continue;
        const BUILTIN_DECL *d = row->dcl;
        BUILTIN_running br = {d->post_init, d->think, d->msg_proc, d->cleanup, -1, NULL};
        if (d->sz_private > 0) {
            // Zeroed raw memory: no constructor runs here, so a builtin whose data needs one must
            // construct it in its init.
            br.private_data = calloc(1, d->sz_private);
            if (!VAK_CHECK(br.private_data != NULL))
                continue;
        }
        // Appended first, so that the handle init sees is the one that lives
        // on; a failed init takes it out again.
        LL_NODE *n = LL_insert_tail(&g_running_builtins, &br, sizeof br);
        if (!VAK_CHECK(n != NULL)) {
            free(br.private_data);
            continue;
        }
        BUILTIN_running *h = entry_of(n);
        // cleanup is not called for an entry whose init fails, so init must undo its own work
        // before it returns FALSE; only the block itself is freed here.
        if (d->init != NULL && !d->init(h->private_data, &cp, conf, child, h)) {
            free(h->private_data);
            LL_delete_specfic(&g_running_builtins, n);
        }
    }
    // A dropped entry may have scheduled itself before failing.
    g_next_runable = -1;
    for (LL_NODE *n = g_running_builtins.head; n != NULL; n = n->next)
        if (entry_of(n)->thk != NULL)
            note_runable(entry_of(n)->next_think);
    return TRUE;
}

BOOL BUILTIN_post_init()
{
    return BUILTIN_post_init_at(&g_lnk, UTIL_ftime());
}

BOOL BUILTIN_post_init_at(VAKMSG_link *lnk, FTIME now)
{
    BUILTIN_common_params cp = {lnk, now};
    for (LL_NODE *n = g_running_builtins.head; n != NULL; n = n->next) {
        BUILTIN_running *h = entry_of(n);
        if (h->post_init != NULL)
            h->post_init(h->private_data, &cp, h);
    }
    return TRUE;
}

void BUILTIN_schdule_think(BUILTIN_running *handle, FTIME t)
{
    // Moving a time later leaves the cached one as it was: from 10 to 20, the pass at 10 finds
    // nothing due and then caches 20. Called from the entry's own think, this time is overwritten
    // by think's return value.
    handle->next_think = t;
    note_runable(t);
}

void BUILTIN_run()
{
    BUILTIN_run_at(&g_lnk, UTIL_ftime());
}

void BUILTIN_run_at(VAKMSG_link *lnk, FTIME now)
{
    if (g_next_runable < 0 || g_next_runable > now)
        return;
    // Reset before the pass, which then collects the earliest time anew. At 100, an entry due at
    // 95 that returns 101 and another due at 130 leave 101.
    g_next_runable = -1;
    BUILTIN_common_params cp = {lnk, now};
    for (LL_NODE *n = g_running_builtins.head; n != NULL; n = n->next) {
        BUILTIN_running *h = entry_of(n);
        if (h->thk == NULL || h->next_think < 0)
            continue;
        // An entry not due keeps its time, and that time still counts for
        // the next look.
        if (h->next_think <= now)
            h->next_think = h->thk(h->private_data, &cp, h);
        note_runable(h->next_think);
    }
}

void BUILTIN_distribute_msg(VAKMSG_proc_msg *pm)
{
    BUILTIN_distribute_msg_at(&g_lnk, pm, UTIL_ftime());
}

void BUILTIN_distribute_msg_at(VAKMSG_link *lnk, VAKMSG_proc_msg *pm, FTIME now)
{
    BUILTIN_common_params cp = {lnk, now};
    BUILTIN_msg_params mp = {pm};
    for (LL_NODE *n = g_running_builtins.head; n != NULL; n = n->next) {
        BUILTIN_running *h = entry_of(n);
        // Every entry with a handler gets the message; picking out the types it wants is the
        // handler's job.
        if (h->msg_proc != NULL)
            h->msg_proc(h->private_data, &cp, &mp, h);
    }
}

void BUILTIN_cleanup()
{
    for (LL_NODE *n = g_running_builtins.head; n != NULL; n = n->next) {
        BUILTIN_running *h = entry_of(n);
        // cleanup must come before the free, since it still works on the private data.
        if (h->cleanup != NULL)
            h->cleanup(h->private_data, h);
        free(h->private_data);
        h->private_data = NULL;
    }
    LL_clear(&g_running_builtins);
    g_next_runable = -1;
}
