/*
 * Builds zero-terminated text in a growable heap buffer by copying, appending or formatting.
 * Copies and appends go through put and reserve; plain printing repeats vsnprintf once the buffer
 * is large enough. The extended formatter walks the format once, hands '%' items to expand_percent
 * and '*' items to expand_star, and pulls arguments through callbacks, so one engine serves
 * variable argument lists and callers' own sources. A size overflow or failed allocation frees the
 * buffer, after which SFMT_get_buffer gives an empty string. An SFMT_buffer must be initialized
 * before its first use.
 */
#include "sfmt.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "util.h"

namespace {

// Null pointer and zero size go together, the same state that SFMT_init_buffer sets, so a dropped
// buffer can be filled again, or destroyed again since free(NULL) does nothing.
void drop_text(SFMT_buffer *bf)
{
    free(bf->buffer);
    bf->buffer = NULL;
    bf->sz_buffer = 0;
}

// Makes room for `bytes` bytes: exactly `exact` bytes when given and enough,
// else the power of two above. A size that cannot be had leaves the buffer
// without text rather than short.
bool reserve(SFMT_buffer *bf, size_t bytes, size_t exact = 0)
{
    // The buffer never shrinks while it holds text: a request it already meets returns at once and
    // leaves the block where it is.
    if (bf->buffer && bf->sz_buffer >= bytes)
        return true;
    size_t sz = exact;
    if (sz < bytes && !UTIL_roundup_p2_size(bytes, &sz)) {
        VAK_ASSERT_FAILED("UTIL_roundup_p2_size(bytes, &sz)");
        drop_text(bf);
        return false;
    }
    bool fresh = bf->buffer == NULL;
    // The result goes to nb first: when realloc fails the old block still exists, and bf->buffer
    // is needed to free it.
    char *nb = (char *)realloc(bf->buffer, sz);
    if (!nb) {
        VAK_ASSERT_FAILED_ERRNO("realloc(bf->buffer, sz) != NULL");
        drop_text(bf);
        return false;
    }
    // A new block has undefined content, so it gets its terminator here; a grown one keeps its old
    // text.
    if (fresh)
        nb[0] = 0;
    bf->buffer = nb;
    bf->sz_buffer = sz;
    return true;
}

// Without a terminator inside sz_buffer the length counts as sz_buffer - 1, so eight filled bytes
// give 7 and the next append overwrites the last of them.
size_t text_len(const SFMT_buffer *bf)
{
    if (!bf->buffer || bf->sz_buffer == 0)
        return 0;
    size_t l = strnlen(bf->buffer, bf->sz_buffer);
    return l < bf->sz_buffer ? l : bf->sz_buffer - 1;
}

bool add_size(size_t a, size_t b, size_t *out)
{
    if (__builtin_add_overflow(a, b, out)) {
        VAK_ASSERT_FAILED("size arithmetic overflows");
        return false;
    }
    return true;
}

// Writes n bytes of src at position at and terminates there. src may point
// into the buffer itself.
void put(SFMT_buffer *bf, size_t at, const char *src, size_t n)
{
    size_t need;
    if (!add_size(at, n, &need) || !add_size(need, 1, &need)) {
        drop_text(bf);
        return;
    }
    // realloc may move the block, so a source inside the buffer is remembered as an offset and
    // turned back into a pointer after reserve.
    bool inside = bf->buffer && src >= bf->buffer && src < bf->buffer + bf->sz_buffer;
    size_t off = inside ? (size_t)(src - bf->buffer) : 0;
    if (!reserve(bf, need))
        return;
    if (inside)
        src = bf->buffer + off;
    // Source and target may overlap, hence memmove. The terminator comes last because it may fall
    // on a byte that still had to be copied.
    memmove(bf->buffer + at, src, n);
    bf->buffer[at + n] = 0;
}

} // namespace

void SFMT_init_buffer(SFMT_buffer *bf)
{
    bf->buffer = NULL;
    bf->sz_buffer = 0;
}

void SFMT_destroy_buffer(SFMT_buffer *bf)
{
    drop_text(bf);
}

