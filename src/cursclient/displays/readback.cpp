// The analog-input and mass-flow readback displays, one design for both:
// the line-parsing analog-input client's channels (as many as it reads)
// and the Brooks 0254 read-out's four, or the named variables either
// publishes, in pages. Channel counts from the bus are clamped to the
// arrays they index.
#include <cstring>

#include "chanview.h"
#include "displays.h"
#include "frame.h"
#include "msg_list.h"
#include "net_ds/ainsimple.h"
#include "net_ds/brooks0254.h"

namespace {

// Sizes the ch array; take_channels fills this many entries and clamp_count caps counts at it.
constexpr int k_max_ch = 64;
constexpr int k_cols = 50;

// Entries the source does not supply hold MVC, and n_ch stays within 0 to 64 because take_channels
// clamps it.
struct READBACK_values {
    double ch[k_max_ch];
    int n_ch;
};

// What differs between the two instruments. The take functions get the whole vals array rather
// than one entry, since an instant payload fills two modes at once.
struct READBACK_kind {
    int rows;
    NETMSG_type avg, instant, status;
    void (*take_instant)(READBACK_values *vals, const void *pds);
    void (*take_avg)(READBACK_values *vals, const void *pds);
};

struct READBACK_prv_data {
    DISPLAY_inst_head h;
    const READBACK_kind *k;
    READBACK_values vals[3]; // by CHANVIEW_mode
    BOOL have_comms;
    CHANVIEW_state view;
};

// Brings a count into 0 to k_max_ch: -3 gives 0, 12 stays 12 and 200 gives 64.
int clamp_count(int n)
{
    return n < 0 ? 0 : n > k_max_ch ? k_max_ch : n;
}

// n_src is how many doubles may be read from ch, so it must not exceed the source's length; n_ch
// is the count to show. With 4 and 4, entries 4 to 63 become MVC.
void take_channels(READBACK_values *v, const double *ch, int n_src, int n_ch)
{
    for (int i = 0; i < k_max_ch; i++)
        v->ch[i] = i < n_src ? ch[i] : MVC;
    v->n_ch = clamp_count(n_ch);
}

// ------------------------------------------------------ analog input

void ain_take(READBACK_values *v, const NET_AINSIMPLE_AnalogIn &a)
{
    // Copies 64 entries whatever n_ch says, so the payload's array must be at least that long;
    // n_ch limits only what is drawn.
    take_channels(v, a.ch, k_max_ch, a.n_ch);
}

// One message refreshes both the instant and the running-average values; the plain average comes
// in its own message, through ain_avg.
void ain_instant(READBACK_values *vals, const void *pds)
{
    const NET_AINSIMPLE_Instant *in = (const NET_AINSIMPLE_Instant *)pds;
    ain_take(&vals[CHANVIEW_INSTANT], in->analog_in);
    ain_take(&vals[CHANVIEW_RUNNING_AVG], in->ra_analog_in);
}

void ain_avg(READBACK_values *vals, const void *pds)
{
    ain_take(&vals[CHANVIEW_AVG], ((const NET_AINSIMPLE_Avg *)pds)->ain);
}

const READBACK_kind k_ain_simple = {10, MSG_AINSIMPLE_AVERAGE, MSG_AINSIMPLE_INSTANT, MSG_AINSIMPLE_STATUS,
                                    ain_instant, ain_avg};

// --------------------------------------------------------- mass flow

void brooks_take(READBACK_values *v, const NET_BROOKS0254_Channels &c)
{
    take_channels(v, c.ch, 4, 4);
}

void brooks_instant(READBACK_values *vals, const void *pds)
{
    const NET_BROOKS0254_Instant *in = (const NET_BROOKS0254_Instant *)pds;
    brooks_take(&vals[CHANVIEW_INSTANT], in->pv);
    brooks_take(&vals[CHANVIEW_RUNNING_AVG], in->ra_pv);
}

void brooks_avg(READBACK_values *vals, const void *pds)
{
    brooks_take(&vals[CHANVIEW_AVG], ((const NET_BROOKS0254_Avg *)pds)->pv);
}

const READBACK_kind k_brooks0254 = {8, MSG_BROOKS0254_AVERAGE, MSG_BROOKS0254_INSTANT, MSG_BROOKS0254_STATUS,
                                    brooks_instant, brooks_avg};

// ------------------------------------------------------------ the display

BOOL READBACK_init(const READBACK_kind *k, void *prv, DISPLAY_match_params *mps)
{
    READBACK_prv_data *d = (READBACK_prv_data *)prv;
    d->k = k;
    for (READBACK_values &v : d->vals) {
        for (double &c : v.ch)
            c = MVC;
        // The mass-flow unit always has its four channels.
        v.n_ch = k == &k_brooks0254 ? 4 : 0;
    }
    d->have_comms = FALSE;
    CHANVIEW_init(&d->view);
    if (DISPLAY_inst_init(&d->h, mps, k_cols, k->rows))
        return TRUE;
    // The view was set up before the window failed, so it is released here before FALSE is
    // returned.
    CHANVIEW_cleanup(&d->view);
    return FALSE;
}

void READBACK_cleanup(void *prv)
{
    READBACK_prv_data *d = (READBACK_prv_data *)prv;
    CHANVIEW_cleanup(&d->view);
    DISPLAY_inst_cleanup(&d->h);
}

void READBACK_update(void *prv, DISPLAY_common_params *, void *)
{
    READBACK_prv_data *d = (READBACK_prv_data *)prv;
    WINS_window *w = d->h.win;
    if (!w || !w->win)
        return;
    DISPLAY_inst_frame(&d->h);
    // A mode outside 0 to 2 would index past vals, so it falls back to 0.
    int am = d->view.am >= 0 && d->view.am <= 2 ? d->view.am : 0;
    const READBACK_values *v = &d->vals[am];
    const int rows = d->k->rows;
    // A 10-row window leaves 7 rows for channels and puts the label or the warning on row 8; an
    // 8-row one leaves 5 and uses row 6. The label needs the page count this call returns, so it
    // must come after.
    int pages = CHANVIEW_draw(&d->view, w, &d->h.sbfr, 1, rows - 3, v->ch, clamp_count(v->n_ch));
    if (d->have_comms)
        CHANVIEW_mode_label(&d->view, w, rows - 2, pages);
    else
        DISPLAY_inst_nocomms(&d->h, rows - 2);
}

void READBACK_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    READBACK_prv_data *d = (READBACK_prv_data *)prv;
    if (!DISPLAY_inst_own_message(&d->h, mp))
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    if (!pm->msg || !pm->pds)
        return;
    // The ids are read through k and so cannot be switch labels. A message that matches none of
    // the three goes on to CHANVIEW_take_io.
    NETMSG_type t = pm->msg->msg;
    if (t == d->k->avg)
        d->k->take_avg(d->vals, pm->pds);
    else if (t == d->k->instant)
        d->k->take_instant(d->vals, pm->pds);
    else if (t == d->k->status)
        d->have_comms = *(const BOOL *)pm->pds ? TRUE : FALSE;
    else
        CHANVIEW_take_io(&d->view, pm);
}

