// The input of a fuzz target as terminated text: whole, or cut into lines
// at each '\n' (the parsers take one line at a time, and a sequence of
// lines reaches the state a single one cannot).
#ifndef VAK_FUZZ_INPUT_H
#define VAK_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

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

#endif