// The pointer is the buffer's own storage, so it lasts only until the buffer next grows or is
// dropped. It is never null, even for a null bf.
const char *SFMT_get_buffer(const SFMT_buffer *bf)
{
    return bf && bf->buffer ? bf->buffer : "";
}

// The size needed is idx + 1, so idx 0 asks for one byte. Apart from a new buffer's first byte,
// added bytes are not initialized.
BOOL SFMT_make_accessable(SFMT_buffer *bf, size_t idx)
{
    size_t need;
    if (!add_size(idx, 1, &need)) {
        drop_text(bf);
        return FALSE;
    }
    return reserve(bf, need) ? TRUE : FALSE;
}

void SFMT_copy(SFMT_buffer *dest, const SFMT_buffer *src)
{
    size_t n = src ? text_len(src) : 0;
    // An empty source leaves a dest without storage as it is, whereas SFMT_copystrn allocates in
    // that case.
    if (n == 0) {
        if (dest->buffer)
            dest->buffer[0] = 0;
        return;
    }
    put(dest, 0, src->buffer, n);
}

// Stops at n bytes or at a terminator, so src needs no terminator when n bytes of it are readable.
// A null src counts as empty.
void SFMT_copystrn(SFMT_buffer *dest, const char *src, size_t n)
{
    size_t l = src ? strnlen(src, n) : 0;
    if (l == 0) {
        if (reserve(dest, 1))
            dest->buffer[0] = 0;
        return;
    }
    put(dest, 0, src, l);
}

void SFMT_copystr(SFMT_buffer *dest, const char *src)
{
    SFMT_copystrn(dest, src, SIZE_MAX);
}

void SFMT_appendstrn(SFMT_buffer *dest, const char *src, size_t n)
{
    size_t l = src ? strnlen(src, n) : 0;
    if (l > 0)
        put(dest, text_len(dest), src, l);
}

void SFMT_appendstr(SFMT_buffer *dest, const char *src)
{
    SFMT_appendstrn(dest, src, SIZE_MAX);
}

void SFMT_append(SFMT_buffer *dest, const SFMT_buffer *src)
{
    size_t l = src ? text_len(src) : 0;
    // The length is taken before the copy, so appending a buffer to itself doubles it once: "ab"
    // becomes "abab".
    if (l > 0)
        put(dest, text_len(dest), src->buffer, l);
}

// ---------------------------------------------------------- standard printing

namespace {

// Prints from off on and keeps the text before it. The first pass tells the full length; if that
// does not fit, the buffer grows and the same arguments are printed again: 200 characters in a new
// 128-byte buffer need 201 bytes, so the second pass has 256. off must lie below sz_buffer, and no
// argument may point into bf, whose bytes are overwritten and may move.
void vprint_at(SFMT_buffer *bf, size_t off, const char *fmt, va_list ap)
{
    if (!bf->buffer && !reserve(bf, 1, 128))
        return;
    for (;;) {
        va_list aq;
        // vsnprintf uses up the list it gets, so each pass takes a fresh copy of ap.
        va_copy(aq, ap);
        int n = vsnprintf(bf->buffer + off, bf->sz_buffer - off, fmt, aq);
        va_end(aq);
        if (n < 0) {
            // Would never fit, however large the buffer grew.
            VAK_ASSERT_FAILED_ERRNO("vsnprintf(bf->buffer + off, bf->sz_buffer - off, fmt, aq) >= 0");
            bf->buffer[off] = 0;
            return;
        }
        size_t need;
        if (!add_size(off, (size_t)n, &need) || !add_size(need, 1, &need)) {
            drop_text(bf);
            return;
        }
        if (need <= bf->sz_buffer)
            return;
        if (!reserve(bf, need))
            return;
    }
}

} // namespace

void SMFT_vprintf(SFMT_buffer *bf, const char *fmt, va_list ap)
{
    vprint_at(bf, 0, fmt, ap);
}

void SFMT_printf(SFMT_buffer *bf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprint_at(bf, 0, fmt, ap);
    va_end(ap);
}

