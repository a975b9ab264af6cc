// The Lasair optical particle counter's display: 8 channels, each drawn
// two columns wide, whose diameters come from the client's information
// message.
#include <cstddef>
#include <cstdio>

#include "displays.h"
#include "generated/msg_list.h"
#include "net_ds/lasair.h"
#include "sizedist.h"

namespace {

constexpr int kBins = 8;

typedef struct {
    DISPLAY_inst_head h;
    SIZEDIST_state d;
    NET_LASAIR_Avg avg;
    NET_LASAIR_Instant instant;
    NET_LASAIR_Status status;
    NET_LASAIR_Info info;
} LASAIR_prv_data;

const double *select_bins(void *prv, int am)
{
    LASAIR_prv_data *pd = (LASAIR_prv_data *)prv;
    return am == SIZEDIST_AM_AVG ? pd->avg.dN : am == SIZEDIST_AM_RUNNING ? pd->instant.running.dN : pd->instant.dN;
}

BOOL have_comms(void *prv)
{
    return ((LASAIR_prv_data *)prv)->status.have_comms;
}

// Always the last instant; these formats have no blanks for missing
// values, so those print as nines.
void LASAIR_status_mode(void *prv, WINDOW *w, SFMT_buffer *b)
{
    LASAIR_prv_data *pd = (LASAIR_prv_data *)prv;
    const NET_LASAIR_Instant &in = pd->instant;
    WINS_center_string(pd->h.win, "Housekeeping", 1);
    auto row = [&](int n) { mvwaddstr(w, n, 1, SFMT_get_buffer(b)); };
    SFMT_altprintf(b, "Total counts (cm-3): *7.1f", in.N);
    row(2);
    SFMT_altprintf(b, "Flow (lpm):              *3.3f", in.Q);
    row(3);
    SFMT_altprintf(b, "Laser voltage:            *2.3f", in.V_laser);
    row(4);
    SFMT_altprintf(b, "Manifold:            %7d", in.manifold);
    row(5);
    SFMT_altprintf(b, "Searching:             %s", in.searching ? " TRUE" : "FALSE");
    row(6);
    for (int i = 0; i < 4; i++) {
        SFMT_altprintf(b, "Analog %d:                 *2.3f", i + 1, in.analog[i]);
        row(7 + i);
    }
}

const SIZEDIST_kind kKind = {
    34,
    22,
    {kBins, 11, 2, 20, 2, 34, "*~.2f"},
    "*~6.1f",
    {3,
     {"     D", "        dN", "  cum N(D)"},
     {"  (um)", "   (cm^-3)", "   (cm^-3)"},
     {1, 9, 19},
     {"*~3.2f", " *~7.1f", " *~7.1f"},
     2,
     16,
     kBins},
    offsetof(LASAIR_prv_data, d),
    select_bins,
    have_comms,
    LASAIR_status_mode,
    NULL,
};

BOOL LASAIR_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    LASAIR_prv_data *pd = (LASAIR_prv_data *)prv;
    SIZEDIST_init_state(&pd->d, kBins);
    for (int i = 0; i < kBins; i++)
        pd->instant.dN[i] = pd->instant.running.dN[i] = pd->avg.dN[i] = MVC;
    pd->instant.running.start_time = pd->avg.start_time = -1;
    NET_LASAIR_Instant &in = pd->instant;
    in.N = in.Q = in.V_laser = MVC;
    for (double &a : in.analog)
        a = MVC;
    in.running.Q = pd->avg.Q = MVC;
    in.manifold = -1;
    in.searching = FALSE;
    pd->status.have_comms = FALSE;
    SIZEDIST_update_bins(&kKind, prv);
    return DISPLAY_inst_init(&pd->h, mps, kKind.cols, kKind.rows);
}

void LASAIR_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((LASAIR_prv_data *)prv)->h);
}

void LASAIR_update(void *prv, DISPLAY_common_params *, void *)
{
    SIZEDIST_update(&kKind, prv);
}

const SIZEDIST_kept kKept[] = {
    {MSG_LASAIR_AVERAGE, offsetof(LASAIR_prv_data, avg), sizeof(NET_LASAIR_Avg), SIZEDIST_KEEP_AVG},
    {MSG_LASAIR_INFO, offsetof(LASAIR_prv_data, info), sizeof(NET_LASAIR_Info), SIZEDIST_KEEP_DIAMETERS},
    {MSG_LASAIR_INSTANT, offsetof(LASAIR_prv_data, instant), sizeof(NET_LASAIR_Instant), SIZEDIST_KEEP_INSTANT},
    {MSG_LASAIR_STATUS, offsetof(LASAIR_prv_data, status), sizeof(NET_LASAIR_Status), SIZEDIST_KEEP},
};

void LASAIR_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    SIZEDIST_msg_proc(&kKind, prv, mp, kKept, sizeof kKept / sizeof kKept[0]);
}

BOOL LASAIR_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    return SIZEDIST_keypress(&kKind, prv, cps->uid, kp->key);
}

} // namespace

const DISPLAY_DECL DDCL_lasair = {sizeof(LASAIR_prv_data), LASAIR_init,     LASAIR_cleanup, LASAIR_update,
                                  LASAIR_msg_proc,         LASAIR_keypress, NULL};
