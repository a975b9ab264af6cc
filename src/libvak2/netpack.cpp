// Catalogue look-ups, the missing-value fill and packing of structures.
#include "netpack.h"

#include <cerrno>

#include "diag.h"
#include "netpack_int.h"

using namespace netpack;

// Finds rows of the description tables by name or type, presets a structure in memory with its
// missing values, and turns a structure into a package of bytes. The fill and the packing both
// start from a description whose size equals the caller's, test it with the field bounds check,
// then go through its fields by offset and recurse into BIN fields. A structure without a usable
// description is still handled: the fill leaves it zeroed and the packing sends its bytes raw. The
// tables by field type come first; in them an array type stands 14 places after its scalar.
const uint32_t g_netpack_field_sizes[NETDSD_FT_COUNT] = {
    1, 1, 1, 2, 2, 4, 4, 4, 4, 4, 4, 8, 8, 4, // scalars
    1, 1, 1, 2, 2, 4, 4, 4, 4, 4, 4, 8, 8, 4, // arrays
    1, 1,                                     // STRING, BIN
};

// Scalars and STRING carry no count, so a reader takes one element for them; arrays and BIN carry
// theirs. Packing writes a scalar by the description's count, which therefore has to be 1 for a
// reader to stay in step.
const BOOL g_netpack_field_send_count[NETDSD_FT_COUNT] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1,
};

const char *const g_netpack_field_names[NETDSD_FT_COUNT] = {
    "BOOL", "BIN", "BIN", "INT", "INT", "INT", "INT", "INT", "INT", "INT", "TIME", "FTIME", "FLOAT", "FLOAT",
    "BOOL", "BIN", "BIN", "INT", "INT", "INT", "INT", "INT", "INT", "INT", "TIME", "FTIME", "FLOAT", "FLOAT",
    "STRING", "BIN",
};

// ---- look-ups ----

