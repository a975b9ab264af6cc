// The root menu: one entry per display that registers itself and the
// console's own actions, shown as a dialog on Enter or ESC; an entry with a
// hot-key character also opens with ALT (or meta) and that character. The
// shared "Hide window" button of every display menu lives here too.
#pragma once

#include "consts.h"
#include "cursdialog.h"

typedef void (*MAINMENU_selected_callback)(void *user_ptr);

typedef struct {
    char sc_char; // 0: none, listed first; 255: none, listed last
    char name[64];
    void *user_ptr;
    MAINMENU_selected_callback cb;
    DWORD uid;
} MAINMENU_entry;

extern double g_errordisp_show_time;
extern BOOL g_conf_enable_color;

BOOL MAINMENU_init(void);
void MAINMENU_cleanup(void);
void MAINMENU_update(void);
MAINMENU_entry *MAINMENU_addentry(char sc_char, const char *name, MAINMENU_selected_callback cb, void *user_ptr);
void MAINMENU_deleteentry(MAINMENU_entry *mme);
void MAINMENU_default_focus_window(void *p);
BOOL MAINMENU_keypress(int key);
void MAINMENU_save_config(void);

// What "Save configuration" calls; the console sets it.
void MAINMENU_set_save_hook(BOOL (*save)(void));

// The entries in menu order (for the tests and the menu dialog).
int MAINMENU_count(void);
const MAINMENU_entry *MAINMENU_at(int i);

// Layout of n entries of width colw on a screen of lines by cols: rows per
// column, the number of columns the entries fill and the width a label is
// cut to, so that the whole menu stays on the screen.
void MAINMENU_layout(int n, int colw, int lines, int cols, int *rows, int *columns, int *width);
// The hot-key character a key asks for, or -1 when it is no ALT or meta key.
int MAINMENU_hotkey_of(int key);

// Button callback; its data is a WINS_UID: hides that window if it exists.
void DIALOG_DEFAULT_button_hide_window_close(CURSDIALOG_type *dlg, void *dlg_data, CURSDIALOG_widget *w,
                                             void *w_data, CURSDIALOG_button_action *act);
