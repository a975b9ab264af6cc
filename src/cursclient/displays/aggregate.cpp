// The station summary: the console's background window with the control
// daemon's aggregated quantities, the wind, the stack flow, the bypass, the
// cut size and the active filter. One at a time, from the first source of
// summaries the console sees.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

#include "conf.h"
#include "cursdialog.h"
#include "diag.h"
#include "displays.h"
#include "frame.h"
#include "general_util.h"
#include "net_ds/cutpoints.h"
#include "net_ds/dispaggregator.h"
#include "net_ds/filter.h"
#include "net_ds/io.h"
#include "net_ds/log.h"
#include "util.h"

namespace {

// Keeps the latest values for the station summary and redraws the window from them. While no
// display exists, match hands messages to remember, which stores general states in g_seen and
// filter statuses per source; the first summary message then makes create build the record from
// the configuration and those states. From then on msg_proc passes messages to take, which updates
// the record, and update draws from the record alone. g_aggregate_active holds the display to one
// at a time until its source's termination notice clears it.
struct AGGREGATE_prv_data {
    WINS_window *win;
    SFMT_buffer sbfr;
    char name[32];
    NET_DISPAGGREGATOR_All all;
    char tag_filter[32];
    NET_FILTER_Status filter;
    BOOL filter_defined;
    char name_dP_pitot[32];
    double dP_pitot;
    NET_CUTPOINTS_Status cutpoints;
    BOOL cutpoints_defined;
    NET_LOG_AVG_Bypass bypass;
    NET_LOG_AVG_ContamFlags contam_flags;
};

using Prv = AGGREGATE_prv_data;

bool g_aggregate_active = false;

constexpr WORD k_out_of_sector = 4;
// Number of channel entries in the message structure; take uses it as the upper bound for the
// count a sender gives.
constexpr size_t k_io_entries = sizeof(NET_IO_MultiReal::chans) / sizeof(NET_IO_MultiReal::chans[0]);

// Accepts a null message or a null header, so a caller can put this test first and use pm after it
// in the same condition.
bool is_msg(const VAKMSG_proc_msg *pm, NETMSG_type t)
{
    return pm && pm->msg && pm->msg->msg == t;
}

// Reads pm without a check, so it has to follow is_msg or the guard at the top of take. A message
// without a source name matches no name.
bool from(const VAKMSG_proc_msg *pm, const char *name)
{
    return pm->src_name && strcmp(pm->src_name, name) == 0;
}

// "Aggregate;<source>;<key>" wins over "Aggregate;<key>"; a key given with
// an empty value is empty.
void setting(const char *source, const char *key, const char *dflt, char *out, size_t sz)
{
    CONF_node *n = CONF_lookup_tree_va(g_conf, "Aggregate", source, key, (const char *)NULL);
    if (n == NULL)
        n = CONF_lookup_tree_va(g_conf, "Aggregate", key, (const char *)NULL);
    UTIL_strncpynt(out, n == NULL ? dflt : n->value ? n->value : "", sz);
}

void set_missing(NET_DISPAGGREGATOR_One *o)
{
    o->in = o->ra = o->full_avg = o->min = o->max = MVC;
    o->t_min = o->t_max = MVC;
}

void start_values(Prv *pd)
{
    memset(pd, 0, sizeof *pd);
    NET_DISPAGGREGATOR_One *all = &pd->all.cncc;
    // Walks the summary's quantities as one array starting at cncc: the 17 table rows of update
    // and the wind direction make 18. They have to lie next to each other in the message
    // structure, and a quantity added there changes this count.
    for (size_t i = 0; i < 18; i++)
        set_missing(&all[i]);
    pd->filter.current_filter = 0;
    pd->filter.time_started = pd->filter.time_next = -1;
    for (double &v : pd->filter.volumes)
        v = MVC;
    pd->filter.V_bypass = MVC;
    // Zero would pass for a real reading after the memset, so values get MVC and times get -1.
    pd->dP_pitot = MVC;
    pd->cutpoints.cp_cur.val = pd->cutpoints.cp_next.val = -1;
    pd->cutpoints.time_cur = pd->cutpoints.time_next = -1;
    pd->bypass.flush_until = -1;
}

// The states a summary takes from any source, as last seen with or without
// a summary: the server replays the kept ones at the console's handshake,
// before the first summary comes. Untagged; the filter status is kept per
// source instead, since which sampler counts depends on the summary's tag.
Prv g_seen;

struct SeenFilter {
    char src[32];
    NET_FILTER_Status status;
};
// Oldest first, one per source.
constexpr size_t k_seen_filters = 16;
SeenFilter g_seen_filters[k_seen_filters];
size_t g_n_seen_filters = 0;

void remember_filter(const VAKMSG_proc_msg *pm)
{
    const char *src = pm->src_name ? pm->src_name : "";
    size_t i = 0;
    // Stored names are cut to 31 characters, so only that many are compared; otherwise a longer
    // name would never find its own entry and would be added again each time.
    while (i < g_n_seen_filters && strncmp(g_seen_filters[i].src, src, sizeof g_seen_filters[i].src - 1) != 0)
        i++;
    if (i == k_seen_filters)
        i = 0; // full: the oldest source goes
    else if (i == g_n_seen_filters)
        g_n_seen_filters++;
    // Closes the gap at i so that the last slot is free for the newest status. For a known source
    // at index 1 of 4, two entries move down and slot 3 is written; for a new source i is already
    // the last slot and nothing moves; when the list is full, 15 entries move and the oldest is
    // lost.
    memmove(&g_seen_filters[i], &g_seen_filters[i + 1], (g_n_seen_filters - 1 - i) * sizeof g_seen_filters[0]);
    SeenFilter *f = &g_seen_filters[g_n_seen_filters - 1];
    UTIL_strncpynt(f->src, src, sizeof f->src);
    memcpy(&f->status, pm->pds, sizeof f->status);
}

void take(Prv *pd, const VAKMSG_proc_msg *pm);

void remember(const VAKMSG_proc_msg *pm)
{
    static bool started = false;
    // The missing markers have to be in place before the first message is taken, and later calls
    // must not wipe what has been gathered.
    if (!started) {
        start_values(&g_seen);
        started = true;
    }
    if (is_msg(pm, MSG_FILTER_STATUS) && pm->pds)
        remember_filter(pm);
    // g_seen has no tag and no pitot name, so take stores a filter status from any source in it
    // and never a pitot pressure. create does not copy that filter status but searches the list
    // per source.
    take(&g_seen, pm);
}

Prv *create(const VAKMSG_proc_msg *pm)
{
    Prv *pd = (Prv *)malloc(sizeof(Prv));
    if (pd == NULL) {
        VAK_ASSERT_FAILED_ERRNO("(pd=(AGGREGATE_prv_data *)malloc(sizeof(AGGREGATE_prv_data))) != NULL");
        return NULL;
    }
    start_values(pd);
    UTIL_strncpynt(pd->name, pm->src_name ? pm->src_name : "", sizeof pd->name);
    // The settings are looked up under the source's name, so the name has to be copied first. With
    // no tag configured, a filter status from any source is accepted.
    setting(pd->name, "Tag;Filter", "", pd->tag_filter, sizeof pd->tag_filter);
    setting(pd->name, "Stack;Pitot", "Pd_P01", pd->name_dP_pitot, sizeof pd->name_dP_pitot);
    // Only these states carry over. The pitot pressure stays missing until the next matching
    // instant message.
    pd->cutpoints = g_seen.cutpoints;
    pd->cutpoints_defined = g_seen.cutpoints_defined;
    pd->bypass = g_seen.bypass;
    pd->contam_flags = g_seen.contam_flags;
    // The newest status whose source carries the tag.
    for (size_t i = g_n_seen_filters; i-- > 0 && !pd->filter_defined;) {
        const SeenFilter *f = &g_seen_filters[i];
        if (pd->tag_filter[0] == '\0' || VAKMSG_filter_name_and_tag(&g_lnk.msg_lnk, f->src, pd->tag_filter)) {
            pd->filter = f->status;
            pd->filter_defined = TRUE;
        }
    }
    SFMT_init_buffer(&pd->sbfr);
    // The bottom line of the screen is left free; update keeps the same size.
    pd->win = WINS_create(NULL, COLS, LINES - 1);
    // The buffer already exists here and has to be released with the record. match sets the active
    // flag only when create succeeds, so the next summary message tries again.
    if (pd->win == NULL) {
        SFMT_destroy_buffer(&pd->sbfr);
        free(pd);
        return NULL;
    }
    pd->win->flags |= WINS_FLAG_AT_BOTTOM;
    WINS_show_window(pd->win);
    return pd;
}

void *AGGREGATE_match(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    Prv *pd = (Prv *)prv;
    const VAKMSG_proc_msg *pm = mp ? mp->pm : NULL;
    if (pd == NULL) {
        // Runs before the tests below, so a message that opens no display is still remembered for
        // a later one.
        remember(pm);
        if (g_aggregate_active || !is_msg(pm, MSG_DISPAGGREGATOR_ALL) || pm->pds == NULL)
            return NULL;
        pd = create(pm);
        if (pd != NULL)
            g_aggregate_active = true;
        return pd;
    }
    // Only the source that opened the display can end it. Clearing the flag lets a later summary,
    // from the same or another source, open a new one.
    if (is_msg(pm, MSG_NOTIFY_CLIENT_TERMINATE) && from(pm, pd->name)) {
        g_aggregate_active = false;
        return NULL;
    }
    return pd;
}

void AGGREGATE_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    take((Prv *)prv, mp->pm);
}

