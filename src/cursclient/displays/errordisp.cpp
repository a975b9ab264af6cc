// The recent-errors strip: the last four monitor texts meant for the
// operators, shown for the error display time, or pinned with CTRL-E.
#include <cstring>

#include "displays.h"
#include "general_util.h"
#include "mainmenu.h"
#include "net_ds/log.h"
#include "util.h"

namespace {

struct ERRORDISP_prv_data {
    WINS_window *win;
    char buffer[4][120];
    int buffer_next;
    BOOL hidden;
    FTIME hide_time;
};

using Prv = ERRORDISP_prv_data;

BOOL ERRORDISP_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *, void *)
{
    Prv *pd = (Prv *)prv;
    pd->win = WINS_create(NULL, COLS, 6);
    if (pd->win == NULL)
        return FALSE;
    pd->win->flags |= WINS_FLAG_ON_TOP | WINS_FLAG_NO_TAB;
    pd->hidden = TRUE;
    pd->hide_time = 0;
    return TRUE;
}

void ERRORDISP_cleanup(void *prv)
{
    Prv *pd = (Prv *)prv;
    if (pd->win)
        WINS_delete(pd->win);
}

// Hidden, the strip is no longer pinned: the next text times out again.
void hide(Prv *pd)
{
    pd->hidden = TRUE;
    pd->hide_time = 0;
    WINS_hide_window(pd->win);
}

void ERRORDISP_msg_proc(void *prv, DISPLAY_common_params *cps, DISPLAY_msg_params *mp, void *)
{
    Prv *pd = (Prv *)prv;
    const VAKMSG_proc_msg *pm = mp->pm;
    if (!pm || !pm->msg || pm->msg->msg != MSG_LOG_MONITOR || !pm->pds)
        return;
    const NET_LOG_MonitorMessage *m = (const NET_LOG_MonitorMessage *)pm->pds;
    if ((m->flags & 1) == 0)
        return;
    UTIL_strncpynt(pd->buffer[pd->buffer_next], m->msg, sizeof pd->buffer[0]);
    pd->buffer_next = (pd->buffer_next + 1) % 4;
    if (g_errordisp_show_time > 0) {
        pd->hidden = FALSE;
        if (pd->hide_time != -1)
            pd->hide_time = cps->curtime + g_errordisp_show_time;
        WINS_show_window(pd->win);
    }
}

BOOL ERRORDISP_keypress(void *prv, DISPLAY_common_params *, DISPLAY_keypress *kp, void *)
{
    Prv *pd = (Prv *)prv;
    if (kp->key != 5)
        return FALSE;
    if (pd->hidden) {
        pd->hidden = FALSE;
        pd->hide_time = -1;
        WINS_show_window(pd->win);
    } else {
        hide(pd);
    }
    return TRUE;
}

void ERRORDISP_update(void *prv, DISPLAY_common_params *cps, void *)
{
    Prv *pd = (Prv *)prv;
    if (pd->hidden)
        return;
    if (pd->hide_time != -1 && cps->curtime >= pd->hide_time) {
        hide(pd);
        return;
    }
    WINS_set_size(pd->win, COLS, 6);
    WINS_absolute_move(pd->win, 0, LINES - 6);
    WINDOW *w = pd->win->win;
    int attr = (int)COLOR_PAIR(CP_WHITE_RED);
    wattrset(w, attr);
    WINS_blank_window(pd->win);
    WINS_window_border(pd->win, attr);
    wattrset(w, attr);
    WINS_center_string(pd->win, "Recent Errors", 0);
    size_t width = COLS - 2 < 119 ? (size_t)(COLS > 2 ? COLS - 2 : 0) : 119;
    for (int i = 0; i < 4; i++)
        GENERAL_put_text(w, 1 + i, 1, pd->buffer[(pd->buffer_next + i) % 4], width);
    wattrset(w, FRAME_attr_normal());
}

} // namespace

const DISPLAY_DECL DDCL_PERSISTENT_ERRORDISP = {sizeof(ERRORDISP_prv_data), ERRORDISP_init, ERRORDISP_cleanup,
                                                ERRORDISP_update, ERRORDISP_msg_proc, ERRORDISP_keypress, NULL};
