// The thermal mass-flow meter: its flow, temperature and pressure, or up to
// three of the shared I/O variables its client publishes.
#include <cstring>

#include "chanview.h"
#include "displays.h"
#include "general_util.h"
#include "generated/msg_list.h"
#include "net_ds/io.h"
#include "net_ds/tsitmf.h"
#include "netpack.h"
#include "util.h"

namespace
{

// One shared I/O variable. An empty name marks an unfilled entry, and a value that has not arrived
// yet holds MVC.
struct TSITMF_IO_var {
    char name[32];
    double instant;
    double ra;
    double avg;
};

// The state of one display. Entries 0 to n_io_vars - 1 of io_vars are in use; they fill in order
// of first arrival and are not removed, so the first three names keep their places until the next
// init. display_ch selects the view: TRUE draws io_vars, FALSE draws Q, T and P from instant.
struct TSITMF_prv_data {
    DISPLAY_inst_head h;
    NET_TSITMF_Avg avg;
    NET_TSITMF_Instant instant;
    NET_TSITMF_Status status;
    TSITMF_IO_var io_vars[3];
    size_t n_io_vars;
    BOOL display_ch;
};

using Prv = TSITMF_prv_data;

BOOL TSITMF_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    Prv *pd = (Prv *)prv;
    NETPACK_fill_mvc(&pd->avg, "NET_TSITMF_Avg", sizeof pd->avg);
    NETPACK_fill_mvc(&pd->instant, "NET_TSITMF_Instant", sizeof pd->instant);
    // Set after the fills, which cover both whole structs, so that -1 stands as the start time.
    pd->avg.start_time = pd->instant.running.start_time = -1;
    for (TSITMF_IO_var &v : pd->io_vars) {
        v.name[0] = '\0';
        v.instant = v.ra = v.avg = MVC;
    }
    pd->n_io_vars = 0;
    // Keeps the no-comms mark on the display until a status message says otherwise.
    pd->status.have_comms = FALSE;
    pd->display_ch = TRUE;
    return DISPLAY_inst_init(&pd->h, mps, 29, 7);
}

void TSITMF_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((Prv *)prv)->h);
}

void TSITMF_update(void *prv, DISPLAY_common_params *, void *)
{
    Prv *pd = (Prv *)prv;
    if (!pd->h.win || !pd->h.win->win)
        return;
    DISPLAY_inst_frame(&pd->h);
    WINDOW *w = pd->h.win->win;
    SFMT_buffer *b = &pd->h.sbfr;
    mvwaddstr(w, 1, 1, "          Instant   Average");
    if (pd->display_ch) {
        // At most three variables take rows 2 to 4, which leaves row 5 to the no-comms mark.
        for (size_t i = 0; i < pd->n_io_vars; i++) {
            SFMT_altprintf(b, "%7s: *~4.3f  *~4.3f", pd->io_vars[i].name, pd->io_vars[i].instant, pd->io_vars[i].ra);
            // A name may be longer than the 7 columns the format reserves and would push the
            // numbers right, so the text is held to the window width less its two border columns.
            GENERAL_put_text(w, 2 + (int)i, 1, SFMT_get_buffer(b), (size_t)(getmaxx(w) - 2));
        }
    } else {
        const NET_TSITMF_Instant &in = pd->instant;
        SFMT_altprintf(b, "Q (slpm):*~4.2f   *~4.2f", in.Q, in.running.Q);
        mvwaddstr(w, 2, 1, SFMT_get_buffer(b));
        SFMT_altprintf(b, "T (C):   *~4.3f  *~4.3f", in.T, in.running.T);
        mvwaddstr(w, 3, 1, SFMT_get_buffer(b));
        SFMT_altprintf(b, "P (hPa): *~4.2f   *~4.2f", in.P, in.running.P);
        mvwaddstr(w, 4, 1, SFMT_get_buffer(b));
    }
    if (!pd->status.have_comms)
        DISPLAY_inst_nocomms(&pd->h, 5);
}

