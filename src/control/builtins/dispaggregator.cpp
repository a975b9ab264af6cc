/*
 * Keeps 18 rings of recent averages and sends a summary of them once a second. Average messages go
 * through add_to_boxcar, which maintains the mean and extremes of a ring; instant messages only
 * replace its live values. The timed event reads the live wind from the I/O side, copies the rings
 * into one payload with fill_net_one and sends it. Init allocates the rings, post_init starts the
 * event, and cleanup deletes the event before freeing what it reads.
 */
#include "dispaggregator.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "builtins.h"
#include "diag.h"
#include "io.h"
#include "net_ds/common.h"
#include "net_ds/io.h"
#include "outlet.h"
#include "settings.h"

namespace {

using Prv = DISPAGGREGATOR_prv_data;
using Boxcar = DISPAGGREGATOR_boxcar;

constexpr unsigned k_none = (unsigned)-1;
constexpr size_t k_io_entries = sizeof(NET_IO_MultiReal::chans) / sizeof(NET_IO_MultiReal::chans[0]);

// The 18 rings, in the order of the payload.
template <typename Fn> void each_boxcar(Prv *pd, Fn fn)
{
    // Init and cleanup reach the rings only through this list, so a ring left out would have no
    // storage. The assertion has to be raised together with a new entry.
    Boxcar *all[] = {&pd->cncc,    &pd->cnca,     &pd->bap[0],  &pd->bap[1],  &pd->bap[2],
                     &pd->bsp[0],  &pd->bsp[1],   &pd->bsp[2],  &pd->bbsp[0], &pd->bbsp[1],
                     &pd->bbsp[2], &pd->alphaGR,  &pd->alphabGR, &pd->neph_P, &pd->neph_T,
                     &pd->neph_RH, &pd->wind_s,   &pd->wind_d};
    static_assert(sizeof all / sizeof all[0] == 18);
    for (Boxcar *b : all)
        fn(b);
}

bool boxcar_init(Boxcar *b, unsigned n)
{
    // The parameter n is the capacity, while b->n counts the values stored. On failure one of the
    // two blocks may be held; the caller releases it with free_boxcar.
    b->vals = (double *)calloc(n, sizeof(double));
    b->times = (FTIME *)malloc(n * sizeof(FTIME));
    if (!VAK_CHECK(b->vals != NULL && b->times != NULL))
        return false;
    for (unsigned i = 0; i < n; i++)
        b->times[i] = -1;
    b->mean = MVC;
    b->i_min = b->i_max = k_none;
    b->n = 0;
    b->insert = 0;
    b->ra = MVC;
    b->instant = MVC;
    return true;
}

void free_boxcar(Boxcar *b)
{
    free(b->vals);
    free(b->times);
    b->vals = NULL;
    b->times = NULL;
}

void copy_text(char *dst, const char *src, size_t size)
{
    // Cuts the text to size - 1 characters, 31 for a 32-byte field, and terminates it. src must
    // not be null.
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// A key given with an empty value is a node without one: empty, not the
// default.
const char *text_or_empty(CONF_node *node, const char *key, const char *dflt)
{
    CONF_node *n = node ? CONF_lookup_tree(node, key) : NULL;
    if (n == NULL)
        return dflt;
    return n->value ? n->value : "";
}

// An empty tag admits every source.
bool admits(const char *tag, const VAKMSG_proc_msg *pm)
{
    if (tag[0] == '\0')
        return true;
    // With a tag set, a message without a source name is refused.
    return pm->src_name != NULL && OUTLET_has_tag(pm->src_name, tag);
}

void set_live(Boxcar *b, double in, double ra)
{
    // The stored window, its mean and its extremes are not touched.
    b->instant = FINITE_OR_MVC(in);
    b->ra = FINITE_OR_MVC(ra);
}

// Fills 11 entries. The order must match neph_values, because the callers pair ring and value by
// index alone.
void neph_rings(Prv *pd, Boxcar **r)
{
    for (int i = 0; i < 3; i++) {
        r[i] = &pd->bsp[i];
        r[3 + i] = &pd->bbsp[i];
    }
    r[6] = &pd->alphaGR;
    r[7] = &pd->alphabGR;
    r[8] = &pd->neph_P;
    r[9] = &pd->neph_T;
    r[10] = &pd->neph_RH;
}

void neph_values(const NET_COMMON_Neph_Shared &s, double *v)
{
    for (int i = 0; i < 3; i++) {
        v[i] = s.bsp[i];
        v[3 + i] = s.bbsp[i];
    }
    v[6] = s.alphaGR;
    v[7] = s.alphabGR;
    v[8] = s.P_neph;
    v[9] = s.T_neph;
    v[10] = s.RH_neph;
}

BOOL DISPAGGREGATOR_init(void *prv, BUILTIN_common_params *, CONF_node *root, CONF_node *local, BUILTIN_running *)
{
    Prv *pd = (Prv *)prv;
    pd->n_avg = SETTING_count(local, "N_Avg", 60, SETTING_MOST_SAMPLES);
    // The difference between absent and empty matters here: an empty tag admits every source, and
    // an empty wind channel switches that wind quantity off.
    copy_text(pd->tag_cncc, text_or_empty(local, "Tag;CNCC", "cncc"), sizeof pd->tag_cncc);
    copy_text(pd->tag_cnca, text_or_empty(local, "Tag;CNCA", "cnca"), sizeof pd->tag_cnca);
    copy_text(pd->tag_psap, text_or_empty(local, "Tag;PSAP", "psap"), sizeof pd->tag_psap);
    copy_text(pd->tag_neph, text_or_empty(local, "Tag;Neph", "ref"), sizeof pd->tag_neph);
    copy_text(pd->chan_wind_s, text_or_empty(local, "WindSpeed;Chan", "WS"), sizeof pd->chan_wind_s);
    copy_text(pd->chan_wind_d, text_or_empty(local, "WindDirection;Chan", "WD"), sizeof pd->chan_wind_d);
    copy_text(pd->station, SETTING_text(root, "Disk;StationID", "NIL"), sizeof pd->station);
    // The cast keeps a character above 127 from reaching toupper as a negative number, which is
    // undefined.
    for (char *c = pd->station; *c; c++)
        *c = (char)toupper((unsigned char)*c);

    bool ok = true;
    // After the first failure the remaining rings are skipped. Freeing them all is still right,
    // since their pointers are null in the zero-filled private block.
    each_boxcar(pd, [&](Boxcar *b) { ok = ok && boxcar_init(b, pd->n_avg); });
    if (!ok) {
        each_boxcar(pd, free_boxcar);
        return FALSE;
    }
    return TRUE;
}

void DISPAGGREGATOR_post_init(void *prv, BUILTIN_common_params *cp, BUILTIN_running *)
{
    Prv *pd = (Prv *)prv;
    // The parameter is the pointer itself, sizeof pd bytes, which is why the callback reads it
    // back through a Prv **.
    pd->ev_broadcast = EVENTAT_add(cp->curtime, DISPAGGREGATOR_event_broadcast, &pd, sizeof pd);
}

void DISPAGGREGATOR_cleanup(void *prv, BUILTIN_running *)
{
    Prv *pd = (Prv *)prv;
    // Null when post_init has not run.
    if (pd->ev_broadcast != NULL)
        EVENTAT_delete(pd->ev_broadcast);
    pd->ev_broadcast = NULL;
    each_boxcar(pd, free_boxcar);
}

void DISPAGGREGATOR_msg_proc(void *prv, BUILTIN_common_params *, BUILTIN_msg_params *mp, BUILTIN_running *)
{
    Prv *pd = (Prv *)prv;
    VAKMSG_proc_msg *pm = mp->pm;
    if (pm == NULL || pm->msg == NULL || pm->pds == NULL)
        return;
    switch (pm->msg->msg) {
    case MSG_COMMON_CNC_AVERAGE: {
        const NET_COMMON_CNC_Avg *a = (const NET_COMMON_CNC_Avg *)pm->pds;
        // The two tags are tested separately, so a source that carries both, or any source when
        // both are empty, feeds both rings.
        if (admits(pd->tag_cncc, pm))
            add_to_boxcar(pd, &pd->cncc, a->avg, a->start_time);
        if (admits(pd->tag_cnca, pm))
            add_to_boxcar(pd, &pd->cnca, a->avg, a->start_time);
        break;
    }
    case MSG_COMMON_CNC_INSTANT: {
        const NET_COMMON_CNC_Instant *a = (const NET_COMMON_CNC_Instant *)pm->pds;
        if (admits(pd->tag_cncc, pm))
            set_live(&pd->cncc, a->in, a->ra);
        if (admits(pd->tag_cnca, pm))
            set_live(&pd->cnca, a->in, a->ra);
        break;
    }
    case MSG_COMMON_NEPH_AVERAGE: {
        if (!admits(pd->tag_neph, pm))
            break;
        const NET_COMMON_Neph_Avg *a = (const NET_COMMON_Neph_Avg *)pm->pds;
        Boxcar *r[11];
        double v[11];
        neph_rings(pd, r);
        neph_values(a->avg, v);
        // Each ring refuses bad values on its own, so after a partly invalid record the 11 rings
        // can differ in fill and position.
        for (int i = 0; i < 11; i++)
            add_to_boxcar(pd, r[i], v[i], a->start_time);
        break;
    }
    case MSG_COMMON_NEPH_INSTANT: {
        if (!admits(pd->tag_neph, pm))
            break;
        const NET_COMMON_Neph_Instant *a = (const NET_COMMON_Neph_Instant *)pm->pds;
        Boxcar *r[11];
        double in[11], ra[11];
        neph_rings(pd, r);
        neph_values(a->in, in);
        neph_values(a->ra, ra);
        for (int i = 0; i < 11; i++)
            set_live(r[i], in[i], ra[i]);
        break;
    }
    case MSG_COMMON_PSAP_AVERAGE: {
        if (!admits(pd->tag_psap, pm))
            break;
        const NET_COMMON_PSAP_Avg *a = (const NET_COMMON_PSAP_Avg *)pm->pds;
        for (int i = 0; i < 3; i++)
            add_to_boxcar(pd, &pd->bap[i], a->avg.bap[i], a->start_time);
        break;
    }
    case MSG_COMMON_PSAP_INSTANT: {
        if (!admits(pd->tag_psap, pm))
            break;
        const NET_COMMON_PSAP_Instant *a = (const NET_COMMON_PSAP_Instant *)pm->pds;
        for (int i = 0; i < 3; i++)
            set_live(&pd->bap[i], a->in.bap[i], a->ra.bap[i]);
        break;
    }
    case MSG_IO_AVG: {
        const NET_IO_MultiReal *a = (const NET_IO_MultiReal *)pm->pds;
        // The count is the sender's: never past the entries the payload holds.
        size_t n = a->n < k_io_entries ? a->n : k_io_entries;
        for (size_t i = 0; i < n; i++) {
            // A name may fill its whole array without a terminator; the extra byte makes room for
            // one before strcmp.
            char name[sizeof a->chans[i].name + 1];
            memcpy(name, a->chans[i].name, sizeof a->chans[i].name);
            name[sizeof a->chans[i].name] = '\0';
            if (pd->chan_wind_s[0] != '\0' && strcmp(name, pd->chan_wind_s) == 0)
                add_to_boxcar(pd, &pd->wind_s, a->chans[i].val, a->curtime);
            if (pd->chan_wind_d[0] != '\0' && strcmp(name, pd->chan_wind_d) == 0)
                add_to_boxcar(pd, &pd->wind_d, a->chans[i].val, a->curtime);
        }
        break;
    }
    default:
        break;
    }
}

void live_wind(const char *chan, Boxcar *b)
{
    if (chan[0] == '\0')
        return;
    set_live(b, IO_lookup(chan), IO_lookup_runningavg(chan));
}

const BUILTIN_DECL k_decl = {sizeof(DISPAGGREGATOR_prv_data), DISPAGGREGATOR_init, DISPAGGREGATOR_post_init,
                             DISPAGGREGATOR_cleanup, NULL, DISPAGGREGATOR_msg_proc};

// A compensated sum of the values times scale, a power of two, so that
// huge values that cancel leave the ordinary ones beside them.
double scaled_sum(const double *v, unsigned n, double scale)
{
    // c gathers what rounding drops from s at each addition. For 1e100, 1, -1e100 at scale 1, s
    // ends at 0 and c at 1, so the result is 1 where a plain sum gives 0.
    double s = 0, c = 0;
    for (unsigned i = 0; i < n; i++) {
        double x = v[i] * scale, t = s + x;
        c += fabs(s) >= fabs(x) ? (s - t) + x : (x - t) + s;
        s = t;
    }
    return s + c;
}

// Made anew from the stored values: a running sum would keep an overflow
// for good and lose the small values beside a huge one. A sum that
// overflows is taken of the values scaled down; rounding may not take the
// mean past the extremes.
double stored_mean(const Boxcar *b)
{
    // Needs at least one stored value and valid i_min and i_max, so it runs last in add_to_boxcar.
    double m = scaled_sum(b->vals, b->n, 1.0) / b->n;
    if (!std::isfinite(m)) {
        // frexp gives an e with n below 2^e. For n = 60, e is 6 and the scale 1/64, so 60 values
        // of the largest double still add up to a finite sum.
        int e;
        frexp((double)b->n, &e);
        double scale = ldexp(1.0, -e);
        m = scaled_sum(b->vals, b->n, scale) / b->n / scale;
    }
    double lo = b->vals[b->i_min], hi = b->vals[b->i_max];
    return m < lo ? lo : m > hi ? hi : m;
}

} // namespace

void add_to_boxcar(DISPAGGREGATOR_prv_data *pd, DISPAGGREGATOR_boxcar *b, double value, FTIME time)
{
    // A NaN or an infinity in the sum would stay there once overwritten.
    if (!BUILTIN_given(value))
        return;
    // The sender's stamp goes out again in the summary: one that is not a
    // time is none.
    if (!std::isfinite(time))
        time = -1;
    // A refused value takes no slot: the window holds the last n_avg accepted values, however old
    // they are.
    unsigned pos;
    bool research = false;
    if (b->n < pd->n_avg) {
        // insert stays 0 while the ring fills, so once full it points at the oldest value, which
        // is overwritten next.
        pos = b->n++;
    } else {
        pos = b->insert;
        b->insert = (b->insert + 1) % pd->n_avg;
        double old = b->vals[pos];
        // The extremes need a new search only when the slot that held one gets a value further
        // inside. With n_avg 3 and 5, 2, 9 stored, 4 replaces 5 without a search; then 6 replaces
        // the minimum 2, and the search over 4, 6, 9 finds 4.
        research = (pos == b->i_min && value > old) || (pos == b->i_max && value < old);
    }
    // Strict comparison: on a tie the slot already known stays the extreme, and its time is the
    // one reported.
    if (b->i_max == k_none || value > b->vals[b->i_max])
        b->i_max = pos;
    if (b->i_min == k_none || value < b->vals[b->i_min])
        b->i_min = pos;
    b->vals[pos] = value;
    b->times[pos] = time;
    if (research) {
        b->i_min = b->i_max = 0;
        for (unsigned i = 1; i < b->n; i++) {
            if (b->vals[i] < b->vals[b->i_min])
                b->i_min = i;
            if (b->vals[i] > b->vals[b->i_max])
                b->i_max = i;
        }
    }
    b->mean = stored_mean(b);
}

void fill_net_one(const DISPAGGREGATOR_boxcar *b, NET_DISPAGGREGATOR_One *one)
{
    one->in = b->instant;
    one->ra = b->ra;
    // An empty ring has no valid i_min or i_max to index with. The live values above are sent
    // regardless, as instants can arrive before the first average.
    if (b->n == 0) {
        one->full_avg = one->min = one->max = MVC;
        one->t_min = one->t_max = -1;
        return;
    }
    one->full_avg = b->mean;
    one->min = b->vals[b->i_min];
    one->max = b->vals[b->i_max];
    one->t_min = b->times[b->i_min];
    one->t_max = b->times[b->i_max];
}

void DISPAGGREGATOR_event_broadcast(EVENTAT_params *params, EVENTAT_action *action, void *param)
{
    Prv *pd = *(Prv **)param;
    // Refreshed before the rings are copied, so the summary carries the wind read in this run.
    live_wind(pd->chan_wind_s, &pd->wind_s);
    live_wind(pd->chan_wind_d, &pd->wind_d);
    NET_DISPAGGREGATOR_All all{};
    copy_text(all.station, pd->station, sizeof all.station);
    // The configured window length, not the number of values stored so far.
    all.n_avgs = pd->n_avg;
    fill_net_one(&pd->cncc, &all.cncc);
    fill_net_one(&pd->cnca, &all.cnca);
    for (int i = 0; i < 3; i++) {
        fill_net_one(&pd->bap[i], &all.bap[i]);
        fill_net_one(&pd->bsp[i], &all.bsp[i]);
        fill_net_one(&pd->bbsp[i], &all.bbsp[i]);
    }
    fill_net_one(&pd->alphaGR, &all.alphaGR);
    fill_net_one(&pd->alphabGR, &all.alphabGR);
    fill_net_one(&pd->neph_P, &all.neph_P);
    fill_net_one(&pd->neph_T, &all.neph_T);
    fill_net_one(&pd->neph_RH, &all.neph_RH);
    fill_net_one(&pd->wind_s, &all.wind_s);
    fill_net_one(&pd->wind_d, &all.wind_d);
    OUTLET_send(MSG_DISPAGGREGATOR_ALL, MSGFLAG_BROADCAST, NULL, &all, sizeof all);
    // Counted from the actual run, unlike a fixed grid: after a late run the next one is still a
    // full second away.
    action->repeat_time = params->cur_time + 1.0;
}

const BUILTIN_DECL BDCL_DISPLAYAGGREGATOR = k_decl;
