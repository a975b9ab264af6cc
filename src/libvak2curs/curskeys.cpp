/*
 * Empties curses' queue of pending keys without waiting, handing each code to raw as read and its
 * translated form to key. An ESC and the code right behind it reach key as one Alt code.
 */
#include <curses.h>

#include "cursdialog_int.h"

int CURSKEYS_translate(int key, int pending)
{
    if (key == 27 && pending >= 0)
        return CURSKEYS_ALT + pending;
    if (key == KEY_BTAB)
        return CURSKEYS_SHIFT_TAB;
    return key;
}

BOOL CURSKEYS_handle_keys(CURSKEYS_callback raw, CURSKEYS_callback key)
{
    if (!stdscr)
        return FALSE;
    // Never wait, whatever the caller left the screen in.
    nodelay(stdscr, TRUE);
    BOOL any = FALSE;
    for (int c = getch(); c != ERR; c = getch()) {
        any = TRUE;
        if (raw)
            raw(c);
        int pending = -1;
        if (c == 27) {
            // An ESC with nothing behind it stays a plain 27.
            pending = getch();
            if (pending == ERR)
                pending = -1;
            else if (raw)
                raw(pending);
        }
        if (key)
            key(CURSKEYS_translate(c, pending));
    }
    return any;
}