void take_io(Prv *pd, const VAKMSG_proc_msg *pm)
{
    // Serves as the index into slot below, so it must be 0, 1 or 2; the caller has already turned
    // negative modes away.
    const int mode = CHANVIEW_io_mode(pm);
    const NET_IO_MultiReal *m = (const NET_IO_MultiReal *)pm->pds;
    const int n = CHANVIEW_io_count(m);
    for (int i = 0; i < n; i++) {
        // One byte more than the field in the message, so a name that fills the field still has
        // room for its terminator.
        char name[sizeof m->chans[i].name + 1];
        UTIL_strncpynt(name, m->chans[i].name, sizeof name);
        if (!name[0])
            continue;
        TSITMF_IO_var *v = NULL;
        for (size_t k = 0; k < pd->n_io_vars && !v; k++)
            if (UTIL_strcasecmp(pd->io_vars[k].name, name) == 0)
                v = &pd->io_vars[k];
        if (!v) {
            // With the table full a new name is skipped, but the loop goes on, since a later
            // channel of the same message may belong to a known variable.
            if (pd->n_io_vars >= 3)
                continue;
            v = &pd->io_vars[pd->n_io_vars++];
            UTIL_strncpynt(v->name, name, sizeof v->name);
            GENERAL_printable(v->name);
            v->instant = v->ra = v->avg = MVC;
        }
        // The mode picks the value to replace: 0 writes instant, 1 writes ra, 2 writes avg. The
        // other two keep what earlier messages brought.
        double *slot[] = {&v->instant, &v->ra, &v->avg};
        *slot[mode] = m->chans[i].val;
    }
}

void TSITMF_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    Prv *pd = (Prv *)prv;
    if (!DISPLAY_inst_own_message(&pd->h, mp))
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    if (!pm->msg || !pm->pds)
        return;
    static const DISPLAY_payload_slot slots[] = {DISPLAY_SLOT(MSG_TSITMF_AVERAGE, Prv, avg),
                                                 DISPLAY_SLOT(MSG_TSITMF_INSTANT, Prv, instant),
                                                 DISPLAY_SLOT(MSG_TSITMF_STATUS, Prv, status)};
    // The meter's own three payloads are tried first; only a message that matches none of them is
    // examined as shared I/O.
    if (!DISPLAY_inst_copy_payload(pd, pm, slots, 3) && CHANVIEW_io_mode(pm) >= 0)
        take_io(pd, pm);
}

// Names the display by uid rather than by pointer, as the display may be gone when the button is
// pressed.
struct ViewChoice {
    DWORD uid;
    BYTE display_ch;
};

void TSITMF_button_setdisplay_close(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data,
                                    CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    const ViewChoice *c = (const ViewChoice *)w_data;
    Prv *pd = (Prv *)DISPLAY_privatedata_by_uid(c->uid);
    if (pd)
        pd->display_ch = c->display_ch ? TRUE : FALSE;
}

void menu_extra(CURSDIALOG_type *dlg, void *prv, DWORD uid, int r)
{
    const Prv *pd = (const Prv *)prv;
    // Holds the view to switch to, fixed when the menu is built: with display_ch TRUE it carries
    // 0, and the label offers the channels.
    ViewChoice c = {uid, (BYTE)!pd->display_ch};
    CURSDIALOG_add_button(dlg, 1, r, 0, CURSDIALOG_BUTTON_LINE, 'V',
                          pd->display_ch ? "V Display channels" : "V Display variables", TSITMF_button_setdisplay_close,
                          &c, sizeof c, NULL);
}

BOOL TSITMF_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    Prv *pd = (Prv *)prv;
    if (DISPLAY_inst_keypress(&pd->h, cps->uid, kp->key, NULL, 0, menu_extra))
        return TRUE;
    // The menu handler has had the key by now; V toggles the view only while this window has the
    // focus.
    if (pd->h.win && pd->h.win->focused && (kp->key == 'v' || kp->key == 'V')) {
        pd->display_ch = !pd->display_ch;
        return TRUE;
    }
    return FALSE;
}

} // namespace

const DISPLAY_DECL DDCL_tsitmf = {sizeof(TSITMF_prv_data), TSITMF_init, TSITMF_cleanup, TSITMF_update, TSITMF_msg_proc,
                                  TSITMF_keypress,         NULL};
