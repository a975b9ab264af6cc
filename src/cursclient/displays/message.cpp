// Messaging: short texts between all the consoles on the bus.
#include <cstring>

#include "displays.h"
#include "general_util.h"
#include "net_ds/message.h"
#include "netpack.h"
#include "util.h"

namespace {

// Keeps a twelve-row log of texts received from the bus and a one-line editor for sending new
// ones. An incoming message is wrapped into display_buffer by add_message, which scrolls when the
// rows run out, and the update draws those rows with the entry text below. Enter broadcasts the
// entry and clears it, without adding it to the log itself. A log row has the time in columns 0 to
// 7, a blank, then 49 characters of text in columns 9 to 57.
constexpr int k_rows = 12, k_cols = 58, k_text_col = 9, k_last_col = 57;

struct MESSAGE_prv_data {
    WINS_window *win;
    MAINMENU_entry *mme;
    SFMT_buffer sbfr;
    // A row is free when its first byte is NUL. Used rows are filled with spaces and have no
    // terminator, so don't treat them as C strings.
    char display_buffer[k_rows][k_cols];
    char entry_buffer[2048];
};

using Prv = MESSAGE_prv_data;

BOOL MESSAGE_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *, void *)
{
    Prv *pd = (Prv *)prv;
    SFMT_init_buffer(&pd->sbfr);
    // The frame takes two rows and two columns, leaving 58 columns for the log's 12 rows and the
    // entry line.
    pd->win = WINS_create("MESSAGING", 60, 15);
    if (pd->win != NULL)
        pd->mme = MAINMENU_addentry(1, "Messaging", MAINMENU_default_focus_window, pd->win);
    // The menu entry is not read when the window failed, since it was then not assigned here.
    // Whatever was made is undone before FALSE is returned.
    if (pd->win == NULL || pd->mme == NULL) {
        if (pd->win)
            WINS_delete(pd->win);
        SFMT_destroy_buffer(&pd->sbfr);
        return FALSE;
    }
    return TRUE;
}

void MESSAGE_cleanup(void *prv)
{
    Prv *pd = (Prv *)prv;
    SFMT_destroy_buffer(&pd->sbfr);
    if (pd->mme)
        MAINMENU_deleteentry(pd->mme);
    if (pd->win)
        WINS_delete(pd->win);
}

void scroll_up(Prv *pd)
{
    memmove(pd->display_buffer[0], pd->display_buffer[1], sizeof pd->display_buffer[0] * (k_rows - 1));
    memset(pd->display_buffer[k_rows - 1], 0, sizeof pd->display_buffer[0]);
}

// Takes the first free row, or scrolls for one, and continues long text on further rows: 100
// characters need three rows, of 49, 49 and 2.
void add_message(Prv *pd, const NETDS_MESSAGE_OneMessage *m)
{
    int row = 0;
    while (row < k_rows && pd->display_buffer[row][0] != '\0')
        row++;
    if (row == k_rows) {
        scroll_up(pd);
        row = k_rows - 1;
    }
    char *r = pd->display_buffer[row];
    memset(r, ' ', k_cols);
    char t[16];
    GENERAL_hms(m->time_sent, t, sizeof t);
    memcpy(r, t, 8);
    int col = k_text_col;
    // The length is bounded by the field, so contents that fill it without a terminator are still
    // read correctly.
    size_t n = strnlen(m->contents, sizeof m->contents);
    for (size_t i = 0; i < n; i++) {
        if (col > k_last_col) {
            if (++row == k_rows) {
                scroll_up(pd);
                row = k_rows - 1;
            }
            r = pd->display_buffer[row];
            // The spaces also mark a continuation row as used, because its first byte is no longer
            // NUL.
            memset(r, ' ', k_cols);
            col = k_text_col;
        }
        r[col++] = m->contents[i];
    }
}

void MESSAGE_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    Prv *pd = (Prv *)prv;
    const VAKMSG_proc_msg *pm = mp->pm;
    if (!pm || !pm->msg || pm->msg->msg != MSG_MESSAGING_MESSAGE || !pm->pds)
        return;
    add_message(pd, (const NETDS_MESSAGE_OneMessage *)pm->pds);
    WINS_focus_window(pd->win);
}

void MESSAGE_update(void *prv, DISPLAY_common_params *, void *)
{
    Prv *pd = (Prv *)prv;
    if (!pd->win->visible)
        return;
    GENERAL_frame(pd->win, "Messaging");
    WINDOW *w = pd->win->win;
    for (int y = 0; y < k_rows; y++) {
        const char *r = pd->display_buffer[y];
        if (r[0] == '\0')
            continue;
        for (int x = 0; x < k_cols; x++) {
            // isprint is defined for unsigned char values, so a byte above 127 must not reach it
            // as a negative number.
            unsigned char c = (unsigned char)r[x];
            mvwaddch(w, 1 + y, 1 + x, (isprint(c) && !isspace(c)) ? c : ' ');
        }
    }
    wattrset(w, A_BOLD | (int)COLOR_PAIR(CP_WHITE_BLUE));
    size_t len = strlen(pd->entry_buffer);
    // Shows the tail of a long entry: with 60 characters the line starts at offset 2 and holds the
    // last 58.
    const char *t = len <= 57 ? pd->entry_buffer : pd->entry_buffer + len - 58;
    GENERAL_put_text(w, 13, 1, t, 58);
    wattrset(w, FRAME_attr_normal());
}

BOOL MESSAGE_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    Prv *pd = (Prv *)prv;
    int key = kp->key;
    if (!pd->win->focused)
        return FALSE;
    // Window keys are handled before text entry, so a key taken here doesn't end up in the
    // message.
    if (WINS_default_keyhandler(pd->win, key))
        return TRUE;
    size_t len = strlen(pd->entry_buffer);
    if (GENERAL_is_enter(key)) {
        if (len > 0) {
            static NETDS_MESSAGE_OneMessage m;
            // The message is static and keeps its last contents; clearing it stops an earlier,
            // longer text from being sent behind the new one.
            memset(&m, 0, sizeof m);
            m.time_sent = cps->curtime;
            UTIL_strncpynt(m.contents, pd->entry_buffer, sizeof m.contents);
            VAKMSG_queue_message(&g_lnk.msg_lnk, MSG_MESSAGING_MESSAGE, MSGFLAG_BROADCAST, NULL, &m, sizeof m,
                                 NETPACK_find_msg_by_type(MSG_MESSAGING_MESSAGE)->ds_tie);
            pd->entry_buffer[0] = '\0';
        }
        return TRUE;
    }
    if ((key == KEY_BACKSPACE || key == KEY_DC) && len > 0) {
        pd->entry_buffer[len - 1] = '\0';
        return TRUE;
    }
    if (key >= 1 && key <= 254) {
        // A full buffer of 2047 characters drops the key but still reports it as handled.
        if (len < sizeof pd->entry_buffer - 1) {
            pd->entry_buffer[len] = (char)key;
            pd->entry_buffer[len + 1] = '\0';
        }
        return TRUE;
    }
    return FALSE;
}

} // namespace

const DISPLAY_DECL DDCL_PERSISTENT_MESSAGE = {sizeof(MESSAGE_prv_data), MESSAGE_init, MESSAGE_cleanup,
                                              MESSAGE_update, MESSAGE_msg_proc, MESSAGE_keypress, NULL};
