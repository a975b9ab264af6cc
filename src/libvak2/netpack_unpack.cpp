// Tolerant unpacking: the receiver's own description decides where each
// field goes; whatever the package lacks keeps its missing value.
#include <cerrno>
#include <cfloat>
#include <cmath>

#include "diag.h"
#include "netpack.h"
#include "netpack_int.h"

using namespace netpack;

namespace {

// The descriptions in force for one unpacking or check, handed on to nested structures. While
// planned is true, unpack may look up a plan for a structure itself; when it is false the work is
// done from the descriptions alone, and no level further down fetches a plan either.
struct Ctx {
    const NETDSD_entry *list;
    uint32_t count;
    bool planned;
};

// One numeric element as read from a package.
struct Value {
    // Tells which one of u, i, f and d holds the element; the others stay zero, since read_value
    // starts from an empty Value. raw is filled whatever the kind.
    enum { UNSIGNED, SIGNED, SINGLE, DOUBLE } kind;
    uint32_t u;
    int32_t i;
    float f;
    double d;
    uint8_t raw[8]; // the element in host order, for same-type copies
};

// Needs a base type and as many readable bytes at p as that type is wide; the caller gets them
// from Reader::take. Integers are widened to 32 bits by their own signedness, so store_value has
// only four kinds to tell apart.
Value read_value(uint32_t base, const uint8_t *p)
{
    Value v{};
    uint32_t w = g_netpack_field_sizes[base];
    put_le(v.raw, p, w);
    switch (base) {
    case NETDSD_FT_BOOL:
    case NETDSD_FT_BYTE:
        v.kind = Value::UNSIGNED;
        v.u = p[0];
        break;
    case NETDSD_FT_USHORT:
        v.kind = Value::UNSIGNED;
        v.u = get_u16(p);
        break;
    case NETDSD_FT_UINT:
    case NETDSD_FT_ULONG:
    case NETDSD_FT_SIZET:
    case NETDSD_FT_TIME:
        v.kind = Value::UNSIGNED;
        v.u = get_u32(p);
        break;
    case NETDSD_FT_CHAR:
        v.kind = Value::SIGNED;
        // The cast to int8_t has to come before the widening: byte 0xFF must become -1, not 255.
        v.i = (int8_t)p[0];
        break;
    case NETDSD_FT_SHORT:
        v.kind = Value::SIGNED;
        v.i = (int16_t)get_u16(p);
        break;
    case NETDSD_FT_INT:
    case NETDSD_FT_LONG:
        v.kind = Value::SIGNED;
        v.i = (int32_t)get_u32(p);
        break;
    case NETDSD_FT_FLOAT:
        v.kind = Value::SINGLE;
        memcpy(&v.f, v.raw, 4);
        break;
    default: // DOUBLE, FTIME
        v.kind = Value::DOUBLE;
        memcpy(&v.d, v.raw, 8);
        break;
    }
    return v;
}

bool is_float_type(uint32_t base)
{
    return base == NETDSD_FT_FLOAT || base == NETDSD_FT_DOUBLE || base == NETDSD_FT_FTIME;
}

// Range of a local integer type, for saturating floating values.
void int_range(uint32_t base, double *lo, double *hi)
{
    // Each limit is a whole number that a double holds exactly, so clamping to it cannot land
    // outside the type.
    switch (base) {
    case NETDSD_FT_CHAR:
        *lo = -128.0, *hi = 127.0;
        break;
    case NETDSD_FT_SHORT:
        *lo = -32768.0, *hi = 32767.0;
        break;
    case NETDSD_FT_USHORT:
        *lo = 0.0, *hi = 65535.0;
        break;
    case NETDSD_FT_INT:
    case NETDSD_FT_LONG:
        *lo = -2147483648.0, *hi = 2147483647.0;
        break;
    case NETDSD_FT_UINT:
    case NETDSD_FT_ULONG:
    case NETDSD_FT_SIZET:
    case NETDSD_FT_TIME:
        *lo = 0.0, *hi = 4294967295.0;
        break;
    default: // BOOL, BYTE
        *lo = 0.0, *hi = 255.0;
        break;
    }
}

// Floating to integer without undefined behaviour: truncated toward zero,
// saturated at the local type's limits, NaN as 0.
uint32_t float_to_int_bits(double d, uint32_t base)
{
    // NaN has to be caught first. Both comparisons below are false for it, so it would pass the
    // clamps unchanged and reach an undefined cast.
    if (std::isnan(d))
        return 0;
    double lo, hi;
    int_range(base, &lo, &hi);
    d = std::trunc(d);
    if (d < lo)
        d = lo;
    if (d > hi)
        d = hi;
    // The step through int64_t keeps negative values defined, as a direct cast to an unsigned type
    // would not be. -5.7 is cut to -5 and becomes 4294967291, whose low byte 251 is -5 again in a
    // CHAR.
    return (uint32_t)(int64_t)d;
}

// A finite double outside the float range, such as 1e39, becomes infinity of the same sign,
// because casting it is undefined. NaN and infinities go through the plain cast.
float to_single(double d)
{
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
        return d > 0 ? HUGE_VALF : -HUGE_VALF;
    return (float)d;
}

// Equal base types are copied bit for bit. Otherwise integers wrap and floating values saturate: a
// UINT of 70000 stored in a USHORT gives 4464, a DOUBLE of 70000.0 gives 65535, and a CHAR of -1
// gives 65535 as well. Writing goes through memcpy, so the destination needs no alignment.
void store_value(uint32_t pbase, const Value &v, uint32_t lbase, uint8_t *at)
{
    uint32_t lw = g_netpack_field_sizes[lbase];
    if (pbase == lbase) {
        memcpy(at, v.raw, lw);
        return;
    }
    if (is_float_type(lbase)) {
        double d;
        switch (v.kind) {
        case Value::UNSIGNED:
            d = (double)v.u;
            break;
        case Value::SIGNED:
            d = (double)v.i;
            break;
        case Value::SINGLE:
            d = (double)v.f;
            break;
        default:
            d = v.d;
            break;
        }
        if (lbase == NETDSD_FT_FLOAT) {
            float f = v.kind == Value::SINGLE ? v.f : to_single(d);
            memcpy(at, &f, 4);
        } else {
            memcpy(at, &d, 8);
        }
        return;
    }
    uint32_t bits;
    switch (v.kind) {
    case Value::UNSIGNED:
        bits = v.u;
        break;
    case Value::SIGNED:
        bits = (uint32_t)v.i;
        break;
    case Value::SINGLE:
        bits = float_to_int_bits(v.f, lbase);
        break;
    default:
        bits = float_to_int_bits(v.d, lbase);
        break;
    }
    // Cut to the local width (the host order of the low bytes).
    if (lw == 1) {
        uint8_t b = (uint8_t)bits;
        memcpy(at, &b, 1);
    } else if (lw == 2) {
        uint16_t s = (uint16_t)bits;
        memcpy(at, &s, 2);
    } else {
        memcpy(at, &bits, 4);
    }
}

} // namespace

