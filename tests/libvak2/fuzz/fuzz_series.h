// What the data log fuzz targets check of a series' files once it closed:
// every file is named for the series, holds whole lines, and each line is
// a header ('!') or a record ("X,"): a text from outside never breaks or
// forges a line. The count of record lines is returned.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../log_fixture.h"

inline void FUZZ_series_fail(const char *what, const std::string &detail = "")
{
    fprintf(stderr, "fuzz check: %s %s\n", what, detail.c_str());
    abort();
}

inline size_t FUZZ_series_records(const std::string &dir, const char *base)
{
    size_t n = 0;
    for (const std::string &name : logtest::list_dir(dir)) {
        if (name.rfind(base, 0) != 0)
            FUZZ_series_fail("a file outside the series:", name);
        std::string text = logtest::slurp(dir + "/" + name);
        if (!text.empty() && text.back() != '\n')
            FUZZ_series_fail("a file ends inside a line:", name);
        for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
            if (text.compare(at, 2, "X,") == 0)
                n++;
            else if (text[at] != '!')
                FUZZ_series_fail("a line neither header nor record in", name);
        }
    }
    return n;
}
