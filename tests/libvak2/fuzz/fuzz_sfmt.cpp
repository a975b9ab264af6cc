// The extended number format under libFuzzer with the format and the
// values from the input (formats come from configuration files): the text
// before the first NUL is the format, the bytes after it feed the
// arguments. The text must end within its buffer, as a fresh text and as
// one appended to; a padded fixed-point field keeps its width.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "sfmt.h"

namespace {

struct Args {
    const uint8_t *p;
    size_t n, at;
    char text[64];

    void take(void *out, size_t len)
    {
        memset(out, 0, len);
        for (size_t i = 0; i < len && n > 0; i++)
            ((uint8_t *)out)[i] = p[at++ % n];
    }
};

void *arg_ptr(void *pd)
{
    Args *a = (Args *)pd;
    a->take(a->text, sizeof a->text - 1);
    a->text[sizeof a->text - 1] = '\0';
    return a->text;
}

double arg_dbl(void *pd)
{
    double v;
    ((Args *)pd)->take(&v, sizeof v);
    return v;
}

int arg_int(void *pd)
{
    int v;
    ((Args *)pd)->take(&v, sizeof v);
    return v;
}

int64_t arg_ll(void *pd)
{
    int64_t v;
    ((Args *)pd)->take(&v, sizeof v);
    return v;
}

const SFMT_altprintf_cbs k_cbs = {arg_ptr, arg_dbl, arg_int, arg_ll};

void check(const SFMT_buffer &bf)
{
    if (bf.buffer == NULL)
        abort();
    FUZZ_text(bf.buffer, bf.sz_buffer, "formatted text");
}

// Widths and precisions of a few digits, as configured formats have: a
// width of millions only asks the formatter for that many bytes.
bool plausible(const std::string &fmt)
{
    size_t run = 0;
    for (char c : fmt) {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        if (run > 4)
            return false;
    }
    return true;
}

// A fixed-point or exponent field with an integer width of 2 or more,
// padded and clipped, holds the same number of characters whatever the
// value: the sign position, the width, the point and the decimals, for an
// exponent also the letter, its sign and its digits. The first bytes of
// the input choose the flags and widths, the next eight the value.
void field_width(const uint8_t *data, size_t size)
{
    if (size < 11)
        return;
    std::string fmt = "*";
    BOOL sign = FALSE;
    if (data[0] & 1) {
        fmt += '+';
        sign = TRUE;
    }
    if (data[0] & 2) {
        fmt += ' ';
        sign = TRUE;
    }
    if (data[0] & 4)
        fmt += '-';
    if (data[0] & 8)
        fmt += '~';
    if (data[0] & 16)
        fmt += '0';
    int w = 2 + data[1] % 11, p = data[2] % 7;
    fmt += std::to_string(w) + "." + std::to_string(p);
    // An exponent field adds the letter, the exponent's sign and its width.
    size_t x = 0;
    if (data[0] & 32) {
        x = 1 + data[1] / 11 % 3;
        fmt += std::string(".") + (data[0] & 64 ? "0" : "") + std::to_string(x) + "e";
        x += 2;
    } else {
        fmt += "f";
    }
    double v;
    memcpy(&v, data + 3, sizeof v);
    Args a = {data + 3, sizeof v, 0, {}};
    SFMT_buffer bf;
    SFMT_init_buffer(&bf);
    SFMT_cbaltprintf(&bf, fmt.c_str(), &k_cbs, &a);
    size_t want = (sign ? 1 : 0) + (size_t)w + (p > 0 ? (size_t)p + 1 : 0) + x;
    if (strlen(SFMT_get_buffer(&bf)) != want) {
        fprintf(stderr, "fuzz check: %s of %.17g gave \"%s\", not %zu characters\n", fmt.c_str(), v,
                SFMT_get_buffer(&bf), want);
        abort();
    }
    SFMT_destroy_buffer(&bf);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    field_width(data, size);
    const uint8_t *nul = (const uint8_t *)memchr(data, 0, size);
    size_t fmt_len = nul ? (size_t)(nul - data) : size;
    std::string fmt((const char *)data, fmt_len);
    if (!plausible(fmt))
        return 0;
    Args a = {nul ? nul + 1 : data, nul ? size - fmt_len - 1 : 0, 0, {}};

    SFMT_buffer bf;
    SFMT_init_buffer(&bf);
    SFMT_cbaltprintf(&bf, fmt.c_str(), &k_cbs, &a);
    check(bf);
    SFMT_valtprintf_param param = {arg_ptr, arg_dbl, arg_int, arg_ll, &a};
    SFMT_valtprintf_idx(&bf, fmt.c_str(), &param, strlen(bf.buffer));
    check(bf);
    SFMT_destroy_buffer(&bf);
    return 0;
}
