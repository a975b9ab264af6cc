/*
 * Builds a menu dialog with one button line for each fixed-size value of an array, and writes the
 * picked value's bytes over the caller's target. MENUVALUE_create gives each button its value's
 * bytes; chosen copies them out, asks for the dialog to close and calls the caller's callback
 * last, so that it finds the new value in place. The target must stay valid as long as the dialog
 * can be used.
 */
#include <curses.h>

#include <cstring>
#include <vector>

#include "cursdialog_int.h"
#include "diag.h"

namespace {

typedef struct {
    void *target;
    size_t sz_value;
    MENUVALUE_changed_cb changed;
    void *data;
} MENUVALUE_state;

// The button's data is its value's bytes.
void chosen(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    auto *st = (MENUVALUE_state *)dlg_data;
    memcpy(st->target, w_data, st->sz_value);
    act->close_dialog = TRUE;
    if (st->changed)
        st->changed(st->data);
}

} // namespace

CURSDIALOG_type *MENUVALUE_create(const void *values, const char *const *names, void *target,
                                  size_t sz_value, int count, MENUVALUE_changed_cb changed, void *data,
                                  const char *title)
{
    if (!VAK_CHECK_NOERR(values && names && target && sz_value > 0 && count > 0))
        return NULL;
    int attr = A_NORMAL, focused_attr = A_REVERSE;
    CURSDIALOG_top_attrs(&attr, &focused_attr);
    MENUVALUE_state st = {target, sz_value, changed, data};
    CURSDIALOG_type *d = CURSDIALOG_create(attr, focused_attr, title, 0, &st, sizeof st, NULL, NULL);
    if (!d)
        return NULL;
    // The button data must not alias the target, which the choice overwrites.
    std::vector<unsigned char> current((const unsigned char *)target, (const unsigned char *)target + sz_value);
    for (int i = 0; i < count; i++) {
        // With sz_value 4, the third value (i = 2) starts at byte 8 and gets row 3.
        const void *v = (const unsigned char *)values + (size_t)i * sz_value;
        CURSDIALOG_widget *w = CURSDIALOG_add_button(d, 1, i + 1, 0, CURSDIALOG_BUTTON_LINE, 0,
                                                     names[i] ? names[i] : "", chosen, v, sz_value, NULL);
        if (!w) {
            CURSDIALOG_close(d);
            return NULL;
        }
        // Bytes are compared, padding included; among equal values the last one asks for the focus
        // last.
        if (memcmp(v, current.data(), sz_value) == 0)
            CURSDIALOG_force_widget_focus(d, w);
    }
    return d;
}