namespace {

// Binary search by byte order of the names, over any table of named rows.
template <class T> const T *find_named(const T *list, uint32_t count, const char *name)
{
    // The rows must be in strcmp order with non-null names, and this goes for the fields of a
    // structure too. A zero count needs no test here: the loop does not start and the result is
    // null.
    if (!name || !list)
        return nullptr;
    // The candidates are the half-open range [lo, hi). With 5 rows and the name in row 3, mid goes
    // 2, 4, 3: lo becomes 3, then hi becomes 4, then the names match.
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        // Halving the distance instead of the sum keeps lo + hi from overflowing 32 bits.
        uint32_t mid = lo + (hi - lo) / 2;
        int c = strcmp(name, list[mid].name);
        if (c == 0)
            return &list[mid];
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

} // namespace

const NETMSG_entry *NETPACK_find_msg_by_type_int(const NETMSG_entry *list, uint32_t count, NETMSG_type type)
{
    // The type is itself the row index, so a table must list its messages by type without gaps. As
    // the same table is searched by name, type order and name order have to coincide. A negative
    // type turns into a large index and fails the bound.
    uint32_t idx = (uint32_t)type;
    return idx < count ? &list[idx] : nullptr;
}

const NETMSG_entry *NETPACK_find_msg_by_name_int(const NETMSG_entry *list, uint32_t count, const char *name)
{
    return find_named(list, count, name);
}

const NETDSD_entry *NETPACK_find_ds_int(const NETDSD_entry *list, uint32_t count, const char *name)
{
    return find_named(list, count, name);
}

const NETDSD_field *NETPACK_find_field(const char *name, const NETDSD_entry *ds)
{
    return ds ? find_named(ds->fields, ds->count_fields, name) : nullptr;
}

const NETMSG_entry *NETPACK_find_msg_by_type(NETMSG_type type)
{
    return NETPACK_find_msg_by_type_int(_nmsg_list_ext, _nmsg_list_count_ext, type);
}

const NETMSG_entry *NETPACK_find_msg_by_name(const char *name)
{
    return NETPACK_find_msg_by_name_int(_nmsg_list_ext, _nmsg_list_count_ext, name);
}

const NETDSD_entry *NETPACK_find_ds(const char *name)
{
    return NETPACK_find_ds_int(_ndsd_structures_ext, _ndsd_structures_count_ext, name);
}

const NETMSG_entry *NETPACK_find_msg_by_type_lib(NETMSG_type type)
{
    return NETPACK_find_msg_by_type_int(_nmsg_list, _nmsg_list_count, type);
}

const NETMSG_entry *NETPACK_find_msg_by_name_lib(const char *name)
{
    return NETPACK_find_msg_by_name_int(_nmsg_list, _nmsg_list_count, name);
}

const NETDSD_entry *NETPACK_find_ds_lib(const char *name)
{
    return NETPACK_find_ds_int(_ndsd_structures, _ndsd_structures_count, name);
}

namespace {

bool same_text(const char *a, const char *b)
{
    // Two null texts count as equal, a null and a text as different; the pointer test also spares
    // the comparison when both tables share a string.
    return a == b || (a && b && strcmp(a, b) == 0);
}

bool same_structure(const NETDSD_entry &a, const NETDSD_entry &b)
{
    // The field counts must be found equal before the loop, which indexes both field arrays with
    // the first one's count. Fields are compared by position, so the same fields in another order
    // make a different structure.
    if (!same_text(a.name, b.name) || a.total_size != b.total_size || a.count_fields != b.count_fields)
        return false;
    for (uint32_t i = 0; i < a.count_fields; i++) {
        const NETDSD_field &f = a.fields[i], &g = b.fields[i];
        if (f.ft != g.ft || f.offset != g.offset || f.count != g.count || f.size != g.size ||
            !same_text(f.name, g.name) || !same_text(f.type_name, g.type_name))
            return false;
    }
    return true;
}

bool catalogues_agree()
{
    // Equal counts come first because the loops below index both copies with the library's counts.
    if (_nmsg_list_count != _nmsg_list_count_ext || _ndsd_structures_count != _ndsd_structures_count_ext)
        return false;
    for (uint32_t i = 0; i < _nmsg_list_count; i++) {
        const NETMSG_entry &m = _nmsg_list[i], &n = _nmsg_list_ext[i];
        if (m.msg != n.msg || !same_text(m.name, n.name) || !same_text(m.ds_tie, n.ds_tie))
            return false;
    }
    for (uint32_t i = 0; i < _ndsd_structures_count; i++)
        if (!same_structure(_ndsd_structures[i], _ndsd_structures_ext[i]))
            return false;
    return true;
}

} // namespace

BOOL NETPACK_catalogues_agree(void)
{
    // The comparison runs once, on the first call, and C++ makes other threads wait for that
    // initialisation. A table changed later would not alter the answer.
    static const bool agree = catalogues_agree();
    return agree;
}

// ---- missing-value fill ----

namespace {

void fill_field(const NETDSD_entry *list, uint32_t count, const NETDSD_entry *ds, const NETDSD_field *f,
                uint8_t *base)
{
    // Counts on memory that is already zero: wherever zero is the missing value, or no value is
    // known, the function returns without writing.
    uint8_t *at = base + f->offset;
    uint32_t ft = f->ft;
    if (ft >= NETDSD_FT_COUNT) {
        VAK_NOTE("BUG: Unknown type (%u) in local description \"%s\" field \"%s\"", ft, ds->name, f->name);
        return;
    }
    if (ft == NETDSD_FT_BIN) {
        // A nested structure that is not described, or is described with another size than the
        // field gives, stays zero. The recursion has no depth limit, so descriptions must not
        // contain themselves, even indirectly.
        const NETDSD_entry *nested = usable_ds(list, count, f->type_name, f->size);
        if (!nested)
            return;
        // Element e starts e * size bytes into the field: with a size of 24, element 2 starts at
        // byte 48, and the nested offsets count from there.
        for (uint32_t e = 0; e < f->count; e++)
            for (uint32_t i = 0; i < nested->count_fields; i++)
                fill_field(list, count, nested, &nested->fields[i], at + (size_t)e * f->size);
        return;
    }
    // The zeroed array already reads as an empty text.
    if (ft == NETDSD_FT_STRING)
        return;
    uint32_t w = g_netpack_field_sizes[ft];
    uint8_t fill[8];
    // Reduced to its scalar type, an array takes the same case as a single value. The bytes a case
    // puts into fill must match w, the width copied below: 4 for the integer and time cases, 8 for
    // FTIME and DOUBLE.
    switch (base_type(ft)) {
    case NETDSD_FT_INT:
    case NETDSD_FT_UINT:
    case NETDSD_FT_LONG:
    case NETDSD_FT_ULONG: {
        uint32_t v = MVC_INT32;
        memcpy(fill, &v, 4);
        break;
    }
    case NETDSD_FT_SIZET:
    case NETDSD_FT_TIME: {
        // All ones in 32 bits is -1 cut to the packed width; the dump turns it back into
        // (time_t)-1 for a TIME field.
        uint32_t v = 0xFFFFFFFFu;
        memcpy(fill, &v, 4);
        break;
    }
    case NETDSD_FT_FTIME: {
        double v = MVC_FTIME;
        memcpy(fill, &v, 8);
        break;
    }
    case NETDSD_FT_DOUBLE: {
        double v = MVC;
        memcpy(fill, &v, 8);
        break;
    }
    default:
        return; // zero already
    }
    for (uint32_t e = 0; e < f->count; e++)
        memcpy(at + (size_t)e * w, fill, w);
}

} // namespace

namespace netpack {

// Every field must lie inside the structure, so that a faulty description
// can never move bytes outside the caller's memory.
bool field_fits(const NETDSD_field *f, size_t size)
{
    // BIN elements have the size given by the field, other types the one from the table. An INT
    // field at offset 12 with count 3 ends at 24 and fits a structure of 24 bytes; with count 4 it
    // ends at 28 and does not. The 64-bit arithmetic keeps a huge count from wrapping to a small
    // end. An unknown type counts as size 0 here and is refused when it is filled or packed.
    uint64_t elem = f->ft == NETDSD_FT_BIN ? f->size : f->ft < NETDSD_FT_COUNT ? g_netpack_field_sizes[f->ft] : 0;
    return (uint64_t)f->offset + (uint64_t)f->count * elem <= size;
}

bool ds_fits(const NETDSD_entry *ds)
{
    // Covers the fields of this description alone; a nested structure's description needs a call
    // of its own. A description without fields fits.
    for (uint32_t i = 0; i < ds->count_fields; i++)
        if (!field_fits(&ds->fields[i], ds->total_size))
            return false;
    return true;
}

void fill_described(const NETDSD_entry *list, uint32_t count, const NETDSD_entry *ds, void *dest)
{
    // Zeroing comes first because the field fill skips what stays zero, and it clears the padding
    // between fields as well. dest must have room for total_size bytes.
    memset(dest, 0, ds->total_size);
    for (uint32_t i = 0; i < ds->count_fields; i++)
        fill_field(list, count, ds, &ds->fields[i], (uint8_t *)dest);
}

} // namespace netpack

void NETPACK_fill_mvc_int(const NETDSD_entry *list, uint32_t count, void *ds, const char *name, size_t size)
{
    // Done before the look-up, so that the caller has defined memory even when the name is unknown
    // or the size differs.
    memset(ds, 0, size);
    const NETDSD_entry *d = usable_ds(list, count, name, size);
    if (!d || !ds_fits(d)) {
        VAK_NOTE("WARNING: Bad structure description for \"%s\"", name ? name : "NULL");
        return;
    }
    fill_described(list, count, d, ds);
}

void NETPACK_fill_mvc(void *ds, const char *name, size_t size)
{
    NETPACK_fill_mvc_int(_ndsd_structures_ext, _ndsd_structures_count_ext, ds, name, size);
}

void NETPACK_fill_mvc_lib(void *ds, const char *name, size_t size)
{
    NETPACK_fill_mvc_int(_ndsd_structures, _ndsd_structures_count, ds, name, size);
}

// ---- packing ----

namespace {

bool pack_described(const NETDSD_entry *list, uint32_t count, const Plan *plan, const uint8_t *base, Writer &w)
{
    // Writes the package header, then for each field its prepared header and its content. False
    // has two meanings: with w.failed set memory ran out, otherwise a field had an unknown type,
    // which has been reported here.
    const NETDSD_entry *ds = plan->ds;
    w.bytes(plan->head.data(), plan->head.size());
    for (uint32_t i = 0; i < ds->count_fields; i++) {
        const NETDSD_field *f = &ds->fields[i];
        uint32_t ft = f->ft;
        if (ft >= NETDSD_FT_COUNT) {
            VAK_NOTE("BUG: Unknown type (%u) in local description \"%s\" field \"%s\"", ft, ds->name, f->name);
            return false;
        }
        const FieldPlan &fp = plan->fields[i];
        w.bytes(fp.head.data(), fp.head.size());
        const uint8_t *at = base + f->offset;
        if (ft == NETDSD_FT_STRING) {
            // Never past the array, whether or not the text is terminated.
            size_t l = strnlen((const char *)at, f->count);
            // The length travels in 16 bits, so a longer text is cut to 65535 bytes. No terminator
            // is sent: "abc" in an array of 16 becomes 03 00 61 62 63.
            if (l > 0xFFFF)
                l = 0xFFFF;
            w.u16((uint16_t)l);
            w.bytes(at, l);
        } else if (ft == NETDSD_FT_BIN) {
            // A nested description whose fields do not all fit is treated like a missing one: the
            // flag is 0 and the raw image is all that is sent.
            const Plan *nested = fp.nested && fp.nested->fits ? fp.nested : nullptr;
            w.u8(nested ? 1 : 0);
            w.u32(f->size);
            if (nested) {
                for (uint32_t e = 0; e < f->count; e++) {
                    // An offset and not a pointer, because growing the buffer while the element is
                    // packed may move it. The four zero bytes hold the place of a length not yet
                    // known.
                    size_t mark = w.len;
                    w.u32(0);
                    if (!pack_described(list, count, nested, at + (size_t)e * f->size, w))
                        return false;
                    if (w.failed)
                        return false;
                    // The length leaves out its own four bytes: with mark at 100 and the element
                    // ending at 150 it is 46, stored as 2E 00 00 00. A reader can thus step over
                    // an element it does not follow.
                    uint32_t elen = (uint32_t)(w.len - mark - 4);
                    uint8_t b[4] = {(uint8_t)elen, (uint8_t)(elen >> 8), (uint8_t)(elen >> 16), (uint8_t)(elen >> 24)};
                    memcpy(w.buf + mark, b, 4);
                }
            }
            // The image follows in both cases, as the elements lie in memory with their padding
            // and in host byte order. A reader that follows the nested packages has to skip it.
            w.bytes(at, (size_t)f->count * f->size);
        } else {
            uint32_t ws = g_netpack_field_sizes[ft];
            // The big-endian branch writes straight into the buffer and moves len itself, so the
            // room must exist beforehand.
            if (!w.reserve((size_t)f->count * ws))
                return false;
            if constexpr (std::endian::native == std::endian::little) {
                w.bytes(at, (size_t)f->count * ws);
            } else {
                for (uint32_t e = 0; e < f->count; e++) {
                    put_le(w.buf + w.len, at + (size_t)e * ws, ws);
                    w.len += ws;
                }
            }
        }
        // The writer's append functions return nothing; a failed growth is remembered in the flag
        // and later appends do nothing, so one test per field is enough.
        if (w.failed)
            return false;
    }
    return !w.failed;
}

} // namespace

void *NETPACK_package_ds_int(const NETDSD_entry *list, uint32_t count, const void *ds, const char *name, size_t size,
                             size_t *len)
{
    const NETDSD_entry *d = usable_ds(list, count, name, size);
    Plan *plan = plan_for(list, count, d);
    // d has to be tested first, since the plan is null when there is no description. The fallback
    // package is a 0 byte followed by the structure's memory, so 12 bytes become 13, and it
    // carries neither name nor fields.
    if (!d || !plan->fits) {
        VAK_NOTE("WARNING: Bad structure description for \"%s\"", name ? name : "NULL");
        uint8_t *raw = (uint8_t *)malloc(size + 1);
        if (!VAK_CHECK(raw != nullptr))
            return nullptr;
        raw[0] = 0;
        // With a size of 0 nothing is copied, and ds is not touched.
        if (size)
            memcpy(raw + 1, ds, size);
        *len = size + 1;
        return raw;
    }
    Writer w;
    // Starting with the size of this structure's previous package usually saves the repeated
    // growing. The result can be ignored because a failure sticks in w and makes the packing
    // return false.
    w.reserve(plan->last_len);
    if (!pack_described(list, count, plan, (const uint8_t *)ds, w)) {
        // An unknown field type was reported during packing, so an allocation failure is the one
        // case left to report. The writer's destructor frees the partial package, and *len keeps
        // its old value.
        if (w.failed)
            VAK_ASSERT_FAILED_ERRNO("package allocation");
        return nullptr;
    }
    plan->last_len = w.len;
    *len = w.len;
    // Takes the block out of the writer, whose destructor would otherwise free what the caller is
    // given.
    return w.release();
}

void *NETPACK_package_ds(const void *ds, const char *name, size_t size, size_t *len)
{
    return NETPACK_package_ds_int(_ndsd_structures_ext, _ndsd_structures_count_ext, ds, name, size, len);
}

void *NETPACK_package_ds_lib(const void *ds, const char *name, size_t size, size_t *len)
{
    return NETPACK_package_ds_int(_ndsd_structures, _ndsd_structures_count, ds, name, size, len);
}
