// Growable text buffer with standard and extended formatted printing.
//
// The extended format adds '*' number conversions that know the missing
// value: '*[flags][0][w][.p[.[flags][0]x[.c]]]f|e'. A missing or non-finite
// number prints as nines (or blanks with '~'), and a number too big for its
// integer width prints as nines unless '@' is given. '**' prints '*'.
// Its '%' conversions pass through to the standard formatter, restricted to
// flags, width, precision, length modifiers and the conversions
// a A e E f F g G (double), c d i o u x X (int; 64-bit with l, ll, L, j, z,
// t or q), s p (pointer). Anything else (%n, '*' widths, positions) prints
// nothing and takes no argument.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "consts.h"

typedef struct {
    char *buffer; // null until written; else always terminated
    size_t sz_buffer;
} SFMT_buffer;

typedef struct {
    void *(*get_ptr)(void *pd);
    double (*get_dbl)(void *pd);
    int (*get_int)(void *pd);
    int64_t (*get_ll)(void *pd);
} SFMT_altprintf_cbs;

typedef struct {
    void *(*get_ptr)(void *pd);
    double (*get_dbl)(void *pd);
    int (*get_int)(void *pd);
    int64_t (*get_ll)(void *pd);
    void *pd;
} SFMT_valtprintf_param;

void SFMT_init_buffer(SFMT_buffer *bf);
void SFMT_destroy_buffer(SFMT_buffer *bf);
// The text, or "" when there is none.
const char *SFMT_get_buffer(const SFMT_buffer *bf);
// At least idx + 1 bytes; FALSE (buffer left without text) when that size
// cannot be had.
BOOL SFMT_make_accessable(SFMT_buffer *bf, size_t idx);

// Sources may lie inside dest.
void SFMT_copy(SFMT_buffer *dest, const SFMT_buffer *src);
void SFMT_copystr(SFMT_buffer *dest, const char *src);
void SFMT_copystrn(SFMT_buffer *dest, const char *src, size_t n);
void SFMT_append(SFMT_buffer *dest, const SFMT_buffer *src);
void SFMT_appendstr(SFMT_buffer *dest, const char *src);
void SFMT_appendstrn(SFMT_buffer *dest, const char *src, size_t n);

// Standard printing. The arguments must not point into bf.
void SFMT_printf(SFMT_buffer *bf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void SMFT_vprintf(SFMT_buffer *bf, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
void SFMT_printfcat(SFMT_buffer *bf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void SFMT_vprintfcat(SFMT_buffer *bf, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));

// Extended printing. The arguments must not point into bf.
void SFMT_altprintf(SFMT_buffer *bf, const char *fmt, ...);
void SFMT_valtprintf(SFMT_buffer *bf, const char *fmt, va_list ap);
void SFMT_altprintfcat(SFMT_buffer *bf, const char *fmt, ...);
void SFMT_valtprintfcat(SFMT_buffer *bf, const char *fmt, va_list ap);
void SFMT_cbaltprintf(SFMT_buffer *bf, const char *fmt, const SFMT_altprintf_cbs *cbs, void *param);
// The engine: writes from idx (at most the current text length) on.
void SFMT_valtprintf_idx(SFMT_buffer *bf, const char *fmt, SFMT_valtprintf_param *param, size_t idx);