void SFMT_vprintfcat(SFMT_buffer *bf, const char *fmt, va_list ap)
{
    size_t off = 0;
    if (bf->buffer) {
        off = strnlen(bf->buffer, bf->sz_buffer);
        // Text without a terminator ends the program here, whereas SFMT_append and the extended
        // formatter take it as sz_buffer - 1 long.
        if (off >= bf->sz_buffer) {
            VAK_NOTE("ERROR: offset (%zu) >= bf->sz_buffer (%zu) - %.*s", off, bf->sz_buffer, (int)bf->sz_buffer,
                     bf->buffer);
            abort();
        }
    }
    vprint_at(bf, off, fmt, ap);
}

void SFMT_printfcat(SFMT_buffer *bf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    SFMT_vprintfcat(bf, fmt, ap);
    va_end(ap);
}

// ---------------------------------------------------------- extended printing

namespace {

// Where the engine writes; stops writing at the first failure.
struct Out {
    SFMT_buffer *bf;
    size_t pos;
    bool ok;

    // pos is both the length so far and the place of the terminator, which is rewritten after each
    // piece. s must lie outside the buffer, as reserve may move the block and memcpy allows no
    // overlap.
    void put(const char *s, size_t n)
    {
        size_t need;
        if (!ok || n == 0)
            return;
        if (!add_size(pos, n, &need) || !add_size(need, 1, &need)) {
            drop_text(bf);
            ok = false;
            return;
        }
        if (!reserve(bf, need)) {
            ok = false;
            return;
        }
        memcpy(bf->buffer + pos, s, n);
        pos += n;
        bf->buffer[pos] = 0;
    }
    void put(const char *s) { put(s, strlen(s)); }
    void chr(char c, long count = 1)
    {
        for (long i = 0; i < count && ok; i++)
            put(&c, 1);
    }
};

const int kMaxNumber = 500; // widths and decimals beyond this are cut

// One parsed item of the form *[flags][w][.p][.[flags]x][.c] and a letter. The exp_ flags and x
// belong to the exponent; c is the smallest number of coefficient digits before the point. Without
// digits p stays 6, so *5f and *5.f print six decimals and *5.0f none.
struct StarSpec {
    bool plus = false, blank = false, left = false, nopad = false, noclip = false, tilde = false, zero = false;
    bool wgiven = false, pgiven = false;
    int w = 0, p = 6, c = 0;
    bool exp_opt = false, exp_blank = false, exp_left = false, exp_nopad = false, exp_zero = false;
    int x = 0;
};

// A result of 0 means no sign character at all. '+' wins when both '+' and ' ' were given.
char sign_char(const StarSpec &s, bool neg)
{
    if (s.plus)
        return neg ? '-' : '+';
    if (s.blank)
        return neg ? '-' : ' ';
    return neg ? '-' : 0;
}

void put_sign(Out &o, char sign)
{
    if (sign)
        o.chr(sign);
}

// mag * 10^k without overflowing the power itself.
double scale10(double mag, int k)
{
    // 10^k alone is infinite beyond 308 though the product may be finite: 1e-320 with k 310 is
    // taken as 1e-320 * 1e300 * 1e10.
    if (k >= 0)
        return k > 300 ? mag * 1e300 * std::pow(10.0, k - 300) : mag * std::pow(10.0, k);
    k = -k;
    return k > 300 ? mag / 1e300 / std::pow(10.0, k - 300) : mag / std::pow(10.0, k);
}

// The decimal digits of mag * 10^k rounded half away from zero, without
// point, left-padded with zeros to at least minlen.
void round_digits(double mag, int k, size_t minlen, char *out, size_t sz)
{
    double sc = scale10(mag, k);
    char tmp[1100];
    // round() takes halves away from zero where printf takes exact ties to even: 0.125 with k 2
    // becomes 12.5 and then 13. When the product overflows, mag is printed with k decimals and its
    // point removed, which gives the same layout of digits.
    if (std::isfinite(sc) || k < 0) {
        snprintf(tmp, sizeof tmp, "%.0f", std::round(sc));
    } else {
        snprintf(tmp, sizeof tmp, "%.*f", k, mag);
        char *dot = strchr(tmp, '.');
        // strlen(dot) bytes cover the digits after the point and the terminator.
        if (dot)
            memmove(dot, dot + 1, strlen(dot));
    }
    // Leading zeros go, but a lone 0 stays. 0.05 with two decimals gives 5, which minlen 3 pads to
    // 005, so that put_number can split it into 0 and 05.
    char *t = tmp;
    while (t[0] == '0' && t[1])
        t++;
    size_t l = strlen(t);
    size_t pad = l < minlen ? minlen - l : 0;
    if (pad + l + 1 > sz)
        pad = l = 0;
    memset(out, '0', pad);
    memcpy(out + pad, t, l);
    out[pad + l] = 0;
}

// Integer digits with the padding of the fixed-point rules, then decimals.
void put_number(Out &o, const StarSpec &s, bool has_width, int w, char sign, const char *digits, int p)
{
    // The last p digits are the decimals: 12345 with p 2 gives n 3 and prints 123.45. w counts
    // only what stands before the point, so *5.2f puts two blanks in front and fills eight
    // columns.
    long n = (long)strlen(digits) - p;
    long padn = has_width && w > n ? w - n : 0;
    // Zero padding comes first, then '-', then '^'.
    if (!has_width) {
        put_sign(o, sign);
        padn = 0;
    } else if (s.zero) {
        // Zeros go between sign and digits, blanks before the sign: -12 prints as "-0012" under
        // *05.0f and as "  -12" under *5.0f.
        put_sign(o, sign);
        o.chr('0', padn);
        padn = 0;
    } else if (s.left) {
        put_sign(o, sign);
    } else if (s.nopad) {
        put_sign(o, sign);
        padn = 0;
    } else {
        o.chr(' ', padn);
        put_sign(o, sign);
        padn = 0;
    }
    o.put(digits, (size_t)n);
    if (p > 0) {
        o.chr('.');
        o.put(digits + n, (size_t)p);
    }
    // Left-adjusted padding follows the decimals. padn is already 0 where zero padding was used or
    // no width was given.
    if (s.left)
        o.chr(' ', padn);
}

void put_fixed(Out &o, const StarSpec &s, double v)
{
    bool has_width = s.wgiven;
    int w = has_width && s.w == 0 ? 1 : s.w;
    int p = s.p;
    // MVC and values that are not finite fill the field instead: *5.2f gives 99999.99, or eight
    // blanks with '~'.
    if (v == MVC || !std::isfinite(v)) {
        if (s.tilde) {
            o.chr(' ', (s.plus || s.blank ? 1 : 0) + (has_width ? w : 1) + (p > 0 ? p + 1 : 0));
        } else {
            put_sign(o, s.plus ? '+' : s.blank ? ' ' : 0);
            o.chr('9', has_width ? w : 1);
            if (p > 0) {
                o.chr('.');
                o.chr('9', p);
            }
        }
        return;
    }
    bool neg = v < 0;
    // A '-' without the '+' or ' ' flag takes one of the w columns, so 12.5 and -12.5 are equally
    // wide under *5.1f. With w 1 there is no column to give, and the field grows by the sign.
    if (neg && !s.plus && !s.blank && w >= 2)
        w--;
    char sign = sign_char(s, neg);
    // p is at most 500 and the largest double has 309 digits before the point, so both fit here.
    char digits[1100];
    round_digits(std::fabs(v), p, (size_t)p + 1, digits, sizeof digits);
    long n = (long)strlen(digits) - p;
    // The test comes after rounding, which can add a digit: 999.96 under *3.1f becomes 1000.0 and
    // prints as 999.9, or in full with '@'.
    if (has_width && !s.noclip && n > w) {
        put_sign(o, sign);
        o.chr('9', w);
        if (p > 0) {
            o.chr('.');
            o.chr('9', p);
        }
        return;
    }
    put_number(o, s, has_width, w, sign, digits, p);
}

// Splits v into a coefficient with at most w digits before the point and a power of ten. 12345
// under *3.2e gives lead 4, e 2 and the digits 12345, printed as "123.45e +2".
void put_exponent(Out &o, const StarSpec &s, double v, char letter)
{
    int w = s.wgiven && s.w >= 1 ? s.w : 1;
    int p = s.p;
    int x = s.x >= 1 ? s.x : 2;
    // A positive exponent shows '+' by default; among the exponent flags '+' removes that sign and
    // ' ' makes it a blank.
    char pos_exp_sign = s.exp_opt ? (s.exp_blank ? ' ' : 0) : '+';
    if (v == MVC || !std::isfinite(v)) {
        if (s.tilde) {
            o.chr(' ', (s.plus || s.blank ? 1 : 0) + w + (p > 0 ? p + 1 : 0) + 1 + (s.exp_opt && !s.exp_blank ? 0 : 1) +
                           x);
        } else {
            put_sign(o, s.plus ? '+' : s.blank ? ' ' : 0);
            o.chr('9', w);
            if (p > 0) {
                o.chr('.');
                o.chr('9', p);
            }
            o.chr(letter);
            // The '-' tells this field from an overflow: *1.2e gives 9.99e-99 here and 9.99e+99
            // for a number too large.
            o.chr('-');
            o.chr('9', x);
        }
        return;
    }
    bool neg = v < 0;
    // The overflow and zero fields never show the number's '-', so they
    // keep the width that the '-' would have taken a digit of.
    const int field_w = w;
    if (neg && !s.plus && !s.blank && w >= 2)
        w--;
    char sign = sign_char(s, neg);
    double mag = std::fabs(v);
    // low equals w unless c asks for less: 12.5 under *3.2e gets e -1 and the coefficient 125.00,
    // while c 1 lets e stay 0.
    int low = s.c >= 1 && s.c < w ? s.c : w; // digits of the smallest coefficient
    long maxexp = 1;
    // maxexp becomes the largest exponent of x digits, 99 for x 2. The bound keeps a wide x from
    // overflowing the product.
    for (int i = 0; i < x && maxexp < 100000000; i++)
        maxexp *= 10;
    maxexp -= 1;

    // Overflow (filler '9') and underflow (filler '0') fields.
    auto filled = [&](char fill) {
        put_sign(o, s.plus ? '+' : s.blank ? ' ' : 0);
        o.chr(fill, field_w);
        if (p > 0) {
            o.chr('.');
            o.chr(fill, p);
        }
        o.chr(letter);
        put_sign(o, s.exp_blank ? ' ' : s.exp_opt ? 0 : '+');
        o.chr(fill, x);
    };
    // Zero must leave here, because log10(0) is minus infinity and gives no usable lead.
    if (mag == 0) {
        filled('0');
        return;
    }
    // Exponent closest to 0 that brings the coefficient into
    // [10^(low-1), 10^w).
    long lead = (long)std::floor(std::log10(mag));
    long e = lead + 1 > w ? lead - (w - 1) : lead < low - 1 ? lead - (low - 1) : 0;
    // log10 is rounded, so near a power of ten lead can be one off; comparing the coefficient
    // itself corrects e.
    for (int guard = 0; guard < 4; guard++) {
        double coef = scale10(mag, (int)-e);
        if (coef >= scale10(1.0, w))
            e++;
        else if (coef < scale10(1.0, low - 1))
            e--;
        else
            break;
    }
    char digits[1100];
    // 9.9999 under *1.2e rounds to 1000, four digits where three fit, so e becomes 1 and the
    // second pass gives 100, printed as "1.00e +1". The range tests stand inside the loop because
    // that step can take e past maxexp.
    for (int pass = 0; pass < 2; pass++) {
        if (e > maxexp) {
            filled('9');
            return;
        }
        if (e < -maxexp) {
            filled('0');
            return;
        }
        round_digits(mag, (int)(p - e), (size_t)p + 1, digits, sizeof digits);
        // Rounding up to 10^w: one more power of ten.
        if ((long)strlen(digits) <= (long)w + p)
            break;
        e++;
    }
    put_number(o, s, true, w, sign, digits, p);
    o.chr(letter);

    char ex[32];
    snprintf(ex, sizeof ex, "%ld", e < 0 ? -e : e);
    long k = (long)strlen(ex);
    char esign = e < 0 ? '-' : pos_exp_sign;
    // An exponent of x digits or more needs no fill. Otherwise the fill goes after the sign, after
    // the digits or before the sign: 3 with x 2 gives "+03", "+3 " or " +3".
    if (k >= x || s.exp_nopad) {
        put_sign(o, esign);
        o.put(ex);
    } else if (s.exp_zero) {
        put_sign(o, esign);
        o.chr('0', x - k);
        o.put(ex);
    } else if (s.exp_left) {
        put_sign(o, esign);
        o.put(ex);
        o.chr(' ', x - k);
    } else {
        o.chr(' ', x - k);
        put_sign(o, esign);
        o.put(ex);
    }
}

// Testing v before each step keeps it at 4999 or less, so a long run of digits cannot overflow
// int, yet all of them are consumed. 12345 returns 500.
int read_number(const char *&q)
{
    int v = 0;
    while (*q >= '0' && *q <= '9') {
        if (v < kMaxNumber)
            v = v * 10 + (*q - '0');
        q++;
    }
    return v < kMaxNumber ? v : kMaxNumber;
}

// Parses the item at p, prints it and returns the position after it. section counts the points
// seen and decides which field a flag or number fills. Only f, F, e and E take an argument; an
// item that ends otherwise prints nothing and leaves the arguments alone.
const char *expand_star(Out &o, const char *p, SFMT_valtprintf_param *prm)
{
    StarSpec s;
    int section = 0;
    const char *q = p + 1;
    char conv = 0;
    while (*q) {
        char c = *q;
        if (c == ' ') {
            if (section == 2 && !s.exp_blank) {
                s.exp_blank = s.exp_opt = true;
            } else if (section == 0 && !s.blank) {
                s.blank = true;
            } else {
                // A blank that cannot be a flag at this place ends the item and is swallowed with
                // it.
                q++;
                break;
            }
            q++;
        } else if (c == '+' || c == '-' || c == '^') {
            bool &flag = c == '+' ? (section == 2 ? s.exp_opt : s.plus)
                                  : c == '-' ? (section == 2 ? s.exp_left : s.left)
                                             : (section == 2 ? s.exp_nopad : s.nopad);
            flag = true;
            q++;
        } else if (c == '@') {
            s.noclip = true;
            q++;
        } else if (c == '~') {
            s.tilde = true;
            q++;
        } else if (c == '.') {
            section++;
            q++;
        } else if (c >= '0' && c <= '9') {
            if (section == 0 || section == 2) {
                // A leading 0 is the fill flag and the digits after it are the width: *05f sets
                // zero and w 5, *10f only w 10.
                if (c == '0') {
                    (section == 0 ? s.zero : s.exp_zero) = true;
                    q++;
                }
                if (*q >= '0' && *q <= '9') {
                    int v = read_number(q);
                    if (section == 0) {
                        s.w = v;
                        s.wgiven = true;
                    } else {
                        s.x = v;
                    }
                }
            } else {
                int v = read_number(q);
                if (section == 1) {
                    s.p = v;
                    s.pgiven = true;
                } else if (section == 3) {
                    s.c = v;
                }
            }
        } else {
            if (strchr("fFeEdDiIxX", c))
                conv = c;
            q++;
            break;
        }
    }
    if (conv == 'f' || conv == 'F')
        put_fixed(o, s, prm->get_dbl(prm->pd));
    else if (conv == 'e' || conv == 'E')
        put_exponent(o, s, prm->get_dbl(prm->pd), conv);
    return q;
}

const size_t kMaxPercentSpec = 62;

bool is_length(char c)
{
    return c == 'h' || c == 'l' || c == 'L' || c == 'q' || c == 'j' || c == 'z' || c == 't';
}

// A '%' conversion, accepted only in the order flags, width, precision,
// length, conversion; it is rebuilt with the length modifier of the
// argument actually taken, so the formatter never reads more than that.
const char *expand_percent(Out &o, const char *p, SFMT_valtprintf_param *prm)
{
    const char *q = p + 1;
    char flags[8];
    size_t nflags = 0;
    // *q is tested first because strchr also finds the terminating 0. There are six different
    // flags and repeats are skipped, so the array has room for them and its terminator.
    while (*q && strchr("-+ #0'", *q)) {
        if (nflags < sizeof flags - 1 && !memchr(flags, *q, nflags))
            flags[nflags++] = *q;
        q++;
    }
    flags[nflags] = 0;
    const char *wstart = q;
    while (*q >= '0' && *q <= '9')
        q++;
    int wlen = (int)(q - wstart);
    const char *pstart = NULL;
    int plen = 0;
    if (*q == '.') {
        pstart = ++q;
        while (*q >= '0' && *q <= '9')
            q++;
        plen = (int)(q - pstart);
    }
    char len[3] = {0, 0, 0};
    int nlen = 0;
    while (is_length(*q)) {
        // A second letter is taken only as hh or ll. In %lhd the h is then read as the conversion
        // and dropped, and the d goes out as plain text.
        if (nlen == 2 || (nlen == 1 && !((len[0] == 'h' || len[0] == 'l') && *q == len[0])))
            break;
        len[nlen++] = *q++;
    }
    char conv = *q;
    // When this holds, q is at least 62 characters past p, so the returned position still lies
    // within the format; what follows it is handled as ordinary format text.
    if ((size_t)(q - p) + 1 > kMaxPercentSpec) {
        // Too long: dropped unseen, like a conversion without its letter.
        return p + kMaxPercentSpec;
    }
    if (!conv)
        return q;
    q++;
    bool dbl = strchr("AEFGaefg", conv) != NULL;
    bool integer = strchr("Xcdioux", conv) != NULL;
    bool pointer = conv == 'p' || conv == 's';
    if (!dbl && !integer && !pointer)
        return q; // %n, '*' widths, positions and the like: dropped
    // Every length but h and hh selects the 64-bit callback for integers, so %ld is rebuilt as
    // %lld. Floating conversions lose their length, since get_dbl returns a double.
    bool wide = nlen > 0 && len[0] != 'h';

    // A one-letter length such as z may become ll, which makes the rebuilt item longer than the
    // original; the extra bytes cover that and the terminator.
    char spec[kMaxPercentSpec + 8];
    const char *lenmod = "";
    if (integer && conv != 'c')
        lenmod = wide ? "ll" : len[0] == 'h' ? (nlen == 2 ? "hh" : "h") : "";
    snprintf(spec, sizeof spec, "%%%s%.*s%s%.*s%s%c", flags, wlen, wstart, pstart ? "." : "", plen,
             pstart ? pstart : "", lenmod, conv);

    // The argument is fetched once, before any output, because fetching moves the source on while
    // emit runs twice.
    double d = 0;
    long long ll = 0;
    int iv = 0;
    void *ptr = NULL;
    if (dbl)
        d = prm->get_dbl(prm->pd);
    else if (integer && wide)
        ll = (long long)prm->get_ll(prm->pd);
    else if (integer)
        iv = prm->get_int(prm->pd);
    else
        ptr = prm->get_ptr(prm->pd);
    if (conv == 'c' && wide)
        iv = (int)ll;
    auto emit = [&](char *dst, size_t sz) -> int {
        if (dbl)
            return snprintf(dst, sz, spec, d);
        if (integer)
            return wide && conv != 'c' ? snprintf(dst, sz, spec, ll) : snprintf(dst, sz, spec, iv);
        if (conv == 's')
            return snprintf(dst, sz, spec, ptr ? (const char *)ptr : "(null)");
        return snprintf(dst, sz, spec, ptr);
    };
    // This call only measures. If it fails, the item is dropped after its argument was taken, so
    // later items still get their own.
    int n = emit(NULL, 0);
    size_t need;
    if (n < 0 || !o.ok)
        return q;
    if (!add_size(o.pos, (size_t)n, &need) || !add_size(need, 1, &need)) {
        drop_text(o.bf);
        o.ok = false;
        return q;
    }
    if (!reserve(o.bf, need)) {
        o.ok = false;
        return q;
    }
    emit(o.bf->buffer + o.pos, (size_t)n + 1);
    o.pos += (size_t)n;
    return q;
}

// Reads the next argument of a variable argument list.
struct VaSource {
    // Wrapped in a struct because va_list may be an array type: a pointer to the struct passes
    // through void *, and each va_arg moves the same list on.
    va_list ap;
};

void *va_get_ptr(void *pd)
{
    return va_arg(((VaSource *)pd)->ap, void *);
}
double va_get_dbl(void *pd)
{
    return va_arg(((VaSource *)pd)->ap, double);
}
// char and short arguments come through here too, as they are promoted to int in a variable
// argument list.
int va_get_int(void *pd)
{
    return va_arg(((VaSource *)pd)->ap, int);
}
int64_t va_get_ll(void *pd)
{
    return (int64_t)va_arg(((VaSource *)pd)->ap, long long);
}

// Works on a copy, so the caller's ap does not move. With cat the output starts at the end of the
// present text, else at 0.
void valt_at(SFMT_buffer *bf, const char *fmt, va_list ap, bool cat)
{
    VaSource src;
    va_copy(src.ap, ap);
    SFMT_valtprintf_param prm = {va_get_ptr, va_get_dbl, va_get_int, va_get_ll, &src};
    SFMT_valtprintf_idx(bf, fmt, &prm, cat ? text_len(bf) : 0);
    va_end(src.ap);
}

} // namespace

