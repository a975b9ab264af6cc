// Human-readable dumps of a structure in memory (through its description)
// and of a data package (which describes itself), one line per field.
#include <string>

#include "diag.h"
#include "netpack.h"
#include "netpack_int.h"
#include "util.h"

using namespace netpack;

namespace {

// Prints structures as text, either from memory with the help of a description table or from a
// package that names its own fields. The memory path looks up the description, checks its bounds
// and walks the fields by offset, while the package path reads forward through a bounded reader
// and stops where the data ends. Both print field heads and values through the same helpers, and
// both recurse into BIN fields with one more tab of indentation down to a fixed depth. Ctx carries
// the description table through the memory path; the package path needs none.
struct Ctx {
    const NETDSD_entry *list;
    uint32_t count;
};

// One element in host order.
void print_value(FILE *out, uint32_t base, const uint8_t *v)
{
    // Expects a scalar type, so array types must be reduced first; a type without a case prints
    // nothing. Values are copied out with memcpy because v is a plain byte buffer with no promise
    // of alignment.
    switch (base) {
    case NETDSD_FT_BOOL:
        fputs(v[0] ? "TRUE" : "FALSE", out);
        break;
    // Two hex digits without a separator, so that a run of bytes reads as one hex string.
    case NETDSD_FT_CHAR:
    case NETDSD_FT_BYTE:
        fprintf(out, "%02X", v[0]);
        break;
    case NETDSD_FT_SHORT: {
        short s;
        memcpy(&s, v, 2);
        fprintf(out, "%hd", s);
        break;
    }
    case NETDSD_FT_USHORT: {
        unsigned short s;
        memcpy(&s, v, 2);
        fprintf(out, "%hu", s);
        break;
    }
    case NETDSD_FT_INT: {
        int32_t i;
        memcpy(&i, v, 4);
        fprintf(out, "%d", i);
        break;
    }
    case NETDSD_FT_UINT: {
        uint32_t u;
        memcpy(&u, v, 4);
        fprintf(out, "%u", u);
        break;
    }
    // The described LONG has 4 bytes even where the platform's long has 8, so it is read as
    // int32_t and then widened with its sign. ULONG and SIZET are widened from 32 bits in the same
    // way.
    case NETDSD_FT_LONG: {
        int32_t i;
        memcpy(&i, v, 4);
        fprintf(out, "%ld", (long)i);
        break;
    }
    case NETDSD_FT_ULONG: {
        uint32_t u;
        memcpy(&u, v, 4);
        fprintf(out, "%lu", (unsigned long)u);
        break;
    }
    case NETDSD_FT_SIZET: {
        uint32_t u;
        memcpy(&u, v, 4);
        fprintf(out, "%zu", (size_t)u);
        break;
    }
    case NETDSD_FT_TIME: {
        uint32_t u;
        memcpy(&u, v, 4);
        char text[32];
        // The fill 0xFFFFFFFF is the "no time" of the 32-bit form.
        UTIL_time2string(u == 0xFFFFFFFFu ? (time_t)-1 : (time_t)u, text);
        fputs(text, out);
        break;
    }
    case NETDSD_FT_FTIME: {
        double d;
        memcpy(&d, v, 8);
        char text[32];
        UTIL_ftime2string(d, text);
        fputs(text, out);
        break;
    }
    case NETDSD_FT_DOUBLE: {
        double d;
        memcpy(&d, v, 8);
        // Sign and exponent are printed in each case: 1.5 gives +1.500000E+00.
        fprintf(out, "%+012E", d);
        break;
    }
    case NETDSD_FT_FLOAT: {
        float f;
        memcpy(&f, v, 4);
        fprintf(out, "%+012E", (double)f);
        break;
    }
    }
}

// Elements of a scalar or array field; le: the bytes are in wire order.
void print_elements(FILE *out, uint32_t ft, const uint8_t *p, uint32_t count, bool le)
{
    // The width comes from the scalar type, which has the same size as its array type. A count of
    // 0 prints nothing.
    uint32_t base = base_type(ft), w = g_netpack_field_sizes[base];
    // Bytes 1, 2 and 255 come out as 0102FF, while the same values in an INT array come out as
    // 1,2,255.
    bool together = base == NETDSD_FT_CHAR || base == NETDSD_FT_BYTE;
    for (uint32_t e = 0; e < count; e++) {
        // Eight bytes hold the widest element. On a big-endian host put_le reverses wire bytes
        // into host order; on a little-endian one both branches are plain copies.
        uint8_t v[8];
        if (le)
            put_le(v, p + (size_t)e * w, w);
        else
            memcpy(v, p + (size_t)e * w, w);
        if (e > 0 && !together)
            fputc(',', out);
        print_value(out, base, v);
    }
}

// Raw bytes of nested elements, with a "," after every byte whose index is
// a non-zero multiple of the element size.
void print_image(FILE *out, const uint8_t *p, uint64_t n, uint32_t esize)
{
    for (uint64_t i = 0; i < n; i++) {
        fprintf(out, "%02X", p[i]);
        // Testing esize first keeps the remainder from dividing by zero.
        if (esize && i > 0 && i % esize == 0)
            fputc(',', out);
    }
}

void print_raw_line(FILE *out, const char *prefix, const uint8_t *p, size_t n)
{
    // Used where no fields can be told apart. Without bytes the line still appears, with nothing
    // after the equals sign.
    fprintf(out, "%s*RawData=", prefix);
    for (size_t i = 0; i < n; i++)
        fprintf(out, "%02X", p[i]);
    fputc('\n', out);
}

void field_head(FILE *out, const char *prefix, const char *name, int nlen, uint32_t ft, uint32_t count)
{
    // The name is printed by length because a name inside a package has no terminator. ft indexes
    // the table unchecked, so callers must have refused unknown types before.
    fprintf(out, "%s%.*s(%s)", prefix, nlen, name, g_netpack_field_names[ft]);
    // Three FLOAT elements named x give x(FLOAT)[3]=. A STRING in memory shows its array size
    // here, but the same field from a package shows none, as no count travels for it.
    if (count > 1)
        fprintf(out, "[%u]", count);
    fputc('=', out);
}

// ---- structure in memory ----

void dump_struct(const Ctx &cx, const NETDSD_entry *ds, const uint8_t *base, FILE *out, const std::string &prefix,
                 int depth)
{
    // The description must have passed ds_fits and base must point to total_size bytes, because
    // fields are read by offset without another check.
    for (uint32_t i = 0; i < ds->count_fields; i++) {
        const NETDSD_field *f = &ds->fields[i];
        if (f->ft >= NETDSD_FT_COUNT) {
            VAK_NOTE("BUG: Unknown type (%u) in local description \"%s\" field \"%s\"", (unsigned)f->ft, ds->name,
                     f->name);
            // The next field can still be dumped, as its offset comes from the description and
            // does not depend on the width of this one.
            continue;
        }
        const uint8_t *at = base + f->offset;
        field_head(out, prefix.c_str(), f->name, (int)strlen(f->name), f->ft, f->count);
        if (f->ft == NETDSD_FT_STRING) {
            // Both the length and the precision are bounded by the array, so a text that fills it
            // without a terminator ends at its last byte.
            fprintf(out, "%.*s", (int)strnlen((const char *)at, f->count), (const char *)at);
        } else if (f->ft == NETDSD_FT_BIN) {
            const NETDSD_entry *nested = usable_ds(cx.list, cx.count, f->type_name, f->size);
            // The nested description gets the same checks as the outer one before its offsets are
            // used. Beyond the depth limit the element is shown as hex, which also ends
            // descriptions that contain themselves.
            if (nested && ds_fits(nested) && depth < k_max_depth) {
                std::string inner = prefix + "\t";
                for (uint32_t e = 0; e < f->count; e++) {
                    // The first element continues the field's own line with the structure name and
                    // a brace; later ones put a comma after the previous brace and open on a new
                    // line. The last closing brace gets its line end from the common newline after
                    // the field.
                    if (e == 0)
                        fprintf(out, "%s:{\n", nested->name);
                    else
                        fprintf(out, ",\n%s{\n", inner.c_str());
                    dump_struct(cx, nested, at + (size_t)e * f->size, out, inner, depth + 1);
                    fprintf(out, "%s}", inner.c_str());
                }
            } else {
                print_image(out, at, (uint64_t)f->count * f->size, f->size);
            }
        } else {
            print_elements(out, f->ft, at, f->count, false);
        }
        fputc('\n', out);
    }
}

void print_ds_raw(const Ctx &cx, const void *ds, const char *name, size_t size, FILE *out, const char *prefix)
{
    if (!prefix)
        prefix = "";
    const NETDSD_entry *d = usable_ds(cx.list, cx.count, name, size);
    // Without a description that matches the size and fits it, the memory is shown as one line of
    // hex, so the caller still gets a dump.
    if (!d || !ds_fits(d)) {
        VAK_NOTE("WARNING: Bad structure description for \"%s\"", name ? name : "NULL");
        print_raw_line(out, prefix, (const uint8_t *)ds, size);
        return;
    }
    dump_struct(cx, d, (const uint8_t *)ds, out, prefix, 0);
}

// ---- data package ----

// Dumps one package. elem < 0: the top level; otherwise element elem of a
// nested field, which opens and closes its own braces. False when the
// package ran short: every caller then stops.
bool dump_package(const uint8_t *p, size_t n, FILE *out, const std::string &prefix, int depth, int elem)
{
    Reader r(p, n);
    // Stands in until the header has been read, so that a failure before that still has a name to
    // report.
    std::string name = "-INVALID-";
    bool opened = false;
    // Prints the opening brace of a nested element and notes that one is owed a closing brace. The
    // top level has elem -1: it prints nothing and opened stays false.
    auto open = [&] {
        if (elem == 0)
            fprintf(out, "%s:{\n", name.c_str());
        else if (elem > 0)
            fprintf(out, ",\n%s{\n", prefix.c_str());
        opened = elem >= 0;
    };
    auto fail = [&] {
        VAK_NOTE("Structure \"%s\" ran out of data prematurely", name.c_str());
        // If the data ends before the brace was printed, it is opened now, so that the braces of a
        // nested element stay paired.
        if (!opened)
            open();
        if (opened)
            fprintf(out, "\n%s}\n", prefix.c_str());
        return false;
    };
    uint8_t form;
    // An empty package already fails here, which is also what makes n - 1 below valid.
    if (!r.u8(&form))
        return fail();
    // The raw form has no name or fields: the rest of the package is the structure's memory. It is
    // complete in itself, so the enclosing dump goes on.
    if (form == 0) {
        open();
        print_raw_line(out, prefix.c_str(), p + 1, n - 1);
        if (opened)
            fprintf(out, "%s}", prefix.c_str());
        return true;
    }
    uint16_t nl, nfields;
    const uint8_t *np;
    if (!r.u16(&nl) || !r.take(nl, &np))
        return fail();
    name.assign((const char *)np, nl);
    // Has to wait for the name, which the first element prints in front of its brace.
    open();
    if (!r.u16(&nfields))
        return fail();
    for (uint32_t i = 0; i < nfields; i++) {
        uint16_t fl, ft16;
        const uint8_t *fname;
        if (!r.u16(&fl) || !r.take(fl, &fname) || !r.u16(&ft16))
            return fail();
        uint32_t ft = ft16;
        // The width of an unknown type is not known, so nothing after it in this package can be
        // located. The result is still true: an enclosing package knows this element's length and
        // can go on with the next.
        if (ft >= NETDSD_FT_COUNT) {
            VAK_NOTE("BUG: Unknown type (%u) in package \"%s\" field \"%.*s\"", ft, name.c_str(), (int)fl,
                     (const char *)fname);
            if (opened)
                fprintf(out, "%s}", prefix.c_str());
            return true;
        }
        // Types that send no count have one element.
        uint32_t count = 1;
        if (g_netpack_field_send_count[ft]) {
            uint16_t c16;
            if (!r.u16(&c16))
                return fail();
            count = c16;
        }
        field_head(out, prefix.c_str(), (const char *)fname, (int)fl, ft, count);
        if (ft == NETDSD_FT_STRING) {
            uint16_t l;
            const uint8_t *text;
            if (!r.u16(&l) || !r.take(l, &text))
                return fail();
            // The text ends at its sent length or at a zero byte within it, whichever comes first.
            fprintf(out, "%.*s", (int)strnlen((const char *)text, l), (const char *)text);
        } else if (ft == NETDSD_FT_BIN) {
            uint8_t flag;
            uint32_t esize;
            if (!r.u8(&flag) || !r.u32(&esize))
                return fail();
            // Below the depth limit the elements are still stepped over by their lengths, because
            // the image behind them has to be found; it is then printed in their place.
            bool follow = flag == 1 && depth < k_max_depth;
            if (flag == 1) {
                std::string inner = prefix + "\t";
                for (uint32_t e = 0; e < count; e++) {
                    uint32_t elen;
                    const uint8_t *ep;
                    if (!r.u32(&elen) || !r.take(elen, &ep))
                        return fail();
                    if (follow && !dump_package(ep, elen, out, inner, depth + 1, (int)e)) {
                        // Reported by the nested dump; only close here.
                        if (opened)
                            fprintf(out, "%s}\n", prefix.c_str());
                        return false;
                    }
                }
            }
            // Multiplied in 64 bits, since a 16-bit count times a 32-bit size can exceed a 32-bit
            // size_t. The check must precede the printing, which reads the bytes directly and not
            // through take.
            uint64_t image = (uint64_t)count * esize;
            if (image > r.left())
                return fail();
            // Printed when the elements were not shown field by field, otherwise the same data
            // would appear twice. It has to come before the skip, which moves the read position
            // past the image.
            if (!follow)
                print_image(out, r.p + r.pos, image, esize);
            r.skip(image);
        } else {
            const uint8_t *vals;
            // The largest product is 65535 * 8 = 524280, so it cannot overflow.
            if (!r.take((size_t)count * g_netpack_field_sizes[ft], &vals))
                return fail();
            print_elements(out, ft, vals, count, true);
        }
        fputc('\n', out);
    }
    // No newline follows the brace: the enclosing dump adds either the comma before the next
    // element or the end of its field's line.
    if (opened)
        fprintf(out, "%s}", prefix.c_str());
    return true;
}

} // namespace

void NETPACK_print_ds_raw(const void *ds, const char *name, size_t size, FILE *out, const char *prefix)
{
    print_ds_raw(Ctx{_ndsd_structures_ext, _ndsd_structures_count_ext}, ds, name, size, out, prefix);
}

void NETPACK_print_ds_raw_lib(const void *ds, const char *name, size_t size, FILE *out, const char *prefix)
{
    print_ds_raw(Ctx{_ndsd_structures, _ndsd_structures_count}, ds, name, size, out, prefix);
}

void NETPACK_print_ds(const void *pkg, size_t len, FILE *out, const char *prefix)
{
    // A null package is read as one of length 0 and is reported as out of data. Depth 0 and
    // element -1 mark the top level, which has no braces.
    dump_package((const uint8_t *)pkg, pkg ? len : 0, out, prefix ? prefix : "", 0, -1);
}

void NETPACK_print_ds_lib(const void *pkg, size_t len, FILE *out, const char *prefix)
{
    // A package describes itself: both copies dump it alike.
    NETPACK_print_ds(pkg, len, out, prefix);
}
