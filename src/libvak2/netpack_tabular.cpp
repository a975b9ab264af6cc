/*
 * Turns structures laid out by description tables into comma-separated text and back, and hands
 * their single values to a callback. Header, row, reader and walk go through fields, array
 * elements and nested structures in the same order, so a change to that order in one has to be
 * made in the others. Except for the header, which gets its description directly, the entry points
 * look it up by name and accept it only if its size matches the caller's. Without a match the data
 * is treated as raw bytes in hex or as one binary block. Entry points without the _int suffix use
 * the ext tables.
 */
#include "netpack_tabular.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "diag.h"
#include "netpack.h"
#include "util.h"
#include "vakfile.h"

namespace {

struct Descs {
    const NETDSD_entry *list;
    uint32_t count;

    // A null name finds nothing, so an unset type_name or a caller's null name needs no test
    // beforehand.
    const NETDSD_entry *find(const char *name) const
    {
        return name ? NETPACK_find_ds_int(list, count, name) : NULL;
    }
};

// Depends on the order of the enumeration: the array types must stay one unbroken run from A_BOOL
// to A_FLOAT.
bool is_array(NETDSD_field_type ft)
{
    return ft >= NETDSD_FT_A_BOOL && ft <= NETDSD_FT_A_FLOAT;
}

// Each array type lies a fixed distance above its scalar type, so the switches below need cases
// for scalars only. Other types pass through unchanged.
NETDSD_field_type scalar_of(NETDSD_field_type ft)
{
    return is_array(ft) ? (NETDSD_field_type)(ft - NETDSD_FT_ARRAY_OFFSET) : ft;
}

// Elements of a field: a text is one value whatever its array size.
uint32_t elements(const NETDSD_field &f)
{
    // The count of a text field is its buffer size in bytes: a text with count 32 is one column,
    // while a number array with count 4 is four.
    return f.ft == NETDSD_FT_STRING ? 1 : f.count;
}

// The nested description of a BIN field, when it is usable.
const NETDSD_entry *nested_of(const Descs &d, const NETDSD_field &f)
{
    // Elements are stepped by f.size but their fields are placed by the nested description. If the
    // two sizes differed, the offsets could leave the element, so such a field is handled as plain
    // bytes instead.
    const NETDSD_entry *n = d.find(f.type_name);
    return n != NULL && n->total_size == f.size ? n : NULL;
}

// The same size test for the outermost structure, against the size the caller states. NULL sends
// the callers to their raw fallback.
const NETDSD_entry *valid_desc(const Descs &d, const char *name, size_t size)
{
    const NETDSD_entry *e = d.find(name);
    return e != NULL && e->total_size == size ? e : NULL;
}

// The suffix starts at 1 and appears only with more than one element: prefix "pos_" and field "x"
// give "pos_x" for n = 1, but "pos_x_1" for the first of three.
std::string element_name(const std::string &prefix, const NETDSD_field &f, uint32_t k, uint32_t n)
{
    std::string s = prefix + f.name;
    if (n > 1)
        s += "_" + std::to_string(k + 1);
    return s;
}

// ---- header ----

void header_of(const Descs &d, const NETDSD_entry *e, const std::string &prefix, std::string &out)
{
    // Without a description there is a single column, in line with the single run of hex digits
    // that the row printer then writes.
    if (e == NULL) {
        out += "RawContents";
        return;
    }
    for (uint32_t i = 0; i < e->count_fields; i++) {
        const NETDSD_field &f = e->fields[i];
        // Commas go before every field and element but the first, and a nested call adds none of
        // its own in front. A field a followed by a two-element array b thus gives "a,b_1,b_2".
        if (i > 0)
            out += ',';
        uint32_t n = elements(f);
        const NETDSD_entry *nested = f.ft == NETDSD_FT_BIN ? nested_of(d, f) : NULL;
        for (uint32_t k = 0; k < n; k++) {
            if (k > 0)
                out += ',';
            // The element's own name becomes the prefix of its members: a two-element field pos
            // with members x and y yields "pos_1_x,pos_1_y,pos_2_x,pos_2_y".
            if (nested != NULL)
                header_of(d, nested, element_name(prefix, f, k, n) + "_", out);
            else
                out += element_name(prefix, f, k, n);
        }
    }
}

// ---- row ----

void hex_bytes(const BYTE *p, size_t n, std::string &out)
{
    char h[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(h, sizeof h, "%02X", p[i]);
        out += h;
    }
}

// Copies the bytes instead of casting the pointer, because a field may sit at an offset that is
// not aligned for T.
template <class T> T load(const BYTE *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

void scalar_text(NETDSD_field_type ft, const BYTE *p, std::string &out)
{
    char b[64];
    // A type without a case below leaves the buffer empty, so its column is still there but blank.
    b[0] = '\0';
    switch (ft) {
    case NETDSD_FT_BOOL:
        snprintf(b, sizeof b, "%s", *p ? "1" : "0");
        break;
    // Written as two hex digits, which read_scalar reads back in base 16: the character 'A'
    // becomes "41", not "A".
    case NETDSD_FT_CHAR:
    case NETDSD_FT_BYTE:
        snprintf(b, sizeof b, "%02X", *p);
        break;
    case NETDSD_FT_SHORT:
        snprintf(b, sizeof b, "%hd", load<int16_t>(p));
        break;
    case NETDSD_FT_USHORT:
        snprintf(b, sizeof b, "%hu", load<uint16_t>(p));
        break;
    case NETDSD_FT_INT:
    case NETDSD_FT_LONG:
        snprintf(b, sizeof b, "%d", load<int32_t>(p));
        break;
    case NETDSD_FT_UINT:
    case NETDSD_FT_ULONG:
    // Held as 32 bits in the described data, whatever the width of size_t on the platform.
    case NETDSD_FT_SIZET:
        snprintf(b, sizeof b, "%u", load<uint32_t>(p));
        break;
    case NETDSD_FT_TIME: {
        uint32_t t = load<uint32_t>(p);
        // The 32-bit all-ones value stands for -1. Widened directly to a 64-bit time_t it would
        // become 4294967295, an ordinary date.
        UTIL_time2string(t == 0xFFFFFFFFu ? (time_t)-1 : (time_t)t, b);
        break;
    }
    case NETDSD_FT_FTIME:
        UTIL_ftime2string(load<double>(p), b);
        break;
    case NETDSD_FT_DOUBLE:
        // Gives a sign and six decimals, so 1.5 becomes "+1.500000E+00". Digits beyond that are
        // lost when a row is read back.
        snprintf(b, sizeof b, "%+012E", load<double>(p));
        break;
    case NETDSD_FT_FLOAT:
        snprintf(b, sizeof b, "%+012E", (double)load<float>(p));
        break;
    default:
        break;
    }
    out += b;
}

void row_of(const Descs &d, const NETDSD_entry *e, const BYTE *base, std::string &out)
{
    for (uint32_t i = 0; i < e->count_fields; i++) {
        const NETDSD_field &f = e->fields[i];
        if (i > 0)
            out += ',';
        const BYTE *p = base + f.offset;
        if (f.ft == NETDSD_FT_STRING) {
            // Line breaks would split the row: an external program reading
            // bus text must not be handed a forged line.
            size_t len = strnlen((const char *)p, f.count);
            // The length is bounded by the field size, so a text that fills its buffer without a
            // terminator is not read past its end. Each break character becomes one blank, so
            // "\r\n" turns into two.
            for (size_t j = 0; j < len; j++)
                out += (p[j] == '\r' || p[j] == '\n') ? ' ' : (char)p[j];
            // Leaves before the element loop, which would take the buffer size of the text for a
            // number of elements.
            continue;
        }
        const NETDSD_entry *nested = f.ft == NETDSD_FT_BIN ? nested_of(d, f) : NULL;
        for (uint32_t k = 0; k < f.count; k++) {
            if (k > 0)
                out += ',';
            // The product is formed as size_t, since a 32-bit one could wrap for large arrays.
            const BYTE *ep = p + (size_t)k * f.size;
            if (f.ft == NETDSD_FT_BIN) {
                if (nested != NULL)
                    row_of(d, nested, ep, out);
                else
                    hex_bytes(ep, f.size, out);
            } else {
                scalar_text(scalar_of(f.ft), ep, out);
            }
        }
    }
}

// ---- reading ----

struct Cursor {
    // Points into a zero-terminated text that must outlive the cursor, and moves past each column
    // and its comma.
    const char *p;
    // The next column; false when nothing at all is left of the text.
    bool next(std::string &col)
    {
        // A comma at the very end opens no further column: "1,2," gives "1" and "2" and then
        // false, while "1,,2" gives an empty column in the middle.
        if (*p == '\0')
            return false;
        const char *c = strchr(p, ',');
        if (c == NULL) {
            col.assign(p);
            p += col.size();
        } else {
            col.assign(p, (size_t)(c - p));
            p = c + 1;
        }
        return true;
    }
};

void read_hex(const char *text, BYTE *dest, size_t size)
{
    // Stops at the size of the destination or before an odd last digit: "0A1" sets one byte to
    // 0x0A and leaves the remaining ones as they were. Testing text[0] first keeps the look at
    // text[1] inside the text.
    for (size_t i = 0; i < size && text[0] && text[1]; i++, text += 2) {
        char pair[3] = {text[0], text[1], 0};
        dest[i] = (BYTE)strtoul(pair, NULL, 16);
    }
}

template <class T> void store(BYTE *p, T v)
{
    memcpy(p, &v, sizeof v);
}

// Counterpart of scalar_text. An empty column still counts as a value, for instance 0 for the
// integer types; a type without a case leaves the destination untouched.
void read_scalar(NETDSD_field_type ft, const std::string &col, BYTE *p)
{
    const char *s = col.c_str();
    switch (ft) {
    case NETDSD_FT_BOOL:
        *p = (strtod(s, NULL) != 0.0 || strcasecmp(s, "TRUE") == 0 || strcasecmp(s, "YES") == 0) ? TRUE : FALSE;
        break;
    case NETDSD_FT_CHAR:
    case NETDSD_FT_BYTE:
        *p = (BYTE)strtoul(s, NULL, 16);
        break;
    case NETDSD_FT_SHORT:
    case NETDSD_FT_USHORT:
        // Signed and unsigned share one store, as the low 16 bits are the same: "-1" is stored as
        // 0xFFFF, which load<int16_t> reads as -1. Base 0 also accepts "0x10" for 16 and takes
        // "010" as octal 8.
        store<uint16_t>(p, (uint16_t)strtoll(s, NULL, 0));
        break;
    case NETDSD_FT_INT:
    case NETDSD_FT_UINT:
    case NETDSD_FT_LONG:
    case NETDSD_FT_ULONG:
        store<uint32_t>(p, (uint32_t)strtoll(s, NULL, 0));
        break;
    case NETDSD_FT_SIZET:
        // Always decimal, so unlike the integers above "010" means 10 here.
        store<uint32_t>(p, (uint32_t)strtoul(s, NULL, 10));
        break;
    case NETDSD_FT_TIME:
        // A result of -1 is stored as 0xFFFFFFFF, the value that scalar_text widens back to -1.
        store<uint32_t>(p, (uint32_t)UTIL_string2time(s));
        break;
    case NETDSD_FT_FTIME:
        store<double>(p, UTIL_string2ftime(s));
        break;
    // What does not read as a finite number is missing, as in every text
    // parser: a NaN would otherwise travel the bus as a value.
    case NETDSD_FT_DOUBLE:
        store<double>(p, UTIL_atofv(s));
        break;
    case NETDSD_FT_FLOAT:
        store<float>(p, (float)strtod(s, NULL));
        break;
    default:
        break;
    }
}

// False when the text ran out before a field that needs a column.
bool read_struct(const Descs &d, const NETDSD_entry *e, BYTE *base, Cursor &cur, unsigned &used)
{
    // The cursor and the count are shared through the recursion, so a nested structure goes on at
    // the column where the outer one stopped. When the text runs out, the fields already read keep
    // their new values and the later ones are not touched.
    std::string col;
    for (uint32_t i = 0; i < e->count_fields; i++) {
        const NETDSD_field &f = e->fields[i];
        BYTE *p = base + f.offset;
        const NETDSD_entry *nested = f.ft == NETDSD_FT_BIN ? nested_of(d, f) : NULL;
        uint32_t n = elements(f);
        for (uint32_t k = 0; k < n; k++) {
            BYTE *ep = p + (size_t)k * f.size;
            // A nested structure takes no column itself; only its members do, and they count
            // themselves.
            if (nested != NULL) {
                if (!read_struct(d, nested, ep, cur, used))
                    return false;
                continue;
            }
            if (!cur.next(col))
                return false;
            used++;
            if (f.ft == NETDSD_FT_STRING) {
                size_t len = col.size() < f.count - 1 ? col.size() : f.count - 1;
                memcpy(p, col.data(), len);
                p[len] = '\0';
            } else if (f.ft == NETDSD_FT_BIN) {
                read_hex(col.c_str(), ep, f.size);
            } else {
                read_scalar(scalar_of(f.ft), col, ep);
            }
        }
    }
    return true;
}

// ---- leaf walk ----

void walk(const Descs &d, const NETDSD_entry *e, const BYTE *base, const std::string &prefix,
          NETPACK_ds_iterator_cb cb, void *param)
{
    for (uint32_t i = 0; i < e->count_fields; i++) {
        const NETDSD_field &f = e->fields[i];
        const BYTE *p = base + f.offset;
        uint32_t n = elements(f);
        const NETDSD_entry *nested = f.ft == NETDSD_FT_BIN ? nested_of(d, f) : NULL;
        for (uint32_t k = 0; k < n; k++) {
            const BYTE *ep = p + (size_t)k * f.size;
            // Built by the same rule as the header, so callback names equal column names. The text
            // lives only for this element, and a callback that keeps the name must copy it.
            std::string nm = element_name(prefix, f, k, n);
            if (f.ft == NETDSD_FT_STRING) {
                // Passes the size of the whole buffer, not the length of the text, so the callback
                // has to find the end itself.
                cb(nm.c_str(), NETPACK_ITERATOR_STRING, p, f.count, param);
            } else if (f.ft == NETDSD_FT_BIN) {
                if (nested != NULL)
                    walk(d, nested, ep, nm + "_", cb, param);
                else
                    cb(nm.c_str(), NETPACK_ITERATOR_BIN, ep, f.size, param);
            } else {
                NETDSD_field_type ft = scalar_of(f.ft);
                if (ft == NETDSD_FT_FTIME || ft == NETDSD_FT_DOUBLE || ft == NETDSD_FT_FLOAT) {
                    // A float is widened, so the callback sees a single floating type. The value
                    // is a local variable here, and its address is valid only during the call.
                    double v = ft == NETDSD_FT_FLOAT ? (double)load<float>(ep) : load<double>(ep);
                    cb(nm.c_str(), NETPACK_ITERATOR_DOUBLE, &v, sizeof v, param);
                } else {
                    int32_t v;
                    switch (ft) {
                    case NETDSD_FT_CHAR:
                        // Taken as signed, unlike BYTE: the same stored 0xFF arrives as -1 here
                        // and as 255 there.
                        v = (int8_t)*ep;
                        break;
                    case NETDSD_FT_BOOL:
                    case NETDSD_FT_BYTE:
                        v = *ep;
                        break;
                    case NETDSD_FT_SHORT:
                        v = load<int16_t>(ep);
                        break;
                    case NETDSD_FT_USHORT:
                        v = load<uint16_t>(ep);
                        break;
                    default:
                        // The remaining types share one signed 32-bit load, so an unsigned
                        // 0xFFFFFFFF reaches the callback as -1.
                        v = load<int32_t>(ep);
                        break;
                    }
                    cb(nm.c_str(), NETPACK_ITERATOR_LONG, &v, sizeof v, param);
                }
            }
        }
    }
}

const Descs g_ext = {_ndsd_structures_ext, _ndsd_structures_count_ext};

} // namespace

void NETPACK_print_tabular_header_vakfile(const NETDSD_entry *ds_desc, int print_file, const char *field_prefix)
{
    NETPACK_print_tabular_header_vakfile_int(ds_desc, g_ext.list, g_ext.count, print_file, field_prefix);
}

// A null prefix counts as an empty one. No line end is written, so the caller has to add it.
void NETPACK_print_tabular_header_vakfile_int(const NETDSD_entry *ds_desc, const NETDSD_entry *list, uint32_t count,
                                              int print_file, const char *field_prefix)
{
    std::string out;
    header_of(Descs{list, count}, ds_desc, field_prefix ? field_prefix : "", out);
    VAKFILE_write(print_file, out.data(), out.size());
}

void NETPACK_print_ds_tabular_raw_vakfile(const void *pds, const char *name, size_t size, int print_file)
{
    NETPACK_print_ds_tabular_raw_vakfile_int(g_ext.list, g_ext.count, pds, name, size, print_file);
}

// The row is put together in memory and written with one call. A matching description needs a
// valid pds; only the raw fallback accepts null, and then prints no digits.
void NETPACK_print_ds_tabular_raw_vakfile_int(const NETDSD_entry *list, uint32_t count, const void *pds,
                                              const char *name, size_t size, int print_file)
{
    Descs d{list, count};
    std::string out;
    const NETDSD_entry *e = valid_desc(d, name, size);
    if (e == NULL) {
        VAK_NOTE("WARNING: Bad structure description for \"%s\"", name ? name : "");
        hex_bytes((const BYTE *)pds, pds ? size : 0, out);
        out += '\n';
    } else {
        row_of(d, e, (const BYTE *)pds, out);
    }
    VAKFILE_write(print_file, out.data(), out.size());
}

unsigned NETPACK_read_ds_tabular_raw(void *pds, const char *name, size_t size, const char *row)
{
    return NETPACK_read_ds_tabular_raw_int(g_ext.list, g_ext.count, pds, name, size, row);
}

// Returns the number of columns used, 0 for a null pds or row, and 1 when the whole row was taken
// as hex. Columns beyond the last field are ignored.
unsigned NETPACK_read_ds_tabular_raw_int(const NETDSD_entry *list, uint32_t count, void *pds, const char *name,
                                         size_t size, const char *row)
{
    if (pds == NULL || row == NULL)
        return 0;
    Descs d{list, count};
    const std::string text(row);
    const NETDSD_entry *e = valid_desc(d, name, size);
    if (e == NULL) {
        VAK_NOTE("WARNING: Bad structure description for \"%s\"", name ? name : "");
        // Reverses the raw fallback of the printer: "0A1F" sets the first two bytes to 0x0A and
        // 0x1F.
        read_hex(text.c_str(), (BYTE *)pds, size);
        return 1;
    }
    Cursor cur{text.c_str()};
    unsigned used = 0;
    // A short row is only noted; the caller recognises it by a count lower than expected.
    if (!read_struct(d, e, (BYTE *)pds, cur, used))
        VAK_NOTE("Error parsing %s", text.c_str());
    return used;
}

void NETPACK_iterate_ds_raw(const void *pds, const char *name, size_t size, NETPACK_ds_iterator_cb cb, void *param,
                            const char *field_prefix)
{
    NETPACK_iterate_ds_raw_int(g_ext.list, g_ext.count, pds, name, size, cb, param, field_prefix);
}

void NETPACK_iterate_ds_raw_int(const NETDSD_entry *list, uint32_t count, const void *pds, const char *name,
                                size_t size, NETPACK_ds_iterator_cb cb, void *param, const char *field_prefix)
{
    Descs d{list, count};
    std::string prefix = field_prefix ? field_prefix : "";
    const NETDSD_entry *e = valid_desc(d, name, size);
    if (e == NULL) {
        VAK_NOTE("WARNING: Bad structure description for \"%s\"", name ? name : "");
        // The one call of the fallback, with the caller's own pointer and size, under the prefix
        // followed by "Raw".
        cb((prefix + "Raw").c_str(), NETPACK_ITERATOR_BIN, pds, size, param);
        return;
    }
    walk(d, e, (const BYTE *)pds, prefix, cb, param);
}
