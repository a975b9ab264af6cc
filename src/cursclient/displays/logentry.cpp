// The online log entry: a line the operator writes into the station's
// monitor log.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "displays.h"
#include "general_util.h"
#include "net_ds/log.h"
#include "netpack.h"
#include "util.h"

namespace {

struct LOGENTRY_prv_data {
    WINS_window *win;
    MAINMENU_entry *mme;
    char *buffer;
    size_t sz_buffer;
};

using Prv = LOGENTRY_prv_data;

constexpr int k_width = 58, k_rows = 4;

void open_entry(void *p)
{
    Prv *pd = (Prv *)p;
    if (!pd->win->visible) {
        if (pd->buffer)
            pd->buffer[0] = '\0';
        WINS_center(pd->win);
    }
    WINS_focus_window(pd->win);
}

BOOL LOGENTRY_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *, void *)
{
    Prv *pd = (Prv *)prv;
    pd->win = WINS_create(NULL, 60, 7);
    if (pd->win == NULL)
        return FALSE;
    pd->mme = MAINMENU_addentry(0, "Online log entry", open_entry, pd);
    if (pd->mme == NULL) {
        WINS_delete(pd->win);
        pd->win = NULL;
        return FALSE;
    }
    return TRUE;
}

void LOGENTRY_cleanup(void *prv)
{
    Prv *pd = (Prv *)prv;
    if (pd->mme)
        MAINMENU_deleteentry(pd->mme);
    if (pd->win)
        WINS_delete(pd->win);
    free(pd->buffer);
}

size_t text_len(const Prv *pd)
{
    return pd->buffer ? strlen(pd->buffer) : 0;
}

void make_entry(Prv *pd, FTIME now)
{
    const char *t = pd->buffer ? pd->buffer : "";
    bool blank = true;
    for (const char *c = t; *c; c++)
        if (!isspace((unsigned char)*c))
            blank = false;
    if (blank)
        return;
    static NET_LOG_MonitorMessage m;
    memset(&m, 0, sizeof m);
    m.flags = 2;
    m.msgtime = floor(now);
    snprintf(m.msg, sizeof m.msg, "USER: %s", t);
    VAKMSG_queue_message(&g_lnk.msg_lnk, MSG_LOG_MONITOR, MSGFLAG_BROADCAST, NULL, &m, sizeof m,
                         NETPACK_find_msg_by_type(MSG_LOG_MONITOR)->ds_tie);
    pd->buffer[0] = '\0';
}

bool append(Prv *pd, char c)
{
    size_t len = text_len(pd);
    if (pd->buffer == NULL) {
        pd->sz_buffer = 32;
        pd->buffer = (char *)malloc(pd->sz_buffer);
        if (pd->buffer == NULL) {
            VAK_ASSERT_FAILED_ERRNO("(pd->buffer=(char *)malloc(pd->sz_buffer)) != NULL");
            return false;
        }
        pd->buffer[0] = '\0';
    } else if (len + 2 > pd->sz_buffer) {
        size_t sz = pd->sz_buffer;
        while (sz < len + 2)
            sz *= 2;
        char *grown = (char *)realloc(pd->buffer, sz);
        if (grown == NULL) {
            VAK_ASSERT_FAILED_ERRNO("(pd->buffer=(char *)realloc(pd->buffer, pd->sz_buffer)) != NULL");
            return false;
        }
        pd->buffer = grown;
        pd->sz_buffer = sz;
    }
    pd->buffer[len] = c;
    pd->buffer[len + 1] = '\0';
    return true;
}

BOOL LOGENTRY_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    Prv *pd = (Prv *)prv;
    int key = kp->key;
    if (key == KEY_F(12)) {
        open_entry(pd);
        return FALSE;
    }
    if (!pd->win->focused)
        return FALSE;
    if (WINS_default_keyhandler(pd->win, key))
        return TRUE;
    if (GENERAL_is_enter(key)) {
        make_entry(pd, cps->curtime);
        WINS_hide_window(pd->win);
        return TRUE;
    }
    if (key == KEY_BACKSPACE || key == KEY_DC) {
        size_t len = text_len(pd);
        if (len > 0)
            pd->buffer[len - 1] = '\0';
        return TRUE;
    }
    if (key >= 1 && key <= 254)
        return append(pd, (char)key);
    return FALSE;
}

void LOGENTRY_update(void *prv, DISPLAY_common_params *, void *)
{
    Prv *pd = (Prv *)prv;
    if (!pd->win->visible)
        return;
    GENERAL_frame(pd->win, "Online Log Entry");
    WINDOW *w = pd->win->win;
    wattrset(w, A_REVERSE | (int)COLOR_PAIR(CP_WHITE_BLUE));
    mvwprintw(w, 5, 1, "%*s", k_width, "");
    const char *bar = "Press ENTER to make entry, ESC/CTRL-W to abort";
    mvwaddstr(w, 5, 1 + (k_width - (int)strlen(bar)) / 2, bar);
    wattrset(w, (int)COLOR_PAIR(CP_WHITE_BLUE));
    size_t len = text_len(pd);
    const size_t room = (size_t)k_width * k_rows;
    const char *t = pd->buffer ? pd->buffer : "";
    if (len >= room)
        t += len - room;
    for (size_t i = 0; t[i]; i++) {
        unsigned char c = (unsigned char)t[i];
        mvwaddch(w, 1 + (int)(i / k_width), 1 + (int)(i % k_width), c < 32 || c == 127 ? ' ' : c);
    }
    wattrset(w, FRAME_attr_normal());
}

} // namespace

const DISPLAY_DECL DDCL_PERSISTENT_LOGENTRY = {sizeof(LOGENTRY_prv_data), LOGENTRY_init, LOGENTRY_cleanup,
                                               LOGENTRY_update, NULL, LOGENTRY_keypress, NULL};
