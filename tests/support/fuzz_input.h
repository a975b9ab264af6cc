// The input of a fuzz target as terminated text: whole, or cut into lines
// at each '\n' (the parsers take one line at a time, and a sequence of
// lines reaches the state a single one cannot).
#ifndef VAK_FUZZ_INPUT_H
#define VAK_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "conf.h"

inline std::string FUZZ_string(const uint8_t *data, size_t size)
{
    return std::string((const char *)data, size);
}

template <class F> void FUZZ_lines(const uint8_t *data, size_t size, F &&each)
{
    size_t start = 0;
    for (size_t i = 0; i <= size; i++) {
        if (i == size || data[i] == '\n') {
            if (i > start || i < size)
                each(std::string((const char *)data + start, i - start).c_str());
            start = i + 1;
        }
    }
}

// The line with its last two characters replaced by the checksum the
// instrument would send there, as two hexadecimal digits: a mutated field
// then passes the check and reaches the parser behind it.
inline std::string FUZZ_hex_sum_at_end(std::string line, unsigned sum)
{
    if (line.size() < 2)
        return line;
    char digits[3];
    snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
    line.replace(line.size() - 2, 2, digits);
    return line;
}

// A configuration text ahead of the lines: everything before a line "--",
// loaded as a file; *skip is where the lines begin (0 without one, and the
// tree is then empty).
inline CONF_node *FUZZ_conf_part(const uint8_t *data, size_t size, size_t *skip)
{
    const uint8_t *sep = (const uint8_t *)memmem(data, size, "\n--\n", 4);
    CONF_node *root = CONF_alloc();
    *skip = sep ? (size_t)(sep - data) + 4 : 0;
    FILE *f = sep && sep > data ? fmemopen((void *)data, (size_t)(sep - data), "r") : NULL;
    if (f != NULL) {
        CONF_load(root, f);
        fclose(f);
    }
    return root;
}

#endif
