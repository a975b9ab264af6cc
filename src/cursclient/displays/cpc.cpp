/*
 * Turns a kind's table of rows and its status rule into text in a curses window. CPC_msg_proc
 * copies incoming records into the display's private data; CPC_update later reads the values back
 * by byte offset, formats them one at a time in the display's buffer and hands each text to
 * CPC_draw. The private data must begin with the DISPLAY_inst_head, since its address is cast to
 * one. CPC_init has to come first, as it clears the window pointer that updates and key presses
 * test.
 */
#include "cpc.h"

#include <cstring>

#include "frame.h"

namespace {

// Copying the bytes lets a double be read from a plain byte offset without regard to alignment or
// aliasing.
double dbl_at(const void *base, size_t off)
{
    double v;
    memcpy(&v, (const char *)base + off, sizeof v);
    return v;
}

void format_row(const CPC_row &r, const void *base, SFMT_buffer *bf)
{
    const char *b = (const char *)base;
    switch (r.value) {
    case CPC_TEXT:
        SFMT_copystr(bf, r.fmt);
        break;
    case CPC_DBL:
        SFMT_altprintf(bf, r.fmt, dbl_at(b, r.off));
        break;
    case CPC_DBL2:
        SFMT_altprintf(bf, r.fmt, dbl_at(b, r.off), dbl_at(b, r.off2));
        break;
    case CPC_DIFF: {
        double x = dbl_at(b, r.off), y = dbl_at(b, r.off2);
        // The test comes before the subtraction because a missing value is an ordinary number to
        // the processor: taking 18.0 from it would give a figure that no longer counts as missing.
        SFMT_altprintf(bf, r.fmt, IS_MVC(x) || IS_MVC(y) ? MVC : x - y);
        break;
    }
    case CPC_INT: {
        int v;
        memcpy(&v, b + r.off, sizeof v);
        SFMT_altprintf(bf, r.fmt, v);
        break;
    }
    case CPC_E6: {
        double v = dbl_at(b, r.off);
        SFMT_altprintf(bf, r.fmt, IS_MVC(v) ? MVC : v * 1e6);
        break;
    }
    case CPC_WORD: {
        WORD v;
        memcpy(&v, b + r.off, sizeof v);
        // Widened to unsigned to match the %X conversions when passed through the variable
        // arguments.
        SFMT_altprintf(bf, r.fmt, (unsigned)v);
        break;
    }
    }
}

// Offset 0 can stand for "no mode" because the display head lies at the start of the private data,
// so no mode int can be there.
int *mode_of(const CPC_kind *k, void *prv)
{
    return k->mode_off ? (int *)((char *)prv + k->mode_off) : NULL;
}

} // namespace

void CPC_draw(void *param, int row, int col, const char *text, CPC_look look)
{
    DISPLAY_inst_head *h = (DISPLAY_inst_head *)param;
    WINS_window *w = h->win;
    switch (look) {
    case CPC_LOOK_BLINK:
        // Blinking text is handed over whole, so neither the centring nor the attribute reset
        // below applies to it.
        DISPLAY_inst_blink(h, text, row, col);
        return;
    case CPC_LOOK_RED:
        wattrset(w->win, (int)COLOR_PAIR(CP_RED_BLUE));
        break;
    case CPC_LOOK_NORMAL:
        wattrset(w->win, FRAME_attr_normal());
        break;
    }
    if (col < 0)
        WINS_center_string(w, text, row);
    else
        mvwaddstr(w->win, row, col, text);
    // Back to normal, so that red does not carry over into whatever is drawn next.
    wattrset(w->win, FRAME_attr_normal());
}

const char *CPC_mode_label(int mode)
{
    switch (mode) {
    case 1:
        return "D Displaying running average";
    case 2:
        return "D Displaying last average";
    default:
        return "D Displaying instantanous data";
    }
}

// Cycles 0, 1, 2, 0; a value out of range, such as 7 or -3, also goes to 0, the mode whose label
// CPC_mode_label gives for it.
int CPC_next_mode(int mode)
{
    return mode >= 2 || mode < 0 ? 0 : mode + 1;
}

namespace {

struct ModeRef {
    DWORD uid;
    size_t mode_off;
};

// The button keeps the uid, so that a display gone while its menu was open
// is left alone.
void mode_pressed(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    const ModeRef *ref = (const ModeRef *)w_data;
    CPC_mode_advance(ref->uid, ref->mode_off);
}

} // namespace

void CPC_mode_advance(DWORD uid, size_t mode_off)
{
    if (char *prv = (char *)DISPLAY_privatedata_by_uid(uid)) {
        int *m = (int *)(prv + mode_off);
        *m = CPC_next_mode(*m);
    }
}

// The mode is read here only for the label; the press looks it up again through the uid. Unlike
// mode_of, this takes mode_off 0 as a real offset, so call it only for displays that have a mode.
void CPC_mode_button(CURSDIALOG_type *dlg, const void *prv, DWORD uid, int row, size_t mode_off, int hot_key,
                     const char *(*label)(int mode))
{
    int mode;
    memcpy(&mode, (const char *)prv + mode_off, sizeof mode);
    ModeRef ref = {uid, mode_off};
    CURSDIALOG_add_button(dlg, 1, row, 0, CURSDIALOG_BUTTON_LINE, hot_key, label(mode), mode_pressed, &ref,
                          sizeof ref, NULL);
}

