// What the instrument line targets share: the input cut into the lines a
// client's line reader would hand over, the check of every payload a parser
// sends (through the catalogue's structure descriptions, fuzz_record.h),
// and the ops of the report processing cores.
#ifndef VAK_FUZZ_LINES_H
#define VAK_FUZZ_LINES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_record.h"
#include "netpack.h"

// Each '\n'-separated piece of the input, at most max_len - 1 bytes as the
// client's buffer holds, as a C string.
template <class F>
void FUZZ_each_line(const uint8_t *data, size_t size, size_t max_len, F f)
{
    FUZZ_lines(data, size, [&](const char *line) {
        std::string cut(line);
        if (cut.size() > max_len - 1)
            cut.resize(max_len - 1);
        f(cut.c_str());
    });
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

// A message as a client would send it.
inline void FUZZ_message(NETMSG_type type, const void *pds, size_t sz)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_type(type);
    if (e == NULL || e->ds_tie == NULL || pds == NULL)
        return;
    const NETDSD_entry *ds = NETPACK_find_ds(e->ds_tie);
    if (ds == NULL || sz < ds->total_size)
        return;
    FUZZ_record_described(ds, (const uint8_t *)pds);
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
