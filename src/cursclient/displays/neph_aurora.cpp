// The Aurora 3000 and 4000 nephelometers: one display over each model's
// own message types and payloads (the 4000's angles are not shown).
#include <cstdio>
#include <cstring>

#include "displays.h"
#include "frame.h"
#include "generated/msg_list.h"
#include "nephspan.h"
#include "net_ds/nephaurora3000.h"
#include "net_ds/nephaurora4000.h"

namespace {

// Implements one nephelometer display as templates over a model struct, so that two instruments
// with separate message sets share the drawing and message code. Aurora3000 and Aurora4000 supply
// the record types, message numbers and NEPH_make; Prv<M> holds the latest data for one of them.
// Messages are matched against the model's numbers and copied into that state, and the update
// draws a View of the record picked by the display mode. The two decl calls at the end create the
// callbacks for each model.
constexpr int k_cols = 55, k_rows = 15;

// What a model has to provide: three record types, six message types and make. The templates use
// these names, so another model needs the same set, with records whose members are named alike.
struct Aurora3000 {
    typedef NET_NEPHAURORA3000_Avg Avg;
    typedef NET_NEPHAURORA3000_Instant Instant;
    typedef NET_NEPHAURORA3000_Zero Zero;
    static constexpr NETMSG_type average = MSG_NEPHAURORA3000_AVERAGE, instant = MSG_NEPHAURORA3000_INSTANT,
                                 modes = MSG_NEPHAURORA3000_MODES, status = MSG_NEPHAURORA3000_STATUS,
                                 zero = MSG_NEPHAURORA3000_ZERO, schedule = MSG_NEPHAURORA3000_ZEROSCHEDULE;
    static const NEPH_make make;
};
// Defined outside the class because its address is passed to the common code, which needs an
// object with static storage.
const NEPH_make Aurora3000::make = {NEPH_KIND_AURORA, 11, FALSE, MSG_NEPHAURORA3000_ISSUE_ZERO,
                                    "displays/neph_aurora3000"};

struct Aurora4000 {
    typedef NET_NEPHAURORA4000_Avg Avg;
    typedef NET_NEPHAURORA4000_Instant Instant;
    typedef NET_NEPHAURORA4000_Zero Zero;
    static constexpr NETMSG_type average = MSG_NEPHAURORA4000_AVERAGE, instant = MSG_NEPHAURORA4000_INSTANT,
                                 modes = MSG_NEPHAURORA4000_MODES, status = MSG_NEPHAURORA4000_STATUS,
                                 zero = MSG_NEPHAURORA4000_ZERO, schedule = MSG_NEPHAURORA4000_ZEROSCHEDULE;
    static const NEPH_make make;
};
const NEPH_make Aurora4000::make = {NEPH_KIND_AURORA, 11, FALSE, MSG_NEPHAURORA4000_ISSUE_ZERO,
                                    "displays/neph_aurora4000"};

// The average, instant and zero records are stored whole. The zero schedule, the modes and the
// status are reduced to the one value that the display uses.
template <class M> struct Prv {
    NEPH_common c;
    typename M::Avg avg;
    typename M::Instant instant;
    typename M::Zero zero;
    FTIME zero_next;
    unsigned short flags;
};

template <class R> void missing_record(R &r)
{
    NEPH_set_missing(r.s.bsp, 3);
    NEPH_set_missing(r.s.bbsp, 3);
    NEPH_set_missing(r.c.total, 3);
    NEPH_set_missing(r.c.back, 3);
    NEPH_set_missing(r.c.ref, 3);
    // Dark has one value, unlike total, back and ref, which have one per wavelength.
    r.c.dark = MVC;
    r.T_sample = r.T_cell = r.RH_sample = r.P_sample = r.aGR = r.abGR = MVC;
}

// Sets the records to missing before the common init, whose result is returned. A record drawn
// before its first message thus shows no leftover numbers.
template <class M> BOOL init(void *prv, DISPLAY_common_params *cps, DISPLAY_match_params *mps, void *)
{
    Prv<M> *d = (Prv<M> *)prv;
    missing_record(d->avg);
    missing_record(d->instant);
    missing_record(d->instant.running);
    d->avg.start_time = d->instant.running.start_time = d->instant.start_time = -1;
    d->instant.ambient = FALSE;
    // The four arrays are filled one by one, so nothing is assumed about what else the model's
    // zero record contains.
    NEPH_set_missing(d->zero.bspBK, 3);
    NEPH_set_missing(d->zero.bbspBK, 3);
    NEPH_set_missing(d->zero.bspBKshift, 3);
    NEPH_set_missing(d->zero.bbspBKshift, 3);
    d->zero_next = -1;
    // Shown as FFFF until a modes message brings the real flags.
    d->flags = 0xFFFF;
    return NEPH_common_init(&d->c, &M::make, cps, mps, k_cols, k_rows);
}

template <class M> void cleanup(void *prv)
{
    NEPH_common_cleanup(&((Prv<M> *)prv)->c);
}

// Arrays are referred to and single values copied. The pointers stay valid as long as the record
// in Prv does, which covers one draw.
struct View {
    const double *bsp, *bbsp, *total, *back, *ref;
    double dark, T_sample, T_cell, RH_sample, P_sample, aGR, abGR;
};

template <class R> View view_of(const R &r)
{
    return {r.s.bsp, r.s.bbsp, r.c.total, r.c.back, r.c.ref, r.c.dark, r.T_sample, r.T_cell, r.RH_sample,
            r.P_sample, r.aGR, r.abGR};
}

template <class M> void update(void *prv, DISPLAY_common_params *, void *)
{
    Prv<M> *d = (Prv<M> *)prv;
    NEPH_common *c = &d->c;
    if (!c->h.win || !c->h.win->win)
        return;
    DISPLAY_inst_frame(&c->h);
    WINDOW *w = c->h.win->win;
    // Mode 1 selects the running average nested in the instant record, mode 2 the average record,
    // and other values the instant data.
    View v = c->display_mode == 1   ? view_of(d->instant.running)
             : c->display_mode == 2 ? view_of(d->avg)
                                    : view_of(d->instant);
    NEPH_colour_heading(c);
    // Counts take rows 2 to 5 and scattering rows 2 to 7; the separator and the rows below it
    // don't move between the two.
    if (c->display_counts) {
        const char *f = "*~1.4.02e";
        NEPH_put3(c, 2, "NTotal:", f, v.total);
        NEPH_put3(c, 3, "NBack:", f, v.back);
        NEPH_put3(c, 4, "NRef:", f, v.ref);
        // The count of 1 limits the row to a single column, since v.dark is one double and not an
        // array.
        NEPH_put3(c, 5, "NDark:", f, &v.dark, 1);
    } else {
        const char *f = "*~5.1f";
        NEPH_put3(c, 2, "Bsp:", f, v.bsp);
        NEPH_put3(c, 3, "Bbsp:", f, v.bbsp);
        // The background rows come from the last zero record, whatever the data mode.
        NEPH_put3(c, 4, "BspBK:", f, d->zero.bspBK);
        NEPH_put3(c, 5, "BbspBK:", f, d->zero.bbspBK);
        NEPH_put3(c, 6, "BspBKShift:", f, d->zero.bspBKshift);
        NEPH_put3(c, 7, "BbspBKShift:", f, d->zero.bbspBKshift);
    }
    NEPH_separator(c);
    char text[32];
    mvwaddstr(w, 9, 1, "Flags:");
    snprintf(text, sizeof text, "   %04X", d->flags);
    mvwaddstr(w, 9, 18, text);
    mvwaddstr(w, 9, 30, "Sample T:");
    NEPH_put(c, 9, 44, "  *~3.1f", v.T_sample);
    mvwaddstr(w, 10, 1, "P hPa:");
    NEPH_put(c, 10, 18, " *~4.1f", v.P_sample);
    mvwaddstr(w, 10, 30, "Sample RH:");
    NEPH_put(c, 10, 44, "   *~2.1f", v.RH_sample);
    mvwaddstr(w, 11, 1, "Ang GR:");
    NEPH_put(c, 11, 18, "*~4.2f", v.aGR);
    mvwaddstr(w, 11, 30, "Cell T:");
    NEPH_put(c, 11, 44, "  *~3.1f", v.T_cell);
    mvwaddstr(w, 12, 1, "AnbB GR:");
    NEPH_put(c, 12, 18, "*~4.2f", v.abGR);
    // The time is -1 until a zero schedule has been received.
    NEPH_status_line(c, 13, d->zero_next);
    NEPH_update_spancheck(c);
}

// Stores a payload according to the model's message numbers; an unmatched type changes nothing.
// Schedule, modes and status are read as a bare time, flag word and BOOL, so those values must
// come first in their payloads.
template <class M> void msg_proc(void *prv, DISPLAY_common_params *cps, DISPLAY_msg_params *mp, void *)
{
    Prv<M> *d = (Prv<M> *)prv;
    // The common handler must accept the message before the payload is read as one of the model's
    // records.
    if (!NEPH_common_msg(&d->c, cps, mp))
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    NETMSG_type t = pm->msg->msg;
    if (t == M::average)
        memcpy(&d->avg, pm->pds, sizeof d->avg);
    else if (t == M::instant)
        memcpy(&d->instant, pm->pds, sizeof d->instant);
    else if (t == M::zero)
        memcpy(&d->zero, pm->pds, sizeof d->zero);
    else if (t == M::schedule)
        d->zero_next = *(const FTIME *)pm->pds;
    else if (t == M::modes)
        d->flags = *(const unsigned short *)pm->pds;
    else if (t == M::status)
        d->c.have_comms = *(const BOOL *)pm->pds ? TRUE : FALSE;
}

template <class M> BOOL keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    return NEPH_common_keypress(&((Prv<M> *)prv)->c, cps->uid, kp->key);
}

// Naming the callbacks here instantiates them for M, and the size is that of the same Prv<M> to
// which they cast their pointer. A callback from another model would read the state with the wrong
// layout.
template <class M> constexpr DISPLAY_DECL decl()
{
    return {sizeof(Prv<M>), init<M>, cleanup<M>, update<M>, msg_proc<M>, keypress<M>, NULL};
}

} // namespace

const DISPLAY_DECL DDCL_neph_aurora3000 = decl<Aurora3000>();
const DISPLAY_DECL DDCL_neph_aurora4000 = decl<Aurora4000>();
