// The SEMS mobility sizer's display: both sweeps of a scan as dN/dlogD,
// dV/dlogD and cumulative N(D), a table of one sweep, and housekeeping.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "displays.h"
#include "frame.h"
#include "generated/msg_list.h"
#include "net_ds/sems.h"
#include "sems_dist.h"
#include "sizedist.h"

namespace {

// The order carries meaning: each upward sweep is even and its downward partner is the next
// number. next_graph adds 1 to change sweep, and SEMS_drawgraph_mode divides by 2 for the quantity
// and takes the remainder for the sweep.
enum { GM_DNDLOGD_UP, GM_DNDLOGD_DOWN, GM_DVDLOGD_UP, GM_DVDLOGD_DOWN, GM_N_UP, GM_N_DOWN };

// D, dN_up, dN_down and dLogD are kept as received, with their ranges; the SEMS_derived members
// are recomputed from them in SEMS_msg_proc. dm chooses the page and gm the graph, so gm survives
// a visit to the table or the status page.
typedef struct {
    DISPLAY_inst_head h;
    NET_SEMS_Bins D;
    double D_max, D_min;
    NET_SEMS_Bins dN_up;
    double dN_up_max, dN_up_min;
    NET_SEMS_Bins dN_down;
    double dN_down_max, dN_down_min;
    NET_SEMS_Bins dLogD;
    double dLogD_max, dLogD_min;
    SEMS_derived N_up, N_down, dNdLogD_up, dNdLogD_down, dVdLogD_up, dVdLogD_down;
    NET_SEMS_Info info;
    NET_SEMS_Status stat;
    int dm, gm;
    BOOL tabular_up;
    int tabular_page;
} SEMS_prv_data;

const SIZEDIST_graph kGraph = {SEMS_BINS, 8, 1, 20, 8, 69, "*~.0f"};
// The five entries of each list belong to the five arrays that SEMS_tabular_mode passes, in the
// same order; a new column must be added in both places.
const SIZEDIST_table kTable = {5,
                               {"    D", "        dN", "  cum N(D)", "  dN/dlogD", "   dV/dlogD"},
                               {" (nm)", "   (cm^-3)", "   (cm^-3)", "   (cm^-3)", "(um^3/cm^3)"},
                               {1, 9, 19, 31, 45},
                               {"*~5.0f", "*~1.3.02e", "*~4.1f", "*~1.3.02e", "*~1.3.02e"},
                               1,
                               17,
                               SEMS_BINS};

// The bins become MVC but the total becomes 0, so the status page shows zero integrals before any
// sweep arrives.
void empty_derived(SEMS_derived *d)
{
    for (double &v : d->v)
        v = MVC;
    SIZEDIST_empty(&d->max, &d->min);
    d->total = 0;
}

void missing_bins(NET_SEMS_Bins *b, double *max, double *min)
{
    b->start_time = MVC;
    for (double &v : b->v)
        v = MVC;
    SIZEDIST_empty(max, min);
}

BOOL SEMS_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    SEMS_prv_data *pd = (SEMS_prv_data *)prv;
    pd->dm = SIZEDIST_DM_GRAPH;
    pd->gm = GM_DNDLOGD_UP;
    pd->tabular_up = TRUE;
    pd->tabular_page = 0;
    missing_bins(&pd->D, &pd->D_max, &pd->D_min);
    missing_bins(&pd->dN_up, &pd->dN_up_max, &pd->dN_up_min);
    missing_bins(&pd->dN_down, &pd->dN_down_max, &pd->dN_down_min);
    missing_bins(&pd->dLogD, &pd->dLogD_max, &pd->dLogD_min);
    // All six are emptied because update may draw any of them before the first message.
    for (SEMS_derived *d : {&pd->N_up, &pd->N_down, &pd->dNdLogD_up, &pd->dNdLogD_down, &pd->dVdLogD_up,
                            &pd->dVdLogD_down})
        empty_derived(d);
    NET_SEMS_Info &i = pd->info;
    i.T = i.rh = i.P_impactor = i.HV_out = i.P_dma = i.Q_sheath = i.Q_excess = i.Q_mono = MVC;
    i.T_CPC_condenser = i.T_CPC_saturator = MVC;
    pd->stat.have_comms = FALSE;
    return DISPLAY_inst_init(&pd->h, mps, 69, 22);
}