// Field look-up by a name that is not NUL-terminated, in strcmp order.
const NETDSD_field *netpack::find_field_n(const NETDSD_entry *ds, const uint8_t *name, size_t n)
{
    // A binary search, so the fields of a description must be sorted by name in byte order; a
    // field out of order may not be found and would then count as unknown.
    uint32_t lo = 0, hi = ds->count_fields;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        const char *fn = ds->fields[mid].name;
        size_t fl = strlen(fn);
        // Only the common length is compared, since name has no terminator. On a tie the shorter
        // one sorts first: "ab" against the field "abc" gives -1 and the search goes on in the
        // lower half.
        int c = memcmp(name, fn, n < fl ? n : fl);
        if (c == 0)
            c = n < fl ? -1 : n > fl ? 1 : 0;
        if (c == 0)
            return memchr(name, 0, n) ? nullptr : &ds->fields[mid];
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

namespace {

// Passes over the values of a field of the given package type.
bool skip_values(Reader &r, uint32_t ptype, uint32_t pcount)
{
    // Relies on the numeric types being numbered below NETDSD_FT_STRING. The product is taken in
    // 64 bits because a 16-bit count times a 32-bit size can exceed 32 bits, and a wrapped product
    // would skip too little.
    if (ptype < NETDSD_FT_STRING)
        return r.skip((uint64_t)pcount * g_netpack_field_sizes[ptype]);
    if (ptype == NETDSD_FT_STRING) {
        uint16_t l;
        return r.u16(&l) && r.skip(l);
    }
    uint8_t flag;
    uint32_t esize;
    if (!r.u8(&flag) || !r.u32(&esize))
        return false;
    // With flag 1 each element comes first as a package of its own behind a 32-bit length. The
    // plain image of all elements follows in either case and is skipped at the end.
    if (flag == 1)
        for (uint32_t e = 0; e < pcount; e++) {
            uint32_t elen;
            if (!r.u32(&elen) || !r.skip(elen))
                return false;
        }
    return r.skip((uint64_t)pcount * esize);
}

// One described package, read to check it: every length and count must
// fit, the types be known, the nested packages be whole, and the package
// name `name` (null: any). Where unpacking would read a nested element
// with a local description (ds: this package's, null when none), the
// element must name that structure. Reports nothing.
bool walk_package(const Ctx &cx, Reader &r, const char *name, const NETDSD_entry *ds, int depth)
{
    uint8_t kind;
    uint16_t nl, nfields;
    const uint8_t *pname;
    // The depth is tested before anything is read, as the nesting is dictated by the package and
    // each level costs a recursive call.
    if (depth > k_max_depth || !r.u8(&kind) || kind != 1 || !r.u16(&nl) || !r.take(nl, &pname) || !r.u16(&nfields))
        return false;
    if (name && (strlen(name) != nl || !same_bytes(pname, name, nl)))
        return false;
    for (uint32_t fi = 0; fi < nfields; fi++) {
        uint16_t fnl, ptype;
        const uint8_t *fname;
        if (!r.u16(&fnl) || !r.take(fnl, &fname) || !r.u16(&ptype) || ptype >= NETDSD_FT_COUNT)
            return false;
        uint32_t pcount = 1;
        if (g_netpack_field_send_count[ptype]) {
            uint16_t c16;
            if (!r.u16(&c16))
                return false;
            pcount = c16;
        }
        if (ptype != NETDSD_FT_BIN) {
            if (!skip_values(r, ptype, pcount))
                return false;
            continue;
        }
        uint8_t flag;
        uint32_t esize;
        if (!r.u8(&flag) || flag > 1 || !r.u32(&esize))
            return false;
        // The elements unpacking reads into a local nested structure.
        const NETDSD_entry *nested = nullptr;
        uint32_t local_count = 0;
        // Only elements that unpack would store must carry the local structure's name. With a
        // local count of 2 and 3 elements in the package, the first two are checked by name and
        // the third needs only to be whole.
        if (const NETDSD_field *lf = ds && flag == 1 ? find_field_n(ds, fname, fnl) : nullptr) {
            if (lf->ft == NETDSD_FT_BIN && (nested = usable_ds(cx.list, cx.count, lf->type_name, lf->size)))
                local_count = lf->count;
        }
        for (uint32_t e = 0; flag == 1 && e < pcount; e++) {
            uint32_t elen;
            const uint8_t *ep;
            if (!r.u32(&elen) || !r.take(elen, &ep))
                return false;
            // The element gets a reader limited to its stated length, so it cannot read into its
            // neighbour, and it must use up that length exactly.
            Reader er(ep, elen);
            bool read = e < local_count;
            if (!walk_package(cx, er, read ? nested->name : nullptr, read ? nested : nullptr, depth + 1) ||
                er.left() != 0)
                return false;
        }
        if (!r.skip((uint64_t)pcount * esize))
            return false;
    }
    return true;
}

// Returns from the function that uses it, so it fits only where 0 means failure. Values stored
// before that point stay in the destination.
#define RAN_OUT(nm)                                                                                                   \
    do {                                                                                                              \
        VAK_NOTE("Structure \"%s\" ran out of data prematurely", nm);                                               \
        return 0;                                                                                                     \
    } while (0)

// Only reports: the caller must still pass over the field's values, and the field keeps its
// missing value. The length is an int because "%.*s" takes one, and the package's field name has
// no terminator.
void note_mismatch(const char *field, int flen, const char *sname)
{
    VAK_NOTE("WARNING: Unrecoverable type mis-match on field \"%.*s\" in package of type \"%s\" this field returned as "
             "a MVC",
             flen, field, sname);
}

// The leading kind byte is not part of the structure, hence len - 1. len must be at least 1, which
// holds because unpack has looked at pkg[0]. The result counts the kind byte too; a wrong size
// leaves dest as it was.
size_t unpack_raw(const uint8_t *pkg, size_t len, uint8_t *dest, size_t size)
{
    if (size == len - 1) {
        memcpy(dest, pkg + 1, size);
        return len;
    }
    VAK_NOTE("ERROR: Raw package size (%zu) doesn't match destination size (%zu)", len - 1, size);
    return 0;
}

// Tells whether the plan's ready fill may simply be copied. If building the fill reports
// something, fill_described has to run on each unpacking, or those reports would be lost.
bool copies_fill(const Plan *p)
{
    return p && p->fits && !p->fill_reports;
}

// A package laid out exactly as this side packs the structure (fields in
// order, same names, types and counts; nested ones too) into a destination
// holding the fill: every value is copied where the plan says, and nothing
// is reported, as the field-by-field reading would report nothing. FALSE
// when the package has another shape or is damaged; dest is then spoilt.
bool unpack_same_shape(const Plan *plan, Reader &r, uint8_t *dest)
{
    // Values are copied as they lie in the package, which is right only where the host is
    // little-endian. Elsewhere the caller falls back to the conversion in read_value.
    if constexpr (std::endian::native != std::endian::little)
        return false;
    const NETDSD_entry *ds = plan->ds;
    for (uint32_t i = 0; i < ds->count_fields; i++) {
        const NETDSD_field *f = &ds->fields[i];
        const FieldPlan &fp = plan->fields[i];
        const uint8_t *h;
        // The stored head is compared in one go, and the reader then stands at the field's values.
        // A difference in it ends the attempt.
        if (!r.take(fp.head.size(), &h) || !same_bytes(h, fp.head.data(), fp.head.size()))
            return false;
        uint8_t *at = dest + f->offset;
        if (f->ft == NETDSD_FT_STRING) {
            uint16_t l;
            const uint8_t *text;
            if (!r.u16(&l) || !r.take(l, &text))
                return false;
            // A count of 0 leaves no room even for the terminator, and count - 1 would wrap. With
            // a count of 8, a text of 10 bytes is cut to 7 and at[7] is set to 0.
            if (f->count) {
                size_t n = l < f->count - 1 ? l : f->count - 1;
                memcpy(at, text, n);
                at[n] = 0;
            }
        } else if (f->ft == NETDSD_FT_BIN) {
            uint8_t flag;
            uint32_t esize;
            const Plan *np = fp.nested;
            // A nested plan whose fill cannot be copied is refused here, since its reports come
            // only from the field-by-field reading.
            if (!r.u8(&flag) || flag != 1 || !r.u32(&esize) || esize != f->size || !copies_fill(np))
                return false;
            for (uint32_t e = 0; e < f->count; e++) {
                uint32_t elen;
                const uint8_t *ep;
                uint16_t nl, nf;
                if (!r.u32(&elen) || !r.take(elen, &ep))
                    return false;
                Reader er(ep, elen);
                const uint8_t *nm;
                // skip(1) must come before ep[0] is read, since an element may have length 0. The
                // nested header is consumed here because the recursive call expects to start at
                // the first field.
                if (!er.skip(1) || ep[0] != 1 || !er.u16(&nl) || nl != np->name_len || !er.take(nl, &nm) ||
                    !same_bytes(nm, np->ds->name, nl) || !er.u16(&nf) || nf != np->ds->count_fields ||
                    !unpack_same_shape(np, er, at + (size_t)e * f->size) || er.left() != 0)
                    return false;
            }
            // The elements were already taken from their own packages, so their plain image is
            // passed over.
            if (!r.skip((uint64_t)f->count * esize))
                return false;
        } else if (f->ft < NETDSD_FT_COUNT) {
            size_t n = (size_t)f->count * g_netpack_field_sizes[f->ft];
            const uint8_t *v;
            if (!r.take(n, &v))
                return false;
            memcpy(at, v, n);
        } else {
            return false;
        }
    }
    // Left-over bytes count as another shape, so that the field-by-field reading gets to report
    // them.
    return r.left() == 0;
}

// plan: the destination's plan, when the caller has it at hand; filled:
// dest already holds that plan's missing values (the caller's fill).
size_t unpack(const Ctx &cx, const uint8_t *pkg, size_t len, uint8_t *dest, size_t size, const char *name,
              Plan *plan = nullptr, bool filled = false)
{
    // The caller's fill counts only if it is the one that would be copied here; otherwise dest is
    // prepared afresh.
    filled = filled && copies_fill(plan);
    const NETDSD_entry *ds = plan ? plan->ds : usable_ds(cx.list, cx.count, name, size);
    if (cx.planned && !plan)
        plan = plan_for(cx.list, cx.count, ds);
    // A description that does not fit is treated like a missing one, so from here on a non-null ds
    // can be used for offsets into dest.
    if (ds && !(plan ? plan->fits : ds_fits(ds)))
        ds = nullptr;
    // The copied fill covers the whole destination (its size is the
    // description's), so the zeroing is needed only without one.
    if (!filled && !(ds && copies_fill(plan)))
        memset(dest, 0, size);
    // Without a description only a raw package can be used. dest has been zeroed by now and stays
    // so on failure.
    if (!ds) {
        if (len == 0)
            RAN_OUT(name);
        if (pkg[0] == 0) {
            VAK_NOTE("WARNING: Bad structure description for \"%s\", but recieved a raw package, using it", name);
            return unpack_raw(pkg, len, dest, size);
        }
        VAK_NOTE("ERROR: Bad structure description for \"%s\"", name);
        return 0;
    }
    if (copies_fill(plan)) {
        // The missing values go in before the package is looked at, so that an empty, damaged or
        // incomplete package still leaves each unread field with its missing value.
        if (!filled)
            memcpy(dest, plan->fill.data(), ds->total_size);
    } else {
        fill_described(cx.list, cx.count, ds, dest);
    }
    if (len == 0)
        RAN_OUT(name);
    if (pkg[0] == 0) {
        VAK_NOTE("WARNING: A structure description for \"%s\" is present but the package recieved isn't using it",
                 name);
        return unpack_raw(pkg, len, dest, size);
    }

    Reader r(pkg, len);
    r.skip(1);
    uint16_t nl, nfields;
    const uint8_t *pname;
    if (!r.u16(&nl) || !r.take(nl, &pname))
        RAN_OUT(name);
    // Lengths are compared first because the package's name has no terminator; a longer name that
    // merely starts alike is thus refused.
    if (nl != (plan ? plan->name_len : strlen(name)) || !same_bytes(pname, name, nl)) {
        VAK_NOTE("ERROR: Type (\"%s\") passed for unpacking destination doesn't match the type the package identifies "
                 "itself as (\"%.*s\")",
                 name, (int)nl, (const char *)pname);
        return 0;
    }
    if (!r.u16(&nfields))
        RAN_OUT(name);
    // The attempt works on a copy of the reader. If it fails, r still stands at the first field
    // and the slower reading can start from there.
    if (copies_fill(plan) && nfields == ds->count_fields) {
        Reader same = r;
        if (unpack_same_shape(plan, same, dest))
            return same.pos;
        // Another sender's shape: read field by field from the fill again.
        memcpy(dest, plan->fill.data(), ds->total_size);
    }

    // One byte per local field, set once the package has named it. Up to 256 fields need no
    // allocation; if a larger allocation fails, 0 is returned and dest keeps the fill.
    uint8_t on_stack[256];
    uint8_t *supplied = on_stack;
    if (ds->count_fields > sizeof on_stack)
        supplied = (uint8_t *)malloc(ds->count_fields);
    if (!VAK_CHECK(supplied != nullptr))
        return 0;
    memset(supplied, 0, ds->count_fields);
    // Every return below goes through here.
    struct Release {
        uint8_t *p, *stack;
        ~Release()
        {
            if (p != stack)
                free(p);
        }
    } release{supplied, on_stack};
    bool stopped = false;
    uint32_t fi = 0;
    // A package that ends exactly between two fields is not an error: the loop stops, the
    // remaining fields are reported as missing and the bytes read are returned. An end inside a
    // field returns 0.
    for (; fi < nfields && r.left() > 0; fi++) {
        uint16_t fnl, ptype16;
        const uint8_t *fname;
        if (!r.u16(&fnl) || !r.take(fnl, &fname) || !r.u16(&ptype16)) {
            RAN_OUT(name);
        }
        int fl = (int)fnl;
        const char *fn = (const char *)fname;
        uint32_t ptype = ptype16;
        if (ptype >= NETDSD_FT_COUNT) {
            // Its length cannot be known, so nothing after it can be read.
            VAK_NOTE("BUG: Unknown type (%u) in package \"%s\" field \"%.*s\"", ptype, name, fl, fn);
            stopped = true;
            break;
        }
        uint32_t pcount = 1;
        if (g_netpack_field_send_count[ptype]) {
            uint16_t c16;
            if (!r.u16(&c16)) {
                RAN_OUT(name);
            }
            pcount = c16;
        }
        const NETDSD_field *lf = plan ? plan_field(plan, fi, fname, fnl) : find_field_n(ds, fname, fnl);
        // A field unknown here is still measured by its package type, so the reader lands on the
        // next one.
        if (!lf) {
            VAK_NOTE("WARNING: Field \"%.*s\" in package of type \"%s\" was present in the package but not in the local "
                     "description, it will be ignored",
                     fl, fn, name);
            if (!skip_values(r, ptype, pcount)) {
                RAN_OUT(name);
            }
            continue;
        }
        // A field named twice is read afresh the second time.
        bool first = !supplied[lf - ds->fields];
        supplied[lf - ds->fields] = 1;
        // A package count of 5 against a local 3 stores three values and ignores two; 2 against 3
        // leaves the third at its missing value. Text is exempt because its local count is a
        // buffer size.
        if (ptype != NETDSD_FT_STRING && pcount > lf->count)
            VAK_NOTE("WARNING: Number of ellements in field \"%.*s\" in package of type \"%s\" does not match the local "
                     "description (package: %u vs local: %u), the excesses ellements will be ignored",
                     fl, fn, name, pcount, lf->count);
        else if (ptype != NETDSD_FT_STRING && pcount < lf->count)
            VAK_NOTE("WARNING: Number of ellements in field \"%.*s\" in package of type \"%s\" does not match the local "
                     "description (package: %u vs local: %u), the undefined ellements will be returned as MVCs",
                     fl, fn, name, pcount, lf->count);
        uint8_t *at = dest + lf->offset;
        uint32_t lft = lf->ft;

        if (ptype == NETDSD_FT_BIN) {
            if (lft != NETDSD_FT_BIN) {
                note_mismatch(fn, fl, name);
                if (!skip_values(r, ptype, pcount)) {
                    RAN_OUT(name);
                }
                continue;
            }
            uint8_t flag;
            uint32_t esize;
            if (!r.u8(&flag) || !r.u32(&esize)) {
                RAN_OUT(name);
            }
            const NETDSD_entry *nested = nullptr;
            if (flag == 1) {
                Plan *np = plan ? (Plan *)plan->fields[lf - ds->fields].nested : nullptr;
                nested = np ? np->ds : usable_ds(cx.list, cx.count, lf->type_name, lf->size);
                // Too deep for a plan: looked up as it goes, never planned.
                Ctx ncx{cx.list, cx.count, cx.planned && np};
                // Elements beyond the local count are still read past to reach the image. The
                // result of the nested call is not used: a damaged element is left as far as it
                // got, and the next one is found by its own length.
                for (uint32_t e = 0; e < pcount; e++) {
                    uint32_t elen;
                    const uint8_t *ep;
                    if (!r.u32(&elen) || !r.take(elen, &ep)) {
                        RAN_OUT(name);
                    }
                    if (nested && e < lf->count)
                        unpack(ncx, ep, elen, at + (size_t)e * lf->size, lf->size, lf->type_name, np,
                               first && copies_fill(plan));
                }
            }
            // The image is used only when the elements were not unpacked one by one. It is copied
            // without conversion, so the element sizes must be equal; checking it against the
            // bytes left also covers the smaller count copied.
            uint64_t image = (uint64_t)pcount * esize;
            if (image > r.left()) {
                RAN_OUT(name);
            }
            if (flag != 1 || !nested) {
                if (esize != lf->size)
                    note_mismatch(fn, fl, name);
                else
                    memcpy(at, r.p + r.pos, (size_t)(pcount < lf->count ? pcount : lf->count) * lf->size);
            }
            r.skip(image);
            continue;
        }

        // Cut to the local buffer in the same way as in unpack_same_shape, always leaving room for
        // the terminator.
        if (ptype == NETDSD_FT_STRING) {
            uint16_t l;
            const uint8_t *text;
            if (!r.u16(&l) || !r.take(l, &text)) {
                RAN_OUT(name);
            }
            if (lft == NETDSD_FT_STRING) {
                size_t n = lf->count ? (l < lf->count - 1 ? l : lf->count - 1) : 0;
                memcpy(at, text, n);
                if (lf->count)
                    at[n] = 0;
            } else {
                note_mismatch(fn, fl, name);
            }
            continue;
        }

        // Numeric package field.
        uint32_t pw = g_netpack_field_sizes[ptype];
        // Numbers have no translation into text or nested structures, so the values are skipped
        // and the field keeps its missing value.
        if (lft == NETDSD_FT_STRING || lft == NETDSD_FT_BIN || lft >= NETDSD_FT_COUNT) {
            if (lft >= NETDSD_FT_COUNT)
                VAK_NOTE("BUG: Unknown type (%u) in local description \"%s\" field \"%s\"", lft, name, lf->name);
            else
                note_mismatch(fn, fl, name);
            if (!r.skip((uint64_t)pcount * pw)) {
                RAN_OUT(name);
            }
            continue;
        }
        uint32_t pbase = base_type(ptype), lbase = base_type(lft);
        uint32_t lw = g_netpack_field_sizes[lbase];
        // Taken only if all values are present. A shortened array goes through the loop below,
        // which stores the complete elements before giving up: with 10 bytes left for three UINTs,
        // two are stored and 0 is returned.
        if (plan && pbase == lbase && std::endian::native == std::endian::little &&
            (uint64_t)pcount * pw <= r.left()) {
            // Same type, all there: one copy, then what the element loop
            // would have said of the excess.
            uint32_t n = pcount < lf->count ? pcount : lf->count;
            memcpy(at, r.p + r.pos, (size_t)n * pw);
            r.skip((uint64_t)pcount * pw);
            for (uint32_t e = n; e < pcount; e++)
                VAK_NOTE("WARNING: Field \"%.*s\" skipped in package \"%s\"", fl, fn, name);
            continue;
        }
        for (uint32_t e = 0; e < pcount; e++) {
            const uint8_t *ep;
            if (!r.take(pw, &ep)) {
                RAN_OUT(name);
            }
            if (e < lf->count) {
                // The offset uses the local width and the reader the package's width, as the two
                // differ when a SHORT is read into an INT.
                store_value(pbase, read_value(pbase, ep), lbase, at + (size_t)e * lw);
                if (pbase != lbase)
                    VAK_NOTE("WARNING: Data type of field \"%.*s\" in package of type \"%s\" does not match the local "
                             "description, but the types were close enough to translate",
                             fl, fn, name);
            } else {
                VAK_NOTE("WARNING: Field \"%.*s\" skipped in package \"%s\"", fl, fn, name);
            }
        }
    }
    if (!stopped && fi >= nfields && r.left() > 0)
        VAK_NOTE("WARNING: Package of type \"%s\" ran out of fields before the end of the package", name);
    // Also reached after an unknown type stopped the loop, so the fields behind it are reported
    // here as missing.
    for (uint32_t i = 0; i < ds->count_fields; i++)
        if (!supplied[i])
            VAK_NOTE("WARNING: Package of type \"%s\" doesn't contain the field \"%s\"(%s) which is in the local "
                     "description, it will be returned as a MVC",
                     name, ds->fields[i].name, ds->fields[i].type_name);
    return r.pos;
}

} // namespace

// A null package counts as empty: dest gets its missing values and 0 is returned. A null name
// becomes the text "NULL", so that look-ups and messages have a string to work with.
size_t NETPACK_unpack_ds_int(const NETDSD_entry *list, uint32_t count, const void *pkg, size_t len, void *dest,
                             size_t size, const char *name)
{
    if (!name)
        name = "NULL";
    return unpack(Ctx{list, count, true}, (const uint8_t *)pkg, pkg ? len : 0, (uint8_t *)dest, size, name);
}

// Gives the same reading without plans: fields are found by find_field_n, the fill comes from
// fill_described and numbers go through the element loop, at nested levels too.
size_t netpack::unpack_fieldwise(const NETDSD_entry *list, uint32_t count, const void *pkg, size_t len, void *dest,
                                 size_t size, const char *name)
{
    if (!name)
        name = "NULL";
    return unpack(Ctx{list, count, false}, (const uint8_t *)pkg, pkg ? len : 0, (uint8_t *)dest, size, name);
}

// Checks without writing or reporting. The name must match and the package must fill the buffer
// exactly, whereas unpacking accepts bytes left over after the last field and merely notes them.
BOOL NETPACK_package_sound(const void *pkg, size_t len, const char *name)
{
    if (!pkg || !name)
        return FALSE;
    // The descriptions the program unpacks with.
    const Ctx cx{_ndsd_structures_ext, _ndsd_structures_count_ext, true};
    Reader r(pkg, len);
    return walk_package(cx, r, name, NETPACK_find_ds_int(cx.list, cx.count, name), 0) && r.left() == 0;
}

size_t NETPACK_unpack_ds(const void *pkg, size_t len, void *dest, size_t size, const char *name)
{
    return NETPACK_unpack_ds_int(_ndsd_structures_ext, _ndsd_structures_count_ext, pkg, len, dest, size, name);
}

// Uses another table than NETPACK_package_sound, so a TRUE from there says nothing about how
// nested elements match the descriptions used here.
size_t NETPACK_unpack_ds_lib(const void *pkg, size_t len, void *dest, size_t size, const char *name)
{
    return NETPACK_unpack_ds_int(_ndsd_structures, _ndsd_structures_count, pkg, len, dest, size, name);
}
