// Modal curses dialogs (buttons, entries, labels), value menus and key
// reading, on ncurses and its panel library. Every dialog is a panel above
// all other windows; the newest is on top and takes every key while open.
#pragma once

#include <cstddef>

#include "consts.h"

typedef struct CURSDIALOG_type_s CURSDIALOG_type;
typedef struct CURSDIALOG_widget_s CURSDIALOG_widget;

typedef struct {
    BOOL close_dialog;
} CURSDIALOG_button_action;

typedef struct {
    BOOL close_dialog;
    BOOL revert_value; // the text from before the edit comes back
} CURSDIALOG_entry_action;

// Runs once however the dialog goes; the cleanup callback follows it, then
// the copy of the user data is freed.
typedef void (*CURSDIALOG_closed_cb)(CURSDIALOG_type *dlg, void *dlg_data);
typedef void (*CURSDIALOG_cleanup_cb)(void *data);
typedef void (*CURSDIALOG_button_cb)(CURSDIALOG_type *dlg, void *dlg_data, CURSDIALOG_widget *w,
                                     void *w_data, CURSDIALOG_button_action *act);
// text is a writable copy of CURSDIALOG_VERIFY_TEXT_SIZE bytes or more; what
// the verifier leaves there (cut to the entry's maximum length) is kept.
typedef void (*CURSDIALOG_entry_verify_cb)(CURSDIALOG_type *dlg, void *dlg_data, CURSDIALOG_widget *w,
                                           void *param, char *text, CURSDIALOG_entry_action *act);

enum { CURSDIALOG_VERIFY_TEXT_SIZE = 256 };

// Button flags: 1 OK and Cancel side by side, 2 a form or menu line, 3 a
// closing line, 8 a root-menu entry. Entry flags: 0 or 2; 16 masked.
enum {
    CURSDIALOG_BUTTON_SIDE = 1,
    CURSDIALOG_BUTTON_LINE = 2,
    CURSDIALOG_BUTTON_CLOSING = 3,
    CURSDIALOG_BUTTON_MENU = 8,
    CURSDIALOG_ENTRY_MASKED = 16,
};

// A character of outside text as it is drawn: one cell. Control
// characters would move the cursor and bytes above 126 are spelt out in
// several cells by curses; both become a blank. The dialogs draw every text
// through it, and the console's displays their outside text.
inline unsigned char CURSDIALOG_shown(unsigned char c)
{
    return c < 32 || c > 126 ? ' ' : c;
}

BOOL CURSDIALOG_init(void);
void CURSDIALOG_cleanup(void);
// Raises and draws the open dialogs; call once a pass before the panels
// are refreshed.
void CURSDIALOG_update(void);
BOOL CURSDIALOG_keypress(int key);
BOOL CURSDIALOG_active(void);
// True while an entry that never shows its text is being edited.
BOOL CURSDIALOG_masked_input_active(void);

// A width of 0, or one too narrow for the title and the widgets, fits them.
// User data of size 0 is handed on as the pointer itself.
CURSDIALOG_type *CURSDIALOG_create(int attr, int focused_attr, const char *title, int width,
                                   const void *user_data, size_t sz_user_data,
                                   CURSDIALOG_closed_cb closed, CURSDIALOG_cleanup_cb cleanup);
// The last argument cleans up the widget's data copy; may be null.
CURSDIALOG_widget *CURSDIALOG_add_button(CURSDIALOG_type *dlg, int x, int y, int width, int flags,
                                         int hot_key, const char *label, CURSDIALOG_button_cb cb,
                                         const void *data, size_t sz_data, CURSDIALOG_cleanup_cb cleanup);
CURSDIALOG_widget *CURSDIALOG_add_entry(CURSDIALOG_type *dlg, int x, int y, int width, int flags,
                                        int hot_key, const char *label, const char *text, int max_len,
                                        CURSDIALOG_entry_verify_cb verify, const void *param,
                                        size_t sz_param, CURSDIALOG_cleanup_cb cleanup);
CURSDIALOG_widget *CURSDIALOG_add_label(CURSDIALOG_type *dlg, int x, int y, int width, int flags,
                                        const char *text);

// A null buffer gives the live text (an entry's text, else the label).
char *CURSDIALOG_getvalue(CURSDIALOG_widget *w, char *buffer, size_t size);
void CURSDIALOG_setlabel(CURSDIALOG_widget *w, const char *text);
void CURSDIALOG_force_widget_focus(CURSDIALOG_type *dlg, CURSDIALOG_widget *w);
void CURSDIALOG_force_entry_input(CURSDIALOG_type *dlg, CURSDIALOG_widget *w);
// From inside one of the dialog's callbacks the close happens when it returns.
void CURSDIALOG_close(CURSDIALOG_type *dlg);

void CURSDIALOG_DEFAULT_button_close(CURSDIALOG_type *dlg, void *dlg_data, CURSDIALOG_widget *w,
                                     void *w_data, CURSDIALOG_button_action *act);

typedef struct {
    double min;
    double max;
    char fmt[32];
    CURSDIALOG_entry_verify_cb pass_through; // gets this parameter; may be null
} CURSDIALOG_DEFAULT_entry_numeric_param;

// Takes text that reads whole as a finite number from min to max, rewrites
// it with fmt and hands it on; reverts anything else.
void CURSDIALOG_DEFAULT_entry_numeric(CURSDIALOG_type *dlg, void *dlg_data, CURSDIALOG_widget *w,
                                      void *param, char *text, CURSDIALOG_entry_action *act);
// A line entry (flags 2) checked by the numeric verifier with these limits
// and format; accepted text goes on to pass_through (may be null).
CURSDIALOG_widget *CURSDIALOG_add_numeric_entry(CURSDIALOG_type *dlg, int x, int y, int width, const char *label,
                                                const char *text, int max_len, double min, double max,
                                                const char *fmt, CURSDIALOG_entry_verify_cb pass_through);

// A menu of the names; choosing one copies its value (sz_value bytes of
// values) to target and then calls changed(data). Closing without a choice
// changes nothing. Colours follow the dialog on top, if any.
typedef void (*MENUVALUE_changed_cb)(void *data);
CURSDIALOG_type *MENUVALUE_create(const void *values, const char *const *names, void *target,
                                  size_t sz_value, int count, MENUVALUE_changed_cb changed, void *data,
                                  const char *title);

// Keys, as curses gives them, translated: ALT (ESC with a pending key c) is
// 0x10000 + c, shift-TAB 0x20001.
enum { CURSKEYS_ALT = 0x10000, CURSKEYS_SHIFT_TAB = 0x20001 };
typedef void (*CURSKEYS_callback)(int key);
// Reads every pending key without waiting: each code as read to raw (may be
// null), the translated one to key. TRUE when a key was read.
BOOL CURSKEYS_handle_keys(CURSKEYS_callback raw, CURSKEYS_callback key);