void SEMS_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((SEMS_prv_data *)prv)->h);
}

// The range of a received array (0 included).
void SEMS_proc_bin(NET_SEMS_Bins *b, double *max, double *min)
{
    // The same array is given as input and output, so the values are processed in place and no
    // second copy is kept.
    SIZEDIST_values(b->v, SEMS_BINS, b->v, max, min);
}

void SEMS_drawgraph_mode(SEMS_prv_data *pd, WINDOW *w)
{
    // Indexed by gm, so the entries must keep the order of the GM_ values.
    static const struct {
        const char *title, *y_fmt;
    } kModes[] = {
        {"dN/dlogD, upward sweep", "*~.1e"},   {"dN/dlogD, downward sweep", "*~.1e"},
        {"dV/dlogD, upward sweep", "*~.1e"},   {"dV/dlogD, downward sweep", "*~.1e"},
        {"cum N(D), upward sweep", "*~7.0f"}, {"cum N(D), downward sweep", "*~7.0f"},
    };
    // Row is the quantity and column the sweep. GM_DVDLOGD_DOWN is 3, and 3 / 2 = 1 with remainder
    // 1 selects dVdLogD_down.
    const SEMS_derived *pairs[3][2] = {{&pd->dNdLogD_up, &pd->dNdLogD_down},
                                       {&pd->dVdLogD_up, &pd->dVdLogD_down},
                                       {&pd->N_up, &pd->N_down}};
    int gm = pd->gm >= 0 && pd->gm <= 5 ? pd->gm : 0;
    const SEMS_derived *const *pair = pairs[gm / 2];
    double y_max, y_min;
    // The y range covers both sweeps of the quantity, so the axis stays the same when the user
    // flips between up and down and the curves can be compared.
    SEMS_joint_range(pair[0], pair[1], &y_max, &y_min);
    WINS_center_string(pd->h.win, kModes[gm].title, 1);
    SIZEDIST_draw_graph(w, &pd->h.sbfr, &kGraph, pd->D.v, pd->D_min, pd->D_max, pair[gm % 2]->v, y_min, y_max,
                        kModes[gm].y_fmt);
}

void SEMS_tabular_mode(SEMS_prv_data *pd, WINDOW *w)
{
    BOOL up = pd->tabular_up;
    // The diameters are common to both sweeps; the other four columns follow tabular_up.
    const double *arrays[5] = {pd->D.v, up ? pd->dN_up.v : pd->dN_down.v, up ? pd->N_up.v : pd->N_down.v,
                               up ? pd->dNdLogD_up.v : pd->dNdLogD_down.v, up ? pd->dVdLogD_up.v : pd->dVdLogD_down.v};
    SIZEDIST_draw_table(w, &pd->h.sbfr, &kTable, pd->tabular_page, arrays);
}