void take(Prv *pd, const VAKMSG_proc_msg *pm)
{
    // The cases below copy whole structures out of the payload, so a message without one is
    // dropped here.
    if (pm == NULL || pm->msg == NULL || pm->pds == NULL)
        return;
    switch (pm->msg->msg) {
    case MSG_DISPAGGREGATOR_ALL:
        // Summaries count only from the source that opened the display. The other messages are
        // taken from any source, except that a filter status must also pass the tag.
        if (from(pm, pd->name)) {
            memcpy(&pd->all, pm->pds, sizeof pd->all);
            // The station name is printed with %s, so it is ended here in case the sender filled
            // the whole field.
            pd->all.station[sizeof pd->all.station - 1] = '\0';
        }
        break;
    case MSG_CUTPOINTS_STATUS:
        memcpy(&pd->cutpoints, pm->pds, sizeof pd->cutpoints);
        pd->cutpoints_defined = TRUE;
        break;
    case MSG_FILTER_STATUS:
        if (pd->tag_filter[0] != '\0' &&
            (pm->src_name == NULL || !VAKMSG_filter_name_and_tag(&g_lnk.msg_lnk, pm->src_name, pd->tag_filter)))
            break;
        memcpy(&pd->filter, pm->pds, sizeof pd->filter);
        pd->filter_defined = TRUE;
        break;
    case MSG_IO_INSTANT: {
        const NET_IO_MultiReal *r = (const NET_IO_MultiReal *)pm->pds;
        // The count is the sender's: never past the entries the payload holds.
        size_t n = r->n < k_io_entries ? r->n : k_io_entries;
        for (size_t i = 0; i < n; i++) {
            // The name may fill its field without a terminator, hence the copy with one byte more.
            // If several channels match the pitot name, the last one stays.
            char nm[sizeof r->chans[i].name + 1];
            UTIL_strncpynt(nm, r->chans[i].name, sizeof nm);
            if (nm[0] != '\0' && strcasecmp(nm, pd->name_dP_pitot) == 0)
                pd->dP_pitot = r->chans[i].val;
        }
        break;
    }
    case MSG_LOG_AVG_BYPASS:
        memcpy(&pd->bypass, pm->pds, sizeof pd->bypass);
        break;
    case MSG_LOG_AVG_CONTAM_FLAGS:
        memcpy(&pd->contam_flags, pm->pds, sizeof pd->contam_flags);
        break;
    default:
        break;
    }
}

