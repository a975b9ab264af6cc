// Checks shared by the fuzz targets, besides what the sanitizers catch:
// what a parser would put into a record or a message is finite or the
// missing value, and every text it produces ends inside its buffer.
#ifndef VAK_FUZZ_CHECK_H
#define VAK_FUZZ_CHECK_H

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "consts.h"

inline void FUZZ_value(double v, const char *what)
{
    if (v != MVC && !std::isfinite(v)) {
        fprintf(stderr, "fuzz check: %s is %g, neither finite nor missing\n", what, v);
        abort();
    }
}

inline void FUZZ_values(const double *v, size_t n, const char *what)
{
    for (size_t i = 0; i < n; i++)
        FUZZ_value(v[i], what);
}

inline void FUZZ_text(const char *s, size_t capacity, const char *what)
{
    if (memchr(s, '\0', capacity) == NULL) {
        fprintf(stderr, "fuzz check: %s does not end within its %zu bytes\n", what, capacity);
        abort();
    }
}

#endif