// Overwrites whatever lies in the range, so other types in it must be set afterwards. A tail
// shorter than a double is left alone: 20 bytes get two values and keep their last 4.
void CPC_set_missing(void *from, void *to)
{
    for (char *p = (char *)from; p + sizeof(double) <= (char *)to; p += sizeof(double)) {
        double m = MVC;
        memcpy(p, &m, sizeof m);
    }
}

// One buffer serves all the texts, so emit must be done with its text before it returns.
void CPC_render(const CPC_kind *k, const void *prv, SFMT_buffer *bf, CPC_emit emit, void *param)
{
    const void *base = k->base ? k->base(prv) : prv;
    for (int i = 0; i < k->n_tbl; i++) {
        format_row(k->tbl[i], k->tbl[i].from_prv ? prv : base, bf);
        emit(param, k->tbl[i].row, k->tbl[i].col, SFMT_get_buffer(bf), CPC_LOOK_NORMAL);
    }
    if (k->dyn_rows) {
        CPC_row dyn[128];
        // The count is used as it comes back, so dyn_rows must stay within the max it is given.
        int n = k->dyn_rows(prv, dyn, 128);
        for (int i = 0; i < n; i++) {
            format_row(dyn[i], dyn[i].from_prv ? prv : base, bf);
            emit(param, dyn[i].row, dyn[i].col, SFMT_get_buffer(bf), CPC_LOOK_NORMAL);
        }
    }
    CPC_mark marks[CPC_MAX_MARKS];
    // status may write at most CPC_MAX_MARKS entries. Marks are emitted after the rows and so land
    // on top of them.
    int n = k->status(prv, marks);
    for (int i = 0; i < n; i++) {
        if (marks[i].has_word && marks[i].has_value)
            SFMT_altprintf(bf, marks[i].text, marks[i].word, marks[i].value);
        else if (marks[i].has_word)
            SFMT_altprintf(bf, marks[i].text, marks[i].word, marks[i].word2, marks[i].word3);
        else
            SFMT_copystr(bf, marks[i].text);
        emit(param, marks[i].row, marks[i].col, SFMT_get_buffer(bf), marks[i].look);
    }
}

BOOL CPC_init(const CPC_kind *k, void *prv, DISPLAY_match_params *mps)
{
    DISPLAY_inst_head *h = (DISPLAY_inst_head *)prv;
    h->win = NULL;
    h->mme = NULL;
    h->se = NULL;
    // Fills the records before any message arrives, so that the first frame has defined values to
    // format.
    k->initial(prv);
    if (int *m = mode_of(k, prv))
        *m = 0;
    return DISPLAY_inst_init(h, mps, k->cols, k->rows);
}

void CPC_cleanup(void *prv)
{
    DISPLAY_inst_cleanup((DISPLAY_inst_head *)prv);
}

void CPC_update(const CPC_kind *k, void *prv)
{
    DISPLAY_inst_head *h = (DISPLAY_inst_head *)prv;
    if (!h->win || !h->win->win)
        return;
    DISPLAY_inst_frame(h);
    if (k->rule_row > 0)
        DISPLAY_inst_rule(h, k->rule_row);
    CPC_render(k, prv, &h->sbfr, CPC_draw, h);
}

void CPC_msg_proc(const CPC_kind *k, void *prv, DISPLAY_msg_params *mp)
{
    if (!DISPLAY_inst_own_message((DISPLAY_inst_head *)prv, mp))
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    if (!pm->msg || !pm->pds)
        return;
    char *p = (char *)prv;
    // Each record is copied whole by the kind's size, so the payload must be at least that long.
    // The extra entries are tried only when none of the three main types matches.
    if (pm->msg->msg == k->avg_type)
        memcpy(p + k->avg_off, pm->pds, k->avg_sz);
    else if (pm->msg->msg == k->instant_type)
        memcpy(p + k->instant_off, pm->pds, k->instant_sz);
    else if (pm->msg->msg == k->status_type)
        memcpy(p + k->status_off, pm->pds, k->status_sz);
    else
        for (const CPC_copy &c : k->extra)
            if (c.sz && pm->msg->msg == c.type)
                memcpy(p + c.off, pm->pds, c.sz);
}

BOOL CPC_keypress(const CPC_kind *k, void *prv, DWORD uid, int key)
{
    DISPLAY_inst_head *h = (DISPLAY_inst_head *)prv;
    // The common keys go first; a key taken there never reaches the mode.
    if (DISPLAY_inst_keypress(h, uid, key, NULL, 0, k->menu_extra))
        return TRUE;
    int *m = mode_of(k, prv);
    const int mk = k->mode_key ? k->mode_key : 'D';
    // mode_key must be an upper-case letter for the second test to give its lower case: 'D' is 68,
    // and 68 - 65 + 97 is 100, 'd'.
    if (m && h->win && h->win->focused && (key == mk || key == mk - 'A' + 'a')) {
        *m = CPC_next_mode(*m);
        return TRUE;
    }
    return FALSE;
}

// Writes at most out[0]. Lost comms win over flags, which are then not read, so a caller with no
// flags word can pass NULL.
int CPC_status_nocomms_flags(BOOL have_comms, const WORD *flags, int row, CPC_mark *out)
{
    if (!have_comms) {
        out[0] = {row, -1, "NO COMMS", CPC_LOOK_BLINK, false, 0};
        return 1;
    }
    if (flags && *flags) {
        out[0] = {row, 1, "Flags:         %04X", CPC_LOOK_RED, true, *flags};
        return 1;
    }
    return 0;
}
