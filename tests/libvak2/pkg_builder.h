// Hand-made data packages for the tolerance tests: a sender whose
// structure differs from the receiver's.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "netdesc.h"

struct PkgBuilder {
    std::string b;

    PkgBuilder &u8(uint8_t v)
    {
        b += (char)v;
        return *this;
    }
    PkgBuilder &u16(uint16_t v) { return u8((uint8_t)v).u8((uint8_t)(v >> 8)); }
    PkgBuilder &u32(uint32_t v) { return u16((uint16_t)v).u16((uint16_t)(v >> 16)); }
    PkgBuilder &f64(double d)
    {
        uint64_t v;
        memcpy(&v, &d, 8);
        return u32((uint32_t)v).u32((uint32_t)(v >> 32));
    }
    PkgBuilder &f32(float f)
    {
        uint32_t v;
        memcpy(&v, &f, 4);
        return u32(v);
    }
    PkgBuilder &text(const std::string &s)
    {
        u16((uint16_t)s.size());
        b += s;
        return *this;
    }
    // Described form header.
    static PkgBuilder described(const std::string &name, uint16_t nfields)
    {
        PkgBuilder p;
        p.u8(1).text(name).u16(nfields);
        return p;
    }
    // A field header; count < 0 writes no count word.
    PkgBuilder &field(const std::string &name, uint32_t type, int count = -1)
    {
        text(name).u16((uint16_t)type);
        if (count >= 0)
            u16((uint16_t)count);
        return *this;
    }
    const void *data() const { return b.data(); }
    size_t size() const { return b.size(); }
};