void SEMS_status_mode(SEMS_prv_data *pd, WINDOW *w)
{
    SFMT_buffer *b = &pd->h.sbfr;
    // Draws whatever the shared buffer holds, so each SFMT_altprintf needs its row call before the
    // next one overwrites the text.
    auto row = [&](int n) { mvwaddstr(w, n, 1, SFMT_get_buffer(b)); };
    mvwaddstr(w, 1, 1, "Integrals:      dN     dN/dlogD     dV/dlogD");
    mvwaddstr(w, 2, 1, "           (cm^-3)      (cm^-3)  (um^3/cm^3)");
    SFMT_altprintf(b, "   Upward:  *~4.1f     *~1.3.02e     *~1.3.02e", pd->N_up.total, pd->dNdLogD_up.total,
                   pd->dVdLogD_up.total);
    row(3);
    SFMT_altprintf(b, " Downward:  *~4.1f     *~1.3.02e     *~1.3.02e", pd->N_down.total, pd->dNdLogD_down.total,
                   pd->dVdLogD_down.total);
    row(4);
    const NET_SEMS_Info &i = pd->info;
    // The readings fill rows 6 to 15, below the integrals on rows 3 and 4. Each format takes
    // exactly one value, which lets a single loop print them.
    const struct {
        int row;
        const char *fmt;
        double v;
    } rows[] = {
        {6, "T:               *~3.2f", i.T},
        {7, "RH:              *~3.2f", i.rh},
        {8, "P impactor:     *~4.2f", i.P_impactor},
        {9, "HV out:            *~1.3.02ef", i.HV_out},
        {10, "P dma:          *~4.2f", i.P_dma},
        {11, "Q sheath:        *~3.2f", i.Q_sheath},
        {12, "Q excess:        *~3.2f", i.Q_excess},
        {13, "Q mono:          *~3.2f", i.Q_mono},
        {14, "T CPC condenser: *~3.2f", i.T_CPC_condenser},
        {15, "T CPC saturator: *~3.2f", i.T_CPC_saturator},
    };
    for (const auto &r : rows) {
        SFMT_altprintf(b, r.fmt, r.v);
        row(r.row);
    }
}

void SEMS_update(void *prv, DISPLAY_common_params *, void *)
{
    SEMS_prv_data *pd = (SEMS_prv_data *)prv;
    if (!pd->h.win || !pd->h.win->win)
        return;
    DISPLAY_inst_frame(&pd->h);
    WINDOW *w = pd->h.win->win;
    // The page is drawn in white on blue; the normal attribute is put back before the warning, so
    // the colours do not carry over.
    wattrset(w, (int)COLOR_PAIR(CP_WHITE_BLUE));
    // The page is drawn whatever the comms, the warning over it.
    switch (pd->dm) {
    case SIZEDIST_DM_TABULAR:
        SEMS_tabular_mode(pd, w);
        break;
    case SIZEDIST_DM_STATUS:
        SEMS_status_mode(pd, w);
        break;
    // An unknown dm falls back to the graph.
    default:
        SEMS_drawgraph_mode(pd, w);
        break;
    }
    wattrset(w, FRAME_attr_normal());
    if (!pd->stat.have_comms)
        DISPLAY_inst_nocomms(&pd->h, 11);
}

// Recomputes one sweep's distributions after its counts change. dN/dlogD needs dN and dLogD,
// dV/dlogD needs D as well, and the cumulative curve needs dN alone.
void sweep(SEMS_prv_data *pd, BOOL up, bool cumulative)
{
    const double *dN = up ? pd->dN_up.v : pd->dN_down.v;
    SEMS_size_dist(dN, pd->dLogD.v, up ? &pd->dNdLogD_up : &pd->dNdLogD_down);
    SEMS_volume_dist(dN, pd->dLogD.v, pd->D.v, up ? &pd->dVdLogD_up : &pd->dVdLogD_down);
    if (cumulative)
        SEMS_cumulative(dN, up ? &pd->N_up : &pd->N_down);
}

