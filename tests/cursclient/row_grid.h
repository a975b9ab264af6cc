// The display engine's rows and marks laid out on a grid of the window's
// size, for the row tests of the displays on it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "displays/cpc.h"

namespace rowgrid {

// One text the engine emitted. col is the column actually used, after any centring.
struct Mark {
    int row, col;
    std::string text;
    CPC_look look;
};

struct Screen {
    std::vector<std::string> lines;
    std::vector<Mark> marks;
};

inline void emit(void *param, int row, int col, const char *text, CPC_look look)
{
    // param is the Screen that render() passed in. A negative col asks for centring: in a window
    // 28 wide, "NO COMMS" starts at 14 - 4 = 10.
    Screen *s = (Screen *)param;
    std::string t = text;
    int width = (int)s->lines[0].size();
    if (col < 0)
        col = std::max(0, width / 2 - (int)t.size() / 2);
    s->marks.push_back({row, col, t, look});
    // at() throws on a row outside the window instead of writing past the lines.
    std::string &l = s->lines.at(row);
    ASSERT_LE(col + t.size(), l.size()) << "row " << row << " runs past the window: '" << t << "'";
    l.replace(col, t.size(), t);
}

template <typename P> Screen render(const CPC_kind &k, const P &prv)
{
    Screen s;
    s.lines.assign(k.rows, std::string(k.cols, ' '));
    SFMT_buffer bf;
    SFMT_init_buffer(&bf);
    CPC_render(&k, &prv, &bf, emit, &s);
    SFMT_destroy_buffer(&bf);
    // Trailing blanks go, so expected lines need no padding. On a blank line the search gives
    // npos, and npos + 1 is 0, which empties it.
    for (auto &l : s.lines)
        l.erase(l.find_last_not_of(' ') + 1);
    return s;
}

template <typename P> P fresh(const CPC_kind &k)
{
    P p;
    // The filler makes a field that initial() forgets show up as rubbish instead of passing as
    // zero.
    memset(&p, 0x5a, sizeof p);
    k.initial(&p);
    return p;
}

// Needs the whole text to match and returns the first such mark. The pointer is into s, so s must
// outlive it.
inline const Mark *mark(const Screen &s, const std::string &text)
{
    for (auto &m : s.marks)
        if (m.text == text)
            return &m;
    return nullptr;
}

} // namespace rowgrid
