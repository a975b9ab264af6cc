// The single-wavelength M903 nephelometer: instant values beside the
// running average, and the span check.
#include <cstring>

#include "displays.h"
#include "frame.h"
#include "generated/msg_list.h"
#include "nephspan.h"
#include "net_ds/nephm903.h"

namespace {

// Shows a single-wavelength nephelometer as a table with two columns, Instant and Average. Both
// columns come from the instant message, which carries the running average inside it; the separate
// average record is stored but not drawn. Init marks the records missing, NEPHM903_msg_proc
// replaces them whole, and the update formats them row by row through the display's one string
// buffer. Comms state, keys and the span check are left to the common NEPH code.
const NEPH_make kM903 = {NEPH_KIND_M903, 11, FALSE, (NETMSG_type)0, "displays/nephM903"};

struct NEPHM903_prv_data {
    NEPH_common c;
    NET_NEPHM903_Avg avg;
    NET_NEPHM903_Instant instant;
};

// Serves the average, the instant record and the running average nested in it, since the members
// have the same names in the three.
template <class R> void missing_record(R &r)
{
    r.bspg = r.greenref = r.T_neph = r.RH_neph = r.T_inlet = r.RH_inlet = r.P = MVC;
}

BOOL NEPHM903_init(void *prv, DISPLAY_common_params *cps, DISPLAY_match_params *mps, void *)
{
    NEPHM903_prv_data *d = (NEPHM903_prv_data *)prv;
    missing_record(d->avg);
    missing_record(d->instant);
    missing_record(d->instant.running);
    // The start times aren't touched by missing_record and get their own unknown value, -1.
    d->avg.start_time = d->instant.running.start_time = d->instant.start_time = -1;
    return NEPH_common_init(&d->c, &kM903, cps, mps, 31, 11);
}

void NEPHM903_cleanup(void *prv)
{
    NEPH_common_cleanup(&((NEPHM903_prv_data *)prv)->c);
}

void NEPHM903_update(void *prv, DISPLAY_common_params *, void *)
{
    NEPHM903_prv_data *d = (NEPHM903_prv_data *)prv;
    NEPH_common *c = &d->c;
    // Without a window there is nothing to draw on, and both pointers are needed below.
    if (!c->h.win || !c->h.win->win)
        return;
    DISPLAY_inst_frame(&c->h);
    WINDOW *w = c->h.win->win;
    mvwaddstr(w, 1, 13, " Instant");
    mvwaddstr(w, 1, 22, " Average");
    const NET_NEPHM903_Instant &in = d->instant;
    const NET_NEPHM903_Avg &ra = d->instant.running;
    // A missing value is passed through unscaled, because multiplying its code by 1e6 would make
    // it look like a reading. A real 2.5e-5 becomes 25.0.
    auto mm = [](double v) { return IS_MVC(v) ? v : v * 1e6; };
    // Built afresh on each draw, so a new line needs just one entry here. The seven entries fill
    // window rows 2 to 8; an eighth would run into the status line on row 9.
    struct Row {
        const char *label, *fmt;
        double now, avg;
    } rows[] = {
        {"Bs (1/Mm):", " *~5.1f", mm(in.bspg), mm(ra.bspg)},
        {"Green ref:", " *~5.1f", mm(in.greenref), mm(ra.greenref)},
        {"T inlet (C):", "    *~2.1f", in.T_inlet, ra.T_inlet},
        {"RH inlet (%):", "    *~2.1f", in.RH_inlet, ra.RH_inlet},
        {"T neph (C):", "    *~2.1f", in.T_neph, ra.T_neph},
        {"RH neph (%):", "    *~2.1f", in.RH_neph, ra.RH_neph},
        {"P (hPa):", "  *~4.1f", in.P, ra.P},
    };
    int y = 2;
    for (const Row &r : rows) {
        mvwaddstr(w, y, 1, r.label);
        // Both columns use the same buffer, so the first text must be put on the window before the
        // second is formatted.
        SFMT_altprintf(&c->h.sbfr, r.fmt, r.now);
        mvwaddstr(w, y, 13, SFMT_get_buffer(&c->h.sbfr));
        SFMT_altprintf(&c->h.sbfr, r.fmt, r.avg);
        mvwaddstr(w, y, 22, SFMT_get_buffer(&c->h.sbfr));
        y++;
    }
    // The -1 stands for no known next zero, as this display keeps no zero schedule.
    NEPH_status_line(c, 9, -1);
    NEPH_update_spancheck(c);
}

void NEPHM903_msg_proc(void *prv, DISPLAY_common_params *cps, DISPLAY_msg_params *mp, void *)
{
    NEPHM903_prv_data *d = (NEPHM903_prv_data *)prv;
    // A message that the common handler turns down must not reach the copies below, which rely on
    // the payload matching its type.
    if (!NEPH_common_msg(&d->c, cps, mp))
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    switch (pm->msg->msg) {
    case MSG_NEPHM903_AVERAGE:
        memcpy(&d->avg, pm->pds, sizeof d->avg);
        break;
    case MSG_NEPHM903_INSTANT:
        memcpy(&d->instant, pm->pds, sizeof d->instant);
        break;
    case MSG_NEPHM903_STATUS:
        d->c.have_comms = ((const NET_NEPHM903_Status *)pm->pds)->have_comms ? TRUE : FALSE;
        break;
    default:
        break;
    }
}

BOOL NEPHM903_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    return NEPH_common_keypress(&((NEPHM903_prv_data *)prv)->c, cps->uid, kp->key);
}

} // namespace

const DISPLAY_DECL DDCL_nephM903 = {sizeof(NEPHM903_prv_data), NEPHM903_init,     NEPHM903_cleanup, NEPHM903_update,
                                    NEPHM903_msg_proc,         NEPHM903_keypress, NULL};
