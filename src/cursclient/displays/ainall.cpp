// The input-channels window: every shared real I/O variable of the station,
// one window for all, as long as a program that published any is on the
// bus. Filters narrow it to T/RH pairs with their dew point, flows, dP or
// winds.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "chanview.h"
#include "conf.h"
#include "diag.h"
#include "displays.h"
#include "envdisp.h"
#include "frame.h"
#include "general_util.h"
#include "generated/msg_list.h"
#include "util.h"

namespace
{

// Shows the real I/O variables of all programs in a single window, which AINALL_match creates on
// the first I/O message and gives up once the last recorded source has terminated. AINALL_msg_proc
// hands each I/O message to the channel state and records who sent it. AINALL_update draws from
// that state through two selectors, the filter fm and the averaging mode am. Keys and menu buttons
// only change the selectors or the page, so their effect appears at the next update.
constexpr const char *k_title = "Input Channels";

struct AINALL_prv_data {
    DISPLAY_inst_head h; // the name stays empty: nothing is sent
    CHANVIEW_state cv;   // io_vars, ai_page, am
    // Holds each source program once. The list decides how long the window lives, not which
    // variables it shows.
    LL_TYPE ain_from;    // char[32] each
    int fm;
};

using Prv = AINALL_prv_data;

// Set only after create has succeeded, so a failed attempt is repeated on the next I/O message.
bool g_ainall_exists = false;

// Accepts a null message, so callers can pass on whatever the framework gave them.
bool is_io(const VAKMSG_proc_msg *pm)
{
    return pm && pm->msg && CHANVIEW_io_mode(pm) >= 0;
}

// Only the first character of the configured text counts; a missing or empty entry gives 'A'.
char id_char()
{
    const char *v = CONF_lookup_va(g_conf, "AINAll", "IdentifierChar", (const char *)NULL);
    return v && v[0] ? v[0] : 'A';
}

// Returns a complete instance or NULL. The zeroed block matters: if the window fails, mme is still
// null, and the one test further down covers both failures.
Prv *create()
{
    Prv *pd = (Prv *)calloc(1, sizeof(Prv));
    if (!pd) {
        VAK_ASSERT_FAILED_ERRNO("(pd = calloc(1, sizeof(AINALL_prv_data))) != NULL");
        return NULL;
    }
    CHANVIEW_init(&pd->cv);
    LL_init(&pd->ain_from);
    pd->fm = AINALL_FM_ALL;
    DISPLAY_inst_head *h = &pd->h;
    UTIL_strncpynt(h->display_name, k_title, sizeof h->display_name);
    h->id_ch = id_char();
    h->is_logging = TRUE;
    SFMT_init_buffer(&h->sbfr);
    h->win = WINS_create("AINALL", 75, 15);
    if (h->win)
        h->mme = MAINMENU_addentry(h->id_ch, k_title, MAINMENU_default_focus_window, h->win);
    if (!h->win || !h->mme) {
        DISPLAY_inst_cleanup(h);
        free(pd);
        return NULL;
    }
    return pd;
}

// A null prv asks whether this message should open the window; otherwise the answer says whether
// the existing instance lives on.
void *AINALL_match(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    Prv *pd = (Prv *)prv;
    const VAKMSG_proc_msg *pm = mp ? mp->pm : NULL;
    if (!pd) {
        if (g_ainall_exists || !is_io(pm))
            return NULL;
        pd = create();
        if (pd)
            g_ainall_exists = true;
        return pd;
    }
    if (pm && pm->msg && pm->msg->msg == MSG_NOTIFY_CLIENT_TERMINATE && pm->src_name) {
        for (LL_NODE *n = pd->ain_from.head; n; n = n->next)
            if (strcmp((const char *)n->data, pm->src_name) == 0) {
                // The loop must end here, because n may not be followed once it is out of the
                // list.
                LL_delete_specfic(&pd->ain_from, n);
                break;
            }
        // The count is tested only on a terminate message, so a new instance whose list is still
        // empty is not dropped by ordinary traffic.
        if (pd->ain_from.count == 0) {
            g_ainall_exists = false;
            return NULL;
        }
    }
    return pd;
}

void AINALL_cleanup(void *prv)
{
    Prv *pd = (Prv *)prv;
    CHANVIEW_cleanup(&pd->cv);
    LL_clear(&pd->ain_from);
    DISPLAY_inst_cleanup(&pd->h);
}

void AINALL_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    Prv *pd = (Prv *)prv;
    const VAKMSG_proc_msg *pm = mp ? mp->pm : NULL;
    if (!is_io(pm))
        return;
    // The value is taken before the sender is looked at, so a message without a source name still
    // updates the channels but adds nothing to the list.
    CHANVIEW_take_io(&pd->cv, pm);
    if (!pm->src_name || !pm->src_name[0])
        return;
    // A name already listed is not added again; a duplicate would remain after the program's
    // terminate message and keep the window open.
    for (LL_NODE *n = pd->ain_from.head; n; n = n->next)
        if (strcmp((const char *)n->data, pm->src_name) == 0)
            return;
    char name[32];
    UTIL_strncpynt(name, pm->src_name, sizeof name);
    LL_insert_tail(&pd->ain_from, name, sizeof name);
}

// Fills one cell 24 characters wide, which matches the spacing of the columns 1, 25 and 49. The
// text buffer is shared, so each cell is written out before the next is formatted.
void entry(Prv *pd, int row, int col, const char *name, double v)
{
    SFMT_altprintf(&pd->h.sbfr, "%14s: * ~3.3f", name, v);
    GENERAL_put_text(pd->h.win->win, row, col, SFMT_get_buffer(&pd->h.sbfr), 24);
}

