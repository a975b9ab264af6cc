// The help window: the console's general keys, paged with PGUP/PGDN.
#include "displays.h"
#include "general_util.h"

namespace {

// "^" switches highlighting, "!" centres the rest of its line.
const char g_help_message[] = "^!Use PGUP/PGDN to scroll\n"
                              "^!General keystrokes\n"
                              "\n"
                              "^CTRL-W^        Close the focused window\n"
                              "^CTRL-M^,       Show the root menu\n"
                              "^ESC^, or\n"
                              "^ENTER^\n"
                              "^ALT-X^         Select root menu entry X,\n"
                              "                outside of root menu\n"
                              "^F12^           Display the online log entry window\n"
                              "^CTRL-E^        Show/hide the error window\n"
                              "^CTRL-C^        Quit\n"
                              "^M^             Show the menu for the focused window\n"
                              "^TAB^           Cycles window focus\n"
                              "\n";

// The text is never changed, only the part of it on show. HELP_keypress moves start_line and
// HELP_update draws the page that begins there and refreshes line_count, which the next PGDN uses
// as its limit.
struct HELP_prv_data {
    WINS_window *win;
    int start_line;
    int line_count;
    const char *use_msg;
};

using Prv = HELP_prv_data;

// Text rows per page: the window is 12 rows high and the frame takes the first and the last.
constexpr int k_rows = 10;

BOOL HELP_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *, void *)
{
    Prv *pd = (Prv *)prv;
    pd->use_msg = g_help_message;
    pd->start_line = 0;
    pd->line_count = 1;
    // Starts from 1 because the text after the last newline counts as a line too. The 15 newlines
    // of this text give 16.
    for (const char *c = pd->use_msg; *c; c++)
        if (*c == '\n')
            pd->line_count++;
    pd->win = WINS_create(NULL, 60, 12);
    return pd->win != NULL;
}

void HELP_cleanup(void *prv)
{
    Prv *pd = (Prv *)prv;
    if (pd->win)
        WINS_delete(pd->win);
}

void HELP_update(void *prv, DISPLAY_common_params *, void *)
{
    Prv *pd = (Prv *)prv;
    if (!pd->win->visible)
        return;
    GENERAL_frame(pd->win, "Help");
    WINDOW *w = pd->win->win;
    int plain = (int)COLOR_PAIR(CP_WHITE_BLUE), high = A_BOLD | (int)COLOR_PAIR(CP_YELLOW_BLUE);
    bool hl = false;
    wattrset(w, plain);
    int line = 1, col = 1;
    auto visible = [&](int l) { return l - pd->start_line >= 1 && l - pd->start_line <= k_rows; };
    for (const char *c = pd->use_msg; *c; c++) {
        if (*c == '\n') {
            line++;
            col = 1;
        } else if (*c == '^') {
            // Switched on hidden lines as well, since the state carries over from line to line and
            // the first visible one depends on what went before.
            hl = !hl;
            wattrset(w, hl ? high : plain);
        } else if (*c == '!') {
            const char *end = strchr(c + 1, '\n');
            size_t n = end ? (size_t)(end - c - 1) : strlen(c + 1);
            if (visible(line)) {
                // A title of 23 characters starts at column 18. One too long to centre starts at
                // column 1, clear of the border.
                int x = (60 - (int)n) / 2;
                mvwaddnstr(w, line - pd->start_line, x < 1 ? 1 : x, c + 1, (int)n);
            }
            // Skips to the last character of the title, drawn or not, so that the loop's own step
            // reaches the newline and the line count stays right. Markers inside a centred title
            // are not interpreted.
            c += n;
        } else {
            // Columns 1 to 58 lie inside the frame of the 60-column window; the next character
            // wraps to a new line.
            if (col > 58) {
                line++;
                col = 1;
                if (line > pd->start_line + k_rows)
                    break;
            }
            if (visible(line))
                mvwaddch(w, line - pd->start_line, col, (unsigned char)*c);
            col++;
        }
    }
    pd->line_count = line;
    wattrset(w, FRAME_attr_normal());
}

BOOL HELP_keypress(void *prv, DISPLAY_common_params *, DISPLAY_keypress *kp, void *)
{
    Prv *pd = (Prv *)prv;
    int key = kp->key;
    // Handled before the focus test, so the key can bring up the window while it is hidden or
    // another one has the focus.
    if (key == 8 || key == KEY_F(1)) {
        if (!pd->win->visible) {
            WINS_focus_window(pd->win);
            WINS_center(pd->win);
        } else {
            WINS_hide_window(pd->win);
        }
    }
    if (!pd->win->focused)
        return FALSE;
    if (WINS_default_keyhandler(pd->win, key))
        return TRUE;
    if (key == KEY_NPAGE) {
        // The last page starts here. With 16 lines that is 6, so PGDN steps 0, 3, 6 and then
        // stays. A text shorter than a page gives a negative limit, which the second test brings
        // back to 0.
        int last = pd->line_count - k_rows;
        pd->start_line += 3;
        if (pd->start_line > last)
            pd->start_line = last;
        if (pd->start_line < 0)
            pd->start_line = 0;
        return TRUE;
    }
    if (key == KEY_PPAGE) {
        pd->start_line -= 3;
        if (pd->start_line < 0)
            pd->start_line = 0;
        return TRUE;
    }
    return FALSE;
}

} // namespace

const DISPLAY_DECL DDCL_PERSISTENT_HELP = {sizeof(HELP_prv_data), HELP_init, HELP_cleanup, HELP_update, NULL,
                                           HELP_keypress, NULL};
