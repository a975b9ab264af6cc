// What the instrument line targets share: the input cut into the lines a
// client's line reader would hand over, the check of every payload a parser
// sends (through the catalogue's structure descriptions, so no target lists
// fields by hand), and the ops of the report processing cores.
#ifndef VAK_FUZZ_LINES_H
#define VAK_FUZZ_LINES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "netpack.h"

// Each '\n'-separated piece of the input, at most max_len - 1 bytes as the
// client's buffer holds, as a C string.
template <class F>
void FUZZ_each_line(const uint8_t *data, size_t size, size_t max_len, F f)
{
    size_t at = 0;
    while (at < size) {
        const void *nl = memchr(data + at, '\n', size - at);
        const size_t end = nl ? (size_t)((const uint8_t *)nl - data) : size;
        std::string line((const char *)data + at, end - at);
        if (line.size() > max_len - 1)
            line.resize(max_len - 1);
        f(line.c_str());
        at = end + 1;
    }
}

template <class T>
T FUZZ_load(const uint8_t *at)
{
    T v;
    memcpy(&v, at, sizeof v);
    return v;
}

// The first byte picks a setting (a channel count, a make), the rest are
// lines.
template <class F>
void FUZZ_setting_and_lines(const uint8_t *data, size_t size, size_t max_len, F f)
{
    if (size < 1)
        return;
    const uint8_t setting = data[0];
    FUZZ_each_line(data + 1, size - 1, max_len, [&](const char *line) { f(setting, line); });
}

// Every floating field finite or missing, every text ending in its array,
// nested structures as well.
inline void FUZZ_structure(const NETDSD_entry *ds, const uint8_t *p)
{
    for (uint32_t i = 0; i < ds->count_fields; i++) {
        const NETDSD_field &f = ds->fields[i];
        const uint8_t *at = p + f.offset;
        for (uint32_t k = 0; k < f.count; k++, at += f.size) {
            switch (f.ft) {
            case NETDSD_FT_DOUBLE:
            case NETDSD_FT_FTIME:
            case NETDSD_FT_A_DOUBLE:
            case NETDSD_FT_A_FTIME:
                FUZZ_value(FUZZ_load<double>(at), f.name);
                break;
            case NETDSD_FT_FLOAT:
            case NETDSD_FT_A_FLOAT:
                FUZZ_value(FUZZ_load<float>(at), f.name);
                break;
            case NETDSD_FT_BIN:
                if (const NETDSD_entry *nested = NETPACK_find_ds(f.type_name))
                    FUZZ_structure(nested, at);
                break;
            default:
                break;
            }
        }
        if (f.ft == NETDSD_FT_STRING)
            FUZZ_text((const char *)p + f.offset, f.count, f.name);
    }
}

// A structure of the catalogue by its name.
inline void FUZZ_named(const char *ds_name, const void *p)
{
    const NETDSD_entry *ds = NETPACK_find_ds(ds_name);
    if (ds == NULL)
        abort();  // a target names a structure the catalogue lacks
    FUZZ_structure(ds, (const uint8_t *)p);
}

// A message as a client would send it.
inline void FUZZ_message(NETMSG_type type, const void *pds, size_t sz)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_type(type);
    if (e == NULL || e->ds_tie == NULL || pds == NULL)
        return;
    const NETDSD_entry *ds = NETPACK_find_ds(e->ds_tie);
    if (ds == NULL || sz < ds->total_size)
        return;
    FUZZ_structure(ds, (const uint8_t *)pds);
}

// The ops of a report processing core (PSAP_ops, VELK_ops): the clock the
// target advances, sends checked, the rest quiet.
template <class Ops>
void FUZZ_fill_ops(Ops *o, const double *clock)
{
    o->now = [clock] { return *clock; };
    o->send = [](NETMSG_type type, DWORD, const void *pds, size_t sz, const char *) { FUZZ_message(type, pds, sz); };
    o->monitor = [](int, const std::string &) {};
    o->log = [](const char *, FTIME) {};
    o->averaging = [] { return (BOOL)TRUE; };
    o->system_flags = [] { return (WORD)0; };
}

#endif