void AINALL_update(void *prv, DISPLAY_common_params *, void *)
{
    Prv *pd = (Prv *)prv;
    if (!pd->h.win || !pd->h.win->win)
        return;
    DISPLAY_inst_frame(&pd->h);
    WINDOW *w = pd->h.win->win;
    const int rows = getmaxy(w) - 3;
    const int am = pd->cv.am;
    static const int cols[] = {1, 25, 49};
    int pages;
    if (pd->fm == AINALL_FM_TRH) {
        std::vector<AIN_TRH_Pair> pairs = AINALL_pairs(&pd->cv.io_vars);
        // The page keys move ai_page without any limit, so it is passed by address here and read
        // only after the call.
        pages = AINALL_pages((int)pairs.size(), rows, &pd->cv.ai_page);
        for (int k = 0; k < rows; k++) {
            size_t i = (size_t)(pd->cv.ai_page * rows + k);
            if (i >= pairs.size())
                break;
            const AIN_TRH_Pair &p = pairs[i];
            if (p.t)
                entry(pd, 1 + k, cols[0], p.t->name, p.t->vals[am]);
            if (p.rh)
                entry(pd, 1 + k, cols[1], p.rh->name, p.rh->vals[am]);
            // A dew point needs both halves of the pair. With one missing the row is still drawn,
            // with MVC as its value.
            double td = p.t && p.rh ? ENV_calc_td(p.t->vals[am], p.rh->vals[am]) : MVC;
            entry(pd, 1 + k, cols[2], p.name, td);
        }
    } else {
        std::vector<const CHANVIEW_var *> sel = AINALL_select(&pd->cv.io_vars, pd->fm);
        const int per_page = rows * 3;
        pages = AINALL_pages((int)sel.size(), per_page, &pd->cv.ai_page);
        for (int k = 0; k < per_page; k++) {
            size_t i = (size_t)(pd->cv.ai_page * per_page + k);
            if (i >= sel.size())
                break;
            entry(pd, 1 + k % rows, cols[k / rows], sel[i]->name, sel[i]->vals[am]);
        }
    }
    const int footer = getmaxy(w) - 2;
    wattrset(w, FRAME_attr_normal() | A_REVERSE);
    // Paints the footer bar between the side borders first, so that the centred text stands on an
    // unbroken reverse line.
    for (int x = 1; x < getmaxx(w) - 1; x++)
        mvwaddch(w, footer, x, ' ');
    WINS_center_string(pd->h.win, AINALL_footer(am, pd->fm, pages).c_str(), footer);
    wattrset(w, FRAME_attr_normal());
}

// Carries the value to set, worked out when the menu opened, and the uid by which the button finds
// the display again.
struct Choice {
    DWORD uid;
    int value;
    BOOL filter; // TRUE: fm := value; FALSE: am := value
};

void choice_button(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    const Choice *c = (const Choice *)w_data;
    Prv *pd = (Prv *)DISPLAY_privatedata_by_uid(c->uid);
    // The display can vanish while its menu is open; then the choice is dropped.
    if (!pd)
        return;
    if (c->filter)
        pd->fm = c->value;
    else
        pd->cv.am = c->value;
}

int next_am(int am)
{
    return (am + 1) % 3;
}

int next_fm(int fm)
{
    return (fm + 1) % 5;
}

// Each label names the mode the button switches to, not the current one: with am at 0 the button
// reads "A Display running average" and stores 1.
void menu_extra(CURSDIALOG_type *dlg, void *prv, DWORD uid, int r)
{
    static const char *const am_labels[] = {"A Display instantanous", "A Display running average",
                                            "A Display last average"};
    static const char *const fm_labels[] = {"D Display all", "D Display T/RH", "D Display Flows", "D Display dP",
                                            "D Displays winds"};
    const Prv *pd = (const Prv *)prv;
    Choice a = {uid, next_am(pd->cv.am), FALSE};
    CURSDIALOG_add_button(dlg, 1, r, 0, CURSDIALOG_BUTTON_LINE, 'A', am_labels[a.value], choice_button, &a, sizeof a,
                          NULL);
    Choice d = {uid, next_fm(pd->fm), TRUE};
    CURSDIALOG_add_button(dlg, 1, r + 1, 0, CURSDIALOG_BUTTON_LINE, 'D', fm_labels[d.value], choice_button, &d,
                          sizeof d, NULL);
}

BOOL AINALL_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    Prv *pd = (Prv *)prv;
    // The shared keys work first; the letters and page keys below need the window to have the
    // focus.
    if (DISPLAY_inst_keypress(&pd->h, cps->uid, kp->key, NULL, 0, menu_extra))
        return TRUE;
    if (!pd->h.win || !pd->h.win->focused)
        return FALSE;
    switch (kp->key) {
    case 'a':
    case 'A':
        pd->cv.am = next_am(pd->cv.am);
        return TRUE;
    case 'd':
    case 'D':
        pd->fm = next_fm(pd->fm);
        return TRUE;
    case KEY_NPAGE:
        pd->cv.ai_page++;
        return TRUE;
    case KEY_PPAGE:
        pd->cv.ai_page--;
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

// There is no init function, since AINALL_match builds the instance itself.
const DISPLAY_DECL DDCL_AINALL = {sizeof(AINALL_prv_data), NULL,        AINALL_cleanup, AINALL_update, AINALL_msg_proc,
                                  AINALL_keypress,         AINALL_match};