bool missing(double v)
{
    return IS_MVC(v);
}

void put(Prv *pd, int row, int col, const char *text)
{
    int h = getmaxy(pd->win->win), w = getmaxx(pd->win->win);
    // Keeps text inside the frame and the length below positive. In a window 80 wide, text at
    // column 21 gets at most 58 characters and ends at column 78. update relies on this, as it
    // counts rows without looking at the window's height.
    if (row < 1 || row >= h - 1 || col >= w - 1)
        return;
    mvwaddnstr(pd->win->win, row, col, text, w - 1 - col);
}

// One number in the summary's format; a missing value stays missing.
const char *num(Prv *pd, double v, double scale)
{
    // MVC is passed on unscaled, since multiplying it would make it an ordinary number. A value of
    // 1.2e-5 with scale 1e6 is shown as 12.0. The text sits in the shared buffer, so a result has
    // to be drawn or copied before the next call.
    SFMT_altprintf(&pd->sbfr, "*~5.1f", missing(v) ? MVC : v * scale);
    return SFMT_get_buffer(&pd->sbfr);
}

void hms(FTIME t, char *out, size_t sz)
{
    out[0] = '\0';
    // A missing or negative time leaves the text empty, and its column stays blank. Otherwise the
    // result is the UTC time of day without the date: 3661.9 becomes 01:01:01.
    if (t < 0 || missing(t))
        return;
    time_t s = (time_t)floor(t);
    struct tm tm;
    if (gmtime_r(&s, &tm) != NULL)
        snprintf(out, sz, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

struct Row {
    const char *label;
    const NET_DISPAGGREGATOR_One *one;
    double scale;
};

void AGGREGATE_update(void *prv, DISPLAY_common_params *, void *)
{
    Prv *pd = (Prv *)prv;
    WINS_window *win = pd->win;
    // Done at every frame so that the window follows a change of the terminal's size.
    WINS_set_size(win, COLS, LINES - 1);
    WINS_absolute_move(win, 0, 0);
    int normal = FRAME_attr_normal();
    char title[96];
    if (pd->all.station[0] != '\0')
        snprintf(title, sizeof title, "KVIR/TZL aerosol monitoring station - %s", pd->all.station);
    else
        snprintf(title, sizeof title, "KVIR/TZL aerosol monitoring station");
    GENERAL_frame(win, title);

    char line[128];
    snprintf(line, sizeof line, "                            Latest ---Latest %2u Averages---  -------Time------",
             pd->all.n_avgs);
    put(pd, 1, 1, line);
    put(pd, 2, 1, "                    Current Average    Mean     Min     Max  Min      Max");

    const NET_DISPAGGREGATOR_All &a = pd->all;
    const Row rows[] = {
        {"N cncc       (1/cc)", &a.cncc, 1},       {"N cnca       (1/cc)", &a.cnca, 1},
        {"Bap blue     (1/Mm)", &a.bap[0], 1e6},   {"Bap green    (1/Mm)", &a.bap[1], 1e6},
        {"Bap red      (1/Mm)", &a.bap[2], 1e6},   {"Bsp blue     (1/Mm)", &a.bsp[0], 1e6},
        {"Bsp green    (1/Mm)", &a.bsp[1], 1e6},   {"Bsp red      (1/Mm)", &a.bsp[2], 1e6},
        {"Bbsp blue    (1/Mm)", &a.bbsp[0], 1e6},  {"Bbsp green   (1/Mm)", &a.bbsp[1], 1e6},
        {"Bbsp red     (1/Mm)", &a.bbsp[2], 1e6},  {"Alpha GR", &a.alphaGR, 1},
        {"AlphaB GR", &a.alphabGR, 1},             {"Neph P        (hPa)", &a.neph_P, 1},
        {"Neph T          (C)", &a.neph_T, 1},     {"Neph RH         (%)", &a.neph_RH, 1},
        {"Wind Speed    (m/s)", &a.wind_s, 1},
    };
    int y = 3;
    for (const Row &r : rows) {
        const NET_DISPAGGREGATOR_One *o = r.one;
        // A quantity with none of its five values takes up no row, and everything after it moves
        // up. The times of minimum and maximum do not count here.
        if (missing(o->in) && missing(o->ra) && missing(o->full_avg) && missing(o->min) && missing(o->max))
            continue;
        put(pd, y, 1, r.label);
        const double v[] = {o->in, o->ra, o->full_avg, o->min, o->max};
        // The five values start at columns 21, 29, 37, 45 and 53, under the headings written
        // above; a change here has to be matched there.
        for (int i = 0; i < 5; i++)
            put(pd, y, 21 + 8 * i, num(pd, v[i], r.scale));
        char t[16];
        hms(o->t_min, t, sizeof t);
        put(pd, y, 62, t);
        hms(o->t_max, t, sizeof t);
        put(pd, y, 71, t);
        y++;
    }

    const NET_DISPAGGREGATOR_One &wd = a.wind_d;
    bool oos = (pd->contam_flags.flags & k_out_of_sector) != 0;
    // The line is drawn for the sector warning alone too, with the missing direction values in
    // their places.
    if (oos || !missing(wd.in) || !missing(wd.ra) || !missing(wd.full_avg)) {
        std::string s = "Wind Dir.     (deg) ";
        s += num(pd, wd.in, 1);
        s += " ";
        s += num(pd, wd.ra, 1);
        s += " ";
        s += num(pd, wd.full_avg, 1);
        if (oos)
            s += "     OUT OF SECTOR";
        put(pd, y++, 1, s.c_str());
    }
    // A missing, zero or negative pressure gives no flow line, which also keeps the square root's
    // argument positive.
    if (!missing(pd->dP_pitot) && pd->dP_pitot > 0) {
        // The flow grows with the square root of the pressure: 1.0 gives about 1044 slpm and 4.0
        // about twice that.
        double q = 2011.0 * sqrt(pd->dP_pitot * 273.15 / 1013.25);
        std::string s = "Q stack      (slpm) ";
        s += num(pd, q, 1);
        put(pd, y++, 1, s.c_str());
    }
    // A bypass takes the place of the cut size, so the two lines never appear together.
    if (pd->bypass.bypassed) {
        wattrset(win->win, (int)COLOR_PAIR(CP_RED_BLUE));
        put(pd, y++, 1, "Bypassed");
        // Back to the normal attribute, or the lines that follow would be drawn in red too.
        wattrset(win->win, normal);
    } else if (pd->cutpoints_defined) {
        snprintf(line, sizeof line, "Cut size     %14s", pd->cutpoints.cp_cur.val != 0 ? "   Fine (1 um)" : "Coarse (10 um)");
        std::string s = line;
        // A next time of -1 means that no change is scheduled, and the line then ends with the
        // current size.
        if (pd->cutpoints.time_next != -1) {
            char t[16];
            hms(pd->cutpoints.time_next, t, sizeof t);
            s += "  NEXT  ";
            s += t;
        }
        put(pd, y++, 1, s.c_str());
    }
    if (pd->filter_defined) {
        // Filters are counted from 0 in the message and from 1 on the screen, so current_filter 0
        // is shown as 1.
        snprintf(line, sizeof line, "Active Filter       %7d %10s", pd->filter.current_filter + 1,
                 pd->filter.bypassed ? "(BYPASSED)" : "");
        put(pd, y++, 1, line);
    }
}

void AGGREGATE_cleanup(void *prv)
{
    Prv *pd = (Prv *)prv;
    // Releases what create set up inside the record, the buffer and the window, but not the record
    // itself.
    SFMT_destroy_buffer(&pd->sbfr);
    if (pd->win)
        WINS_delete(pd->win);
    pd->win = NULL;
}

} // namespace

const DISPLAY_DECL DDCL_AGGREGATE = {sizeof(AGGREGATE_prv_data), NULL, AGGREGATE_cleanup, AGGREGATE_update,
                                     AGGREGATE_msg_proc, NULL, AGGREGATE_match};
