// Helpers shared by the netpack sources: little-endian values moved with
// memcpy (packages are unaligned), a bounded reader and a growable writer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netpack.h"

namespace netpack {

inline void put_le(void *dst, const void *src, size_t n)
{
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(dst, src, n);
    } else {
        const uint8_t *s = (const uint8_t *)src;
        uint8_t *d = (uint8_t *)dst;
        for (size_t i = 0; i < n; i++)
            d[i] = s[n - 1 - i];
    }
}

inline uint16_t get_u16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

inline uint32_t get_u32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Reads within [p, p + n); every take checks the remaining length first.
struct Reader {
    const uint8_t *p;
    size_t n;
    size_t pos = 0;

    Reader(const void *data, size_t len) : p((const uint8_t *)data), n(len) {}
    size_t left() const { return n - pos; }
    bool take(size_t k, const uint8_t **out)
    {
        if (k > n - pos)
            return false;
        *out = p + pos;
        pos += k;
        return true;
    }
    bool skip(uint64_t k)
    {
        if (k > n - pos)
            return false;
        pos += (size_t)k;
        return true;
    }
    bool u8(uint8_t *v)
    {
        const uint8_t *q;
        if (!take(1, &q))
            return false;
        *v = q[0];
        return true;
    }
    bool u16(uint16_t *v)
    {
        const uint8_t *q;
        if (!take(2, &q))
            return false;
        *v = get_u16(q);
        return true;
    }
    bool u32(uint32_t *v)
    {
        const uint8_t *q;
        if (!take(4, &q))
            return false;
        *v = get_u32(q);
        return true;
    }
};

// Appends bytes to a malloc'ed block; a failed growth sticks.
struct Writer {
    uint8_t *buf = nullptr;
    size_t len = 0;
    size_t cap = 0;
    bool failed = false;

    ~Writer() { free(buf); }
    bool reserve(size_t more)
    {
        if (len + more <= cap && !failed) [[likely]]
            return true;
        return grow(more);
    }
    bool grow(size_t more)
    {
        if (failed)
            return false;
        size_t ncap = cap ? cap : 64;
        while (ncap < len + more)
            ncap *= 2;
        uint8_t *nb = (uint8_t *)realloc(buf, ncap);
        if (!nb) {
            failed = true;
            return false;
        }
        buf = nb;
        cap = ncap;
        return true;
    }
    void bytes(const void *src, size_t n)
    {
        if (n && reserve(n)) {
            // Names and headers are short: no library call for them.
            const uint8_t *s = (const uint8_t *)src;
            uint8_t *d = buf + len;
            // Two overlapping fixed-size moves cover 4 to 16 bytes.
            if (n >= 8 && n <= 16) {
                memcpy(d, s, 8);
                memcpy(d + n - 8, s + n - 8, 8);
            } else if (n >= 4 && n < 8) {
                memcpy(d, s, 4);
                memcpy(d + n - 4, s + n - 4, 4);
            } else if (n < 4) {
                for (size_t i = 0; i < n; i++)
                    d[i] = s[i];
            } else {
                memcpy(buf + len, src, n);
            }
            len += n;
        }
    }
    void u8(uint8_t v) { bytes(&v, 1); }
    void u16(uint16_t v)
    {
        uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
        bytes(b, 2);
    }
    void u32(uint32_t v)
    {
        uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
        bytes(b, 4);
    }
    // Hands the block to the caller.
    void *release()
    {
        void *b = buf;
        buf = nullptr;
        len = cap = 0;
        return b;
    }
};

inline bool is_array_type(uint32_t ft)
{
    return ft >= NETDSD_FT_A_BOOL && ft <= NETDSD_FT_A_FLOAT;
}

// The scalar type of a scalar or array type (0..27).
inline uint32_t base_type(uint32_t ft)
{
    return ft >= NETDSD_FT_ARRAY_OFFSET ? ft - NETDSD_FT_ARRAY_OFFSET : ft;
}

// A description is usable only when it matches the caller's structure size.
inline const NETDSD_entry *usable_ds(const NETDSD_entry *list, uint32_t count, const char *name, size_t size)
{
    const NETDSD_entry *ds = NETPACK_find_ds_int(list, count, name);
    return ds && ds->total_size == size ? ds : nullptr;
}

// Equal bytes, for the short names of packages: inline, no library call.
inline bool same_bytes(const void *a, const void *b, size_t n)
{
    const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
    auto eq8 = [](const uint8_t *p, const uint8_t *q) {
        uint64_t u, v;
        memcpy(&u, p, 8);
        memcpy(&v, q, 8);
        return u == v;
    };
    auto eq4 = [](const uint8_t *p, const uint8_t *q) {
        uint32_t u, v;
        memcpy(&u, p, 4);
        memcpy(&v, q, 4);
        return u == v;
    };
    if (n >= 8) {
        size_t i = 0;
        for (; i + 8 <= n; i += 8)
            if (!eq8(x + i, y + i))
                return false;
        // The last, overlapping word covers the rest.
        return i == n || eq8(x + n - 8, y + n - 8);
    }
    if (n >= 4)
        return eq4(x, y) && eq4(x + n - 4, y + n - 4);
    for (; n > 0; n--)
        if (*x++ != *y++)
            return false;
    return true;
}

bool field_fits(const NETDSD_field *f, size_t size);
bool ds_fits(const NETDSD_entry *ds);
// Zero dest (ds->total_size bytes) and write every field's missing value.
void fill_described(const NETDSD_entry *list, uint32_t count, const NETDSD_entry *ds, void *dest);

// Dump nesting stops here; packages can nest deeper than any description.
constexpr int k_max_depth = 32;

// What packing and unpacking need of one local description, worked out
// once per thread: look-ups become pointers, the missing-value fill a copy.
struct Plan;

struct FieldPlan {
    std::string head;   // the field's header as packed: name, type, count
    const Plan *nested; // a BIN field's usable description, else null
    // The field as planned, to tell a plan whose description has changed.
    const char *name_at;
    std::string name;
    // A BIN field's structure name: another of the same size is another plan.
    const char *type_at;
    std::string type_name;
    uint32_t ft, offset, count, size;
};

// Package position to local field, as the last package of this
// description had them; a sender of another version just misses.
struct Slot {
    std::string name;
    const NETDSD_field *local;
};

struct Plan {
    const NETDSD_entry *ds;
    const char *name_at;            // ds's name and size as planned
    std::string name;
    uint32_t total_size;
    size_t name_len;
    std::string head;               // the package's header: form, name, field count
    bool fits;                      // ds_fits
    bool fill_reports;              // the fill reports a fault: never copied
    std::vector<uint8_t> fill;      // the missing-value image, when fits
    std::vector<FieldPlan> fields;  // in description order
    std::vector<Slot> slots;        // bounded, see netpack_plan.cpp
    size_t last_len;                // size of the last package made
};

// The plan of a described structure of the list; null when ds is null.
Plan *plan_for(const NETDSD_entry *list, uint32_t count, const NETDSD_entry *ds);
// The local field a package field names, through the plan's slots.
const NETDSD_field *plan_field(Plan *p, uint32_t pos, const uint8_t *name, size_t n);
const NETDSD_field *find_field_n(const NETDSD_entry *ds, const uint8_t *name, size_t n);

// Unpacking by looking up every field and nested description anew; the
// plans must give exactly what this gives (same structure, same reports).
size_t unpack_fieldwise(const NETDSD_entry *list, uint32_t count, const void *pkg, size_t len, void *dest,
                        size_t size, const char *name);

} // namespace netpack
