// What the daemon would send, checked as it leaves: a known type, a
// destination that is a name or none (an empty one would be a broadcast),
// a payload of its structure's size with every number finite or missing
// and every text ending inside its field.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "fuzz_record.h"
#include "netpack.h"
#include "outlet.h"

inline void FUZZ_outlet_send(void *, NETMSG_type type, DWORD, const char *dest, const void *data, size_t size)
{
    const NETMSG_entry *msg = NETPACK_find_msg_by_type(type);
    if (msg == NULL)
        abort();
    if (dest != NULL && dest[0] == '\0')
        abort();
    if (data == NULL)
        return;
    const NETDSD_entry *ds = msg->ds_tie ? NETPACK_find_ds(msg->ds_tie) : NULL;
    if (ds == NULL || ds->total_size != size)
        abort();
    FUZZ_record(data, ds->name);
}

inline void FUZZ_outlet_io_set(void *, const char *name, double val)
{
    FUZZ_text(name, 4096, "output name");
    FUZZ_value(val, name);
}
