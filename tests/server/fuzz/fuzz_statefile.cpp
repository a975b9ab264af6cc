// The server's state file reader under libFuzzer: the bytes are read as a
// state file into the kept messages, which are then replayed to a late
// joiner and packed again as the writer packs them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_check.h"
#include "msgsave.h"

namespace {

void fail(const char *what)
{
    fprintf(stderr, "fuzz check: %s\n", what);
    abort();
}

void check_kept(const MSGSAVE_msg *m)
{
    FUZZ_text(m->dest_name, sizeof m->dest_name, "kept destination");
    FUZZ_text(m->src_name, sizeof m->src_name, "kept source");
    if (!(m->flags & MSGFLAG_PERSIST))
        fail("a record without the persist flag was kept");
    if (!NETPACK_find_msg_by_type(m->type))
        fail("a kept message has no catalogue row");
    if (!m->ds_ptr)
        return;
    const NETDSD_entry *ds = m->ds_name ? NETPACK_find_ds(m->ds_name) : nullptr;
    if (!ds || ds->total_size != m->ds_size)
        fail("a kept payload does not have its description's size");
    // What the reader kept, the writer packs and this side reads back whole.
    size_t len = 0;
    void *pkg = NETPACK_package_ds(m->ds_ptr, m->ds_name, m->ds_size, &len);
    if (!pkg)
        fail("a kept payload cannot be packed");
    std::vector<uint8_t> back(m->ds_size ? m->ds_size : 1);
    if (NETPACK_unpack_ds(pkg, len, back.data(), m->ds_size, m->ds_name) != len)
        fail("a kept payload does not survive the writer's round trip");
    free(pkg);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (LL_init(&g_saved_messages), true);
    (void)ready;
    if (size == 0)
        return 0;
    FILE *f = fmemopen((void *)data, size, "rb");
    if (!f)
        return 0;
    MSGSAVE_read_state_from(f);
    fclose(f);

    for (LL_NODE *n = g_saved_messages.head; n; n = n->next)
        check_kept((const MSGSAVE_msg *)n->data);
    LL_TYPE queue;
    LL_init(&queue);
    MSGSAVE_proc_queue("LATE", &queue);
    for (LL_NODE *n = queue.head; n; n = n->next)
        NETPACK_msg_free((NETPACK_message *)n->data);
    LL_clear(&queue);
    // Never owned here: frees the list without writing a file.
    MSGSAVE_cleanup();
    return 0;
}