void READBACK_menu_extra(CURSDIALOG_type *dlg, void *prv, DWORD uid, int row)
{
    READBACK_prv_data *d = (READBACK_prv_data *)prv;
    // The view's place is given as an offset in the private data beside the uid; offsetof keeps it
    // right when fields move.
    CHANVIEW_menu_buttons(dlg, &d->view, uid, offsetof(READBACK_prv_data, view), row);
}

BOOL READBACK_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    READBACK_prv_data *d = (READBACK_prv_data *)prv;
    // The shared handler goes first, and a key it takes never reaches the view. The view gets the
    // rest only while the window has focus.
    if (DISPLAY_inst_keypress(&d->h, cps->uid, kp->key, NULL, 0, READBACK_menu_extra))
        return TRUE;
    if (!d->h.win || !d->h.win->focused)
        return FALSE;
    return CHANVIEW_keypress(&d->view, kp->key);
}

BOOL AINSIMPLE_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    return READBACK_init(&k_ain_simple, prv, mps);
}

BOOL BROOKS0254_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    return READBACK_init(&k_brooks0254, prv, mps);
}

} // namespace

// The two entries share their callbacks except init, which binds the instance to its kind.
const DISPLAY_DECL DDCL_ain_simple = {sizeof(READBACK_prv_data), AINSIMPLE_init,    READBACK_cleanup,
                                      READBACK_update,           READBACK_msg_proc, READBACK_keypress,
                                      NULL};
const DISPLAY_DECL DDCL_brooks0254 = {sizeof(READBACK_prv_data), BROOKS0254_init,   READBACK_cleanup,
                                      READBACK_update,           READBACK_msg_proc, READBACK_keypress,
                                      NULL};
