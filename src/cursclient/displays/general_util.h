// Small pieces the station and general displays share.
#pragma once

#include <cctype>
#include <cstring>
#include <ctime>

#include "cursdialog.h"
#include "display.h"
#include "frame.h"

// Blank window, border by focus, title centred on the top border.
inline void GENERAL_frame(WINS_window *win, const char *title)
{
    int normal = FRAME_attr_normal();
    int border = win->focused && !CURSDIALOG_active() ? FRAME_attr_focused() : normal;
    wattrset(win->win, normal);
    WINS_blank_window(win);
    WINS_window_border(win, border);
    wattrset(win->win, border);
    WINS_center_string(win, title, 0);
    wattrset(win->win, normal);
}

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

// Outside text drawn as it is: a control character becomes a blank, so
// that no text can move the cursor out of its row.
inline void GENERAL_put_text(WINDOW *w, int y, int x, const char *text, size_t n)
{
    for (size_t i = 0; i < n && text[i]; i++) {
        unsigned char c = (unsigned char)text[i];
        mvwaddch(w, y, x + (int)i, (c < 32 || c == 127) ? ' ' : c);
    }
}

// The same rule for a text that goes through a format: in place.
inline void GENERAL_printable(char *text)
{
    for (char *c = text; *c; c++)
        if ((unsigned char)*c < 32 || *c == 127)
            *c = ' ';
}

inline bool GENERAL_is_enter(int key)
{
    return key == 10 || key == 13 || key == KEY_ENTER;
}