void SEMS_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    SEMS_prv_data *pd = (SEMS_prv_data *)prv;
    if (!DISPLAY_inst_own_message(&pd->h, mp))
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    if (!pm->msg || !pm->pds)
        return;
    // The cast is made before the type is known, so bins may be read only in the four cases whose
    // payload is an array of bins.
    const NET_SEMS_Bins *bins = (const NET_SEMS_Bins *)pm->pds;
    switch (pm->msg->msg) {
    // The arrays come in separate messages, so each case recomputes what depends on the one that
    // changed, using the latest of the others. The diameters enter only the volume distributions,
    // hence just those two here.
    case MSG_SEMS_D:
        pd->D = *bins;
        SEMS_proc_bin(&pd->D, &pd->D_max, &pd->D_min);
        SEMS_volume_dist(pd->dN_up.v, pd->dLogD.v, pd->D.v, &pd->dVdLogD_up);
        SEMS_volume_dist(pd->dN_down.v, pd->dLogD.v, pd->D.v, &pd->dVdLogD_down);
        break;
    // The bin widths enter both dN/dlogD and dV/dlogD, so both are redone for both sweeps; the
    // cumulative curves do not use them and are left alone.
    case MSG_SEMS_DLOGD:
        pd->dLogD = *bins;
        SEMS_proc_bin(&pd->dLogD, &pd->dLogD_max, &pd->dLogD_min);
        SEMS_size_dist(pd->dN_up.v, pd->dLogD.v, &pd->dNdLogD_up);
        SEMS_size_dist(pd->dN_down.v, pd->dLogD.v, &pd->dNdLogD_down);
        SEMS_volume_dist(pd->dN_up.v, pd->dLogD.v, pd->D.v, &pd->dVdLogD_up);
        SEMS_volume_dist(pd->dN_down.v, pd->dLogD.v, pd->D.v, &pd->dVdLogD_down);
        break;
    // New counts affect their own sweep only, so the other sweep's curves are untouched.
    case MSG_SEMS_DN_DOWN:
        pd->dN_down = *bins;
        SEMS_proc_bin(&pd->dN_down, &pd->dN_down_max, &pd->dN_down_min);
        sweep(pd, FALSE, true);
        break;
    case MSG_SEMS_DN_UP:
        pd->dN_up = *bins;
        SEMS_proc_bin(&pd->dN_up, &pd->dN_up_max, &pd->dN_up_min);
        sweep(pd, TRUE, true);
        break;
    case MSG_SEMS_INFO:
        pd->info = *(const NET_SEMS_Info *)pm->pds;
        break;
    case MSG_SEMS_STATUS:
        pd->stat = *(const NET_SEMS_Status *)pm->pds;
        break;
    default:
        break;
    }
}

// The mode a graph key or menu entry selects: the downward sweep when the
// upward one of that quantity is shown, else the upward one.
int next_graph(const SEMS_prv_data *pd, int up_mode)
{
    // With up_mode 2, a graph on screen and gm at 2 the result is 3; with gm at 3, or with the
    // table showing, it is 2. Repeated presses therefore alternate between the sweeps.
    return pd->dm == SIZEDIST_DM_GRAPH && pd->gm == up_mode ? up_mode + 1 : up_mode;
}

// Holds the instance's uid rather than a pointer to its data, since the display may be gone by the
// time the button is pressed.
struct ModeButton {
    DWORD uid;
    int dm, gm;
    BOOL up;
};

void SEMS_button_setmode_close(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data,
                               CURSDIALOG_button_action *act)
{
    // Set before the lookup, so the dialog closes even when the display no longer exists.
    act->close_dialog = TRUE;
    const ModeButton *b = (const ModeButton *)w_data;
    SEMS_prv_data *pd = (SEMS_prv_data *)DISPLAY_privatedata_by_uid(b->uid);
    if (!pd)
        return;
    // Each branch takes just the fields its mode uses, so choosing the table leaves gm alone and
    // choosing a graph leaves tabular_up alone.
    if (b->dm == SIZEDIST_DM_TABULAR) {
        pd->dm = SIZEDIST_DM_TABULAR;
        pd->tabular_up = b->up;
    } else if (b->dm == SIZEDIST_DM_GRAPH) {
        pd->dm = SIZEDIST_DM_GRAPH;
        pd->gm = b->gm;
    } else {
        pd->dm = SIZEDIST_DM_STATUS;
    }
}

