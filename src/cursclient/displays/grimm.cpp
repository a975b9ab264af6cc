// The Grimm optical particle counter's display: 31 bins whose diameters
// come from the client's information message.
#include <cstddef>
#include <cstdio>

#include "displays.h"
#include "generated/msg_list.h"
#include "net_ds/common.h"
#include "net_ds/grimm.h"
#include "sizedist.h"

namespace {

// Every dN array here must have at least this many elements, because GRIMM_init writes that many
// without a further check.
constexpr int kBins = 31;

// Apart from h and d, each member is the latest copy of one message. The kKept table names these
// members by offset, so one can be moved freely within the struct, but a change of its type needs
// the matching size in kKept.
typedef struct {
    DISPLAY_inst_head h;
    SIZEDIST_state d;
    NET_GRIMM_Avg avg;
    NET_GRIMM_Instant instant;
    NET_GRIMM_Status status;
    NET_GRIMM_Info info;
    NET_COMMON_CNC_Instant cin;
} GRIMM_prv_data;

// Picks the array for the chosen average mode. Any mode other than AVG and RUNNING falls through
// to the instantaneous counts, so the result is never null.
const double *select_bins(void *prv, int am)
{
    GRIMM_prv_data *pd = (GRIMM_prv_data *)prv;
    return am == SIZEDIST_AM_AVG ? pd->avg.dN : am == SIZEDIST_AM_RUNNING ? pd->instant.running.dN : pd->instant.dN;
}

BOOL have_comms(void *prv)
{
    return ((GRIMM_prv_data *)prv)->status.have_comms;
}

// Always the last instant, whatever the average mode.
void GRIMM_status_mode(void *prv, WINDOW *w, SFMT_buffer *b)
{
    GRIMM_prv_data *pd = (GRIMM_prv_data *)prv;
    const NET_GRIMM_Instant &in = pd->instant;
    WINS_center_string(pd->h.win, "Housekeeping", 1);
    auto row = [&](int n) { mvwaddstr(w, n, 1, SFMT_get_buffer(b)); };
    SFMT_altprintf(b, "Conc (cm-3):  *~5.1f", pd->cin.in);
    row(2);
    SFMT_altprintf(b, "Flow (lpm):      *~2.3f", in.Q);
    row(3);
    // The rows differ only in label and value, so they are listed as data. The common value type
    // is int, which is why flags is cast.
    const struct {
        const char *fmt;
        int v;
    } ints[] = {
        {"Error code:    %4d", (int)in.flags}, {"Location:      %4d", in.loc},       {"GF:            %4d", in.gf},
        {"Battery:       %4d", in.batt},       {"Motor current: %4d", in.I_motor}, {"Zero filter:   %4d", in.zero_filter},
        {"Calibration:   %4d", in.cal},
    };
    // The seven table entries take rows 4 to 10, so the three sensor rows land on 11 to 13. A
    // further entry pushes the sensors down by one without other changes.
    int n = 4;
    for (const auto &i : ints) {
        SFMT_altprintf(b, i.fmt, i.v);
        row(n++);
    }
    for (int s = 0; s < 3; s++) {
        SFMT_altprintf(b, "Sens %d:        %4d", s + 1, in.sens[s]);
        row(n++);
    }
}

// Describes this instrument to the shared SIZEDIST code: layout, formats, where the state sits
// inside the private data, and the callbacks. The initialiser is positional, so its order must
// follow SIZEDIST_kind.
const SIZEDIST_kind kKind = {
    54,
    22,
    {kBins, 8, 1, 20, 3, 54, "*~.1f"},
    "*~5.1f",
    {3,
     {"    D", "        dN", "  cum N(D)"},
     {" (um)", "   (cm^-3)", "   (cm^-3)"},
     {1, 9, 19},
     {"*~2.2f", "   *~5.1f", "   *~5.1f"},
     2,
     16,
     kBins},
    offsetof(GRIMM_prv_data, d),
    select_bins,
    have_comms,
    GRIMM_status_mode,
    NULL,
};

BOOL GRIMM_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    GRIMM_prv_data *pd = (GRIMM_prv_data *)prv;
    SIZEDIST_init_state(&pd->d, kBins);
    // MVC marks all three sets of counts as missing; a zero would read as a measured concentration
    // of nothing.
    for (int i = 0; i < kBins; i++)
        pd->instant.dN[i] = pd->instant.running.dN[i] = pd->avg.dN[i] = MVC;
    pd->instant.running.start_time = pd->avg.start_time = -1;
    NET_GRIMM_Instant &in = pd->instant;
    // These are integers and cannot rely on MVC, so -1 stands for no value until the first instant
    // message replaces it.
    in.loc = in.gf = in.batt = in.I_motor = in.zero_filter = in.cal = -1;
    in.sens[0] = in.sens[1] = in.sens[2] = -1;
    pd->status.have_comms = FALSE;
    // Sets up the bins before any information message has been kept; the SIZEDIST_KEEP_DIAMETERS
    // row in kKept covers the later arrival of diameters.
    SIZEDIST_update_bins(&kKind, prv);
    return DISPLAY_inst_init(&pd->h, mps, kKind.cols, kKind.rows);
}

void GRIMM_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((GRIMM_prv_data *)prv)->h);
}

void GRIMM_update(void *prv, DISPLAY_common_params *, void *)
{
    SIZEDIST_update(&kKind, prv);
}

// Each row gives a message, the offset and size of its copy, and what SIZEDIST_msg_proc is to do
// with it. A new message needs a member in GRIMM_prv_data and a row here; the row count is
// computed from the array.
const SIZEDIST_kept kKept[] = {
    {MSG_GRIMM_AVERAGE, offsetof(GRIMM_prv_data, avg), sizeof(NET_GRIMM_Avg), SIZEDIST_KEEP_AVG},
    {MSG_GRIMM_INFO, offsetof(GRIMM_prv_data, info), sizeof(NET_GRIMM_Info), SIZEDIST_KEEP_DIAMETERS},
    {MSG_GRIMM_INSTANT, offsetof(GRIMM_prv_data, instant), sizeof(NET_GRIMM_Instant), SIZEDIST_KEEP_INSTANT},
    {MSG_GRIMM_STATUS, offsetof(GRIMM_prv_data, status), sizeof(NET_GRIMM_Status), SIZEDIST_KEEP},
    {MSG_COMMON_CNC_INSTANT, offsetof(GRIMM_prv_data, cin), sizeof(NET_COMMON_CNC_Instant), SIZEDIST_KEEP},
};

void GRIMM_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    SIZEDIST_msg_proc(&kKind, prv, mp, kKept, sizeof kKept / sizeof kKept[0]);
}

BOOL GRIMM_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    return SIZEDIST_keypress(&kKind, prv, cps->uid, kp->key);
}

} // namespace

const DISPLAY_DECL DDCL_grimm = {sizeof(GRIMM_prv_data), GRIMM_init,     GRIMM_cleanup, GRIMM_update,
                                 GRIMM_msg_proc,         GRIMM_keypress, NULL};