// An idx past the text is pulled back to its end, so no uninitialized bytes come to lie inside the
// string: "abc" with idx 10 is continued from 3.
void SFMT_valtprintf_idx(SFMT_buffer *bf, const char *fmt, SFMT_valtprintf_param *param, size_t idx)
{
    size_t have = text_len(bf);
    if (idx > have)
        idx = have;
    if (!SFMT_make_accessable(bf, idx))
        return;
    // The text from idx on is cut before formatting starts, so arguments must not rely on it.
    bf->buffer[idx] = 0;
    Out o = {bf, idx, true};
    const char *p = fmt ? fmt : "";
    while (*p && o.ok) {
        // A doubled %% or ** prints one character and takes no argument.
        if ((p[0] == '%' && p[1] == '%') || (p[0] == '*' && p[1] == '*')) {
            o.put(p, 1);
            p += 2;
        } else if (p[0] == '%') {
            p = expand_percent(o, p, param);
        } else if (p[0] == '*') {
            p = expand_star(o, p, param);
        } else {
            o.put(p, 1);
            p++;
        }
    }
}

void SFMT_valtprintf(SFMT_buffer *bf, const char *fmt, va_list ap)
{
    valt_at(bf, fmt, ap, false);
}

void SFMT_altprintf(SFMT_buffer *bf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    valt_at(bf, fmt, ap, false);
    va_end(ap);
}

void SFMT_valtprintfcat(SFMT_buffer *bf, const char *fmt, va_list ap)
{
    valt_at(bf, fmt, ap, true);
}

void SFMT_altprintfcat(SFMT_buffer *bf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    valt_at(bf, fmt, ap, true);
    va_end(ap);
}

// The callbacks are called in the order of the format's items, with param passed to each. A null
// table leaves bf as it was.
void SFMT_cbaltprintf(SFMT_buffer *bf, const char *fmt, const SFMT_altprintf_cbs *cbs, void *param)
{
    if (!VAK_CHECK_NOERR(cbs != NULL))
        return;
    SFMT_valtprintf_param prm = {cbs->get_ptr, cbs->get_dbl, cbs->get_int, cbs->get_ll, param};
    SFMT_valtprintf_idx(bf, fmt, &prm, 0);
}
