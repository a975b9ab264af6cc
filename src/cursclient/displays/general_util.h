// Small pieces the station and general displays share.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "cursdialog.h"
#include "display.h"
#include "frame.h"

// "hh:mm:ss" of a time in UTC.
inline void GENERAL_hms(FTIME t, char *out, size_t sz)
{
    time_t s = (time_t)t;
    struct tm tm;
    if (gmtime_r(&s, &tm) == NULL)
        snprintf(out, sz, "--:--:--");
    else
        snprintf(out, sz, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Outside text drawn as it is, at most n characters, each one cell
// (CURSDIALOG_shown), and stopping at the inner edge, so that no text can
// leave its row or cover the border.
inline void GENERAL_put_text(WINDOW *w, int y, int x, const char *text, size_t n = SIZE_MAX)
{
    int room = getmaxx(w) - 1 - x;
    for (size_t i = 0; i < n && (long)i < room && text[i]; i++)
        mvwaddch(w, y, x + (int)i, CURSDIALOG_shown((unsigned char)text[i]));
}

// The same, centred on row y; a text wider than the inside starts at
// column 1.
inline void GENERAL_center_text(WINDOW *w, int y, const char *text)
{
    int x = getmaxx(w) / 2 - (int)strlen(text) / 2;
    GENERAL_put_text(w, y, x < 1 ? 1 : x, text);
}

// Blank window, border by focus, title centred on the top border.
inline void GENERAL_frame(WINS_window *win, const char *title)
{
    int normal = FRAME_attr_normal();
    int border = win->focused && !CURSDIALOG_active() ? FRAME_attr_focused() : normal;
    wattrset(win->win, normal);
    WINS_blank_window(win);
    WINS_window_border(win, border);
    wattrset(win->win, border);
    GENERAL_center_text(win->win, 0, title);
    wattrset(win->win, normal);
}

// The same rule for a text that goes through a format: in place.
inline void GENERAL_printable(char *text)
{
    for (char *c = text; *c; c++)
        *c = (char)CURSDIALOG_shown((unsigned char)*c);
}

inline bool GENERAL_is_enter(int key)
{
    return key == 10 || key == 13 || key == KEY_ENTER;
}