void SEMS_open_menu(SEMS_prv_data *pd, DWORD uid)
{
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), pd->h.display_name, 0, &uid,
                                             sizeof uid, NULL, NULL);
    if (!dlg)
        return;
    WINS_UID ident;
    memset(ident, 0, sizeof ident);
    WINS_uid_of_window(pd->h.win, &ident);
    CURSDIALOG_add_button(dlg, 1, 1, 0, CURSDIALOG_BUTTON_LINE, '1', "1 Hide window",
                          DIALOG_DEFAULT_button_hide_window_close, ident, sizeof ident, NULL);
    // Worked out when the menu opens: with the table showing, the button offers the other sweep;
    // from any other page it starts with the upward one.
    BOOL table_up = pd->dm == SIZEDIST_DM_TABULAR ? !pd->tabular_up : TRUE;
    const struct {
        const char *label;
        int hot;
        ModeButton b;
    } buttons[] = {
        {"N Display dN/dlogD", 'N', {uid, SIZEDIST_DM_GRAPH, next_graph(pd, GM_DNDLOGD_UP), pd->tabular_up}},
        {"V Display dV/dlogD", 'V', {uid, SIZEDIST_DM_GRAPH, next_graph(pd, GM_DVDLOGD_UP), pd->tabular_up}},
        {"C Display cum N(D)", 'C', {uid, SIZEDIST_DM_GRAPH, next_graph(pd, GM_N_UP), pd->tabular_up}},
        {"T Display tabular mode", 'T', {uid, SIZEDIST_DM_TABULAR, pd->gm, table_up}},
        {"H Display housekeeping information", 'H', {uid, SIZEDIST_DM_STATUS, pd->gm, pd->tabular_up}},
    };
    // Row 1 holds the hide button, so these follow from row 2.
    int row = 2;
    for (const auto &b : buttons)
        CURSDIALOG_add_button(dlg, 1, row++, 0, CURSDIALOG_BUTTON_LINE, b.hot, b.label, SEMS_button_setmode_close,
                              &b.b, sizeof b.b, NULL);
}

BOOL SEMS_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    SEMS_prv_data *pd = (SEMS_prv_data *)prv;
    if (!pd->h.win || !pd->h.win->focused)
        return FALSE;
    // The window's default keys are tried first, so a key handled there never reaches the letters
    // below.
    if (WINS_default_keyhandler(pd->h.win, kp->key))
        return TRUE;
    // The n, v and c cases are the only ones that leave the switch by break; the others return.
    // The lines after the switch therefore run with a valid graph mode.
    int up_mode = -1;
    switch (kp->key) {
    case 'n':
    case 'N':
        up_mode = GM_DNDLOGD_UP;
        break;
    case 'v':
    case 'V':
        up_mode = GM_DVDLOGD_UP;
        break;
    case 'c':
    case 'C':
        up_mode = GM_N_UP;
        break;
    case 't':
    case 'T':
        // Flipping the sweep keeps the current page, so the same bins can be compared; coming from
        // another mode starts at the first page of the upward sweep.
        if (pd->dm == SIZEDIST_DM_TABULAR) {
            pd->tabular_up = !pd->tabular_up;
        } else {
            pd->dm = SIZEDIST_DM_TABULAR;
            pd->tabular_up = TRUE;
            pd->tabular_page = 0;
        }
        return TRUE;
    case 'h':
    case 'H':
    case 's':
    case 'S':
        pd->dm = SIZEDIST_DM_STATUS;
        return TRUE;
    case 'm':
    case 'M':
        SEMS_open_menu(pd, cps->uid);
        return TRUE;
    // Outside the table the page keys are reported as unhandled. Within it they are consumed even
    // on the last page, where the page number stays put.
    case KEY_NPAGE:
        if (pd->dm != SIZEDIST_DM_TABULAR)
            return FALSE;
        if (pd->tabular_page + 1 < SIZEDIST_pages(&kTable))
            pd->tabular_page++;
        return TRUE;
    case KEY_PPAGE:
        if (pd->dm != SIZEDIST_DM_TABULAR)
            return FALSE;
        if (pd->tabular_page > 0)
            pd->tabular_page--;
        return TRUE;
    default:
        return FALSE;
    }
    // gm has to be set before dm, because next_graph looks at dm to see whether a graph is on
    // screen. With gm at 0 and the table showing, N gives 0; if dm were set first, it would look
    // like a second press and give 1.
    pd->gm = next_graph(pd, up_mode);
    pd->dm = SIZEDIST_DM_GRAPH;
    return TRUE;
}

} // namespace

const DISPLAY_DECL DDCL_sems = {sizeof(SEMS_prv_data), SEMS_init,     SEMS_cleanup, SEMS_update,
                                SEMS_msg_proc,         SEMS_keypress, NULL};
