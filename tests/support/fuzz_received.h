// A payload as a receiver's library hands it over: the input's bytes laid
// into the structure (zero-filled or cut to its size), packed as a sender
// packs it and unpacked again, so texts end inside their arrays and
// counts are what the wire can carry. lib picks the library's own copy of
// the catalogue, which its handlers (data log, average control, I/O
// values) unpack with.
#ifndef VAK_FUZZ_RECEIVED_H
#define VAK_FUZZ_RECEIVED_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "netpack.h"
#include "vakmsg.h"

inline bool FUZZ_as_received(const NETMSG_entry *msg, const uint8_t *raw, size_t n, std::vector<uint8_t> *out,
                             bool lib = false)
{
    const NETDSD_entry *ds = msg->ds_tie ? (lib ? NETPACK_find_ds_lib : NETPACK_find_ds)(msg->ds_tie) : NULL;
    if (ds == NULL)
        return false;
    std::vector<uint8_t> image(ds->total_size, 0);
    memcpy(image.data(), raw, n < image.size() ? n : image.size());
    size_t len = 0;
    void *pkg = (lib ? NETPACK_package_ds_lib : NETPACK_package_ds)(image.data(), ds->name, image.size(), &len);
    if (pkg == NULL)
        return false;
    out->assign(ds->total_size, 0);
    size_t got = (lib ? NETPACK_unpack_ds_lib : NETPACK_unpack_ds)(pkg, len, out->data(), out->size(), ds->name);
    free(pkg);
    return got != 0;
}

// The messages of an input, each four bytes and a payload: three bytes for
// the caller (which type, from whom, when) and the payload's length in
// units of unit bytes, then the payload, cut at the input's end.
template <class F> void FUZZ_messages(const uint8_t *p, const uint8_t *end, F &&each, size_t unit = 1)
{
    while (end - p >= 4) {
        const uint8_t *head = p;
        size_t n = p[3] * unit;
        p += 4;
        if (n > (size_t)(end - p))
            n = (size_t)(end - p);
        each(head, p, n);
        p += n;
    }
}

// The broadcast of msg from src as a program's processors get it, its
// payload kept in *store; false when it has none that can be received.
inline bool FUZZ_proc_msg(const NETMSG_entry *msg, const char *src, const uint8_t *raw, size_t n, bool lib,
                          std::vector<uint8_t> *store, VAKMSG_proc_msg *pm)
{
    if (msg == NULL || (msg->ds_tie != NULL && !FUZZ_as_received(msg, raw, n, store, lib)))
        return false;
    *pm = VAKMSG_proc_msg{};
    pm->msg = msg;
    pm->flags = MSGFLAG_BROADCAST;
    pm->src_name = src;
    pm->dest_name = "";
    pm->pds = store->empty() ? NULL : store->data();
    return true;
}

#endif
