// The raw line recorder's display: its last lines with their times, each
// added once and in time order.
#include <algorithm>
#include <cstring>

#include "displays.h"
#include "general_util.h"
#include "net_ds/rawdatarec.h"

namespace {

// Keeps a fixed grid of characters as the visible history and adds new recorder lines at the
// bottom. A message brings a small set of lines; those newer than last_time are sorted and added
// one by one, moving last_time forward, and update copies the grid to the window. Rows are padded
// with spaces and have no terminator, so their length must be passed along when they are printed.
constexpr int k_rows = 12, k_cols = 70, k_last_col = 69, k_cont_col = 10;

struct RAWDATAREC_prv_data {
    DISPLAY_inst_head h;
    NET_RAWDATAREC_Lines lines;
    char display_buffer[k_rows][k_cols];
    int cur_line;
    FTIME last_time;
};

using Prv = RAWDATAREC_prv_data;

BOOL RAWDATAREC_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    Prv *pd = (Prv *)prv;
    memset(pd->display_buffer, ' ', sizeof pd->display_buffer);
    pd->cur_line = 0;
    pd->last_time = -1;
    return DISPLAY_inst_init(&pd->h, mps, 72, 14);
}

void RAWDATAREC_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((Prv *)prv)->h);
}

// Drops the oldest row and blanks the last one; without the blanking, a shorter new line would
// show the tail of the old text.
void scroll_up(Prv *pd)
{
    memmove(pd->display_buffer[0], pd->display_buffer[1], sizeof pd->display_buffer[0] * (k_rows - 1));
    memset(pd->display_buffer[k_rows - 1], ' ', sizeof pd->display_buffer[0]);
}

void next_row(Prv *pd)
{
    if (++pd->cur_line > k_rows - 1) {
        scroll_up(pd);
        pd->cur_line = k_rows - 1;
    }
}

// Writes one line with its time in front and wraps long text. Text after a time starts at column
// 9, so 61 characters fit up to column 69; a text of 70 puts the other 9 on the next row from
// column 10.
void add_line(Prv *pd, const NET_RAWDATAREC_OneLine *l)
{
    if (pd->cur_line > k_rows - 1) {
        scroll_up(pd);
        pd->cur_line = k_rows - 1;
    }
    char *r = pd->display_buffer[pd->cur_line];
    int col = 0;
    if (l->reptime != -1 && !IS_MVC(l->reptime)) {
        char t[16];
        GENERAL_hms(l->reptime, t, sizeof t);
        memcpy(r, t, 8);
        r[8] = ' ';
        col = 9;
    }
    size_t n = strnlen(l->line, sizeof l->line);
    for (size_t i = 0; i < n; i++) {
        if (col > k_last_col) {
            next_row(pd);
            // next_row moves to another row or scrolls the grid, so the row pointer is taken
            // again.
            r = pd->display_buffer[pd->cur_line];
            col = k_cont_col;
        }
        r[col++] = l->line[i];
    }
    // May leave cur_line at 12, one past the end. The scroll waits for the next line, so the full
    // grid stays visible until then.
    pd->cur_line++;
}

void RAWDATAREC_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    Prv *pd = (Prv *)prv;
    if (!DISPLAY_inst_own_message(&pd->h, mp))
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    if (!pm->msg || pm->msg->msg != MSG_RAWDATAREC_LINES || !pm->pds)
        return;
    memcpy(&pd->lines, pm->pds, sizeof pd->lines);
    const NET_RAWDATAREC_OneLine *order[4];
    int n = 0;
    for (const NET_RAWDATAREC_OneLine &l : pd->lines.lines)
        if (l.reptime != -1 && l.reptime > pd->last_time)
            order[n++] = &l;
    // The stable sort keeps lines with equal times in the order they had in the message.
    std::stable_sort(order, order + n, [](const NET_RAWDATAREC_OneLine *a, const NET_RAWDATAREC_OneLine *b) {
        return a->reptime < b->reptime;
    });
    for (int i = 0; i < n; i++) {
        add_line(pd, order[i]);
        pd->last_time = order[i]->reptime;
    }
}

void RAWDATAREC_update(void *prv, DISPLAY_common_params *, void *)
{
    Prv *pd = (Prv *)prv;
    DISPLAY_inst_frame(&pd->h);
    for (int y = 0; y < k_rows; y++)
        GENERAL_put_text(pd->h.win->win, 1 + y, 1, pd->display_buffer[y], k_cols);
}

BOOL RAWDATAREC_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    return DISPLAY_inst_keypress(&((Prv *)prv)->h, cps->uid, kp->key, NULL, 0);
}

} // namespace

const DISPLAY_DECL DDCL_rawdatarec = {sizeof(RAWDATAREC_prv_data), RAWDATAREC_init, RAWDATAREC_cleanup,
                                      RAWDATAREC_update, RAWDATAREC_msg_proc, RAWDATAREC_keypress, NULL};
