/*
 * Holds the latest value of each channel with an averager beside it, and lets configured variables
 * read those same values. READOUT_channels_init comes first, then READOUT_channels_build; after
 * that the client stores new values in val, calls READOUT_channels_sample and reads results
 * through READOUT_channels_fill. Variables point straight into val, so the table must stay at its
 * address while they exist.
 */
#include "readout_channels.h"

#include <cstdlib>

#include "consts.h"

namespace {

// The define callback has no parameter of its own; the table being built.
READOUT_channels *g_building;

BOOL channel_value(const char *, void *pd, double *val)
{
    *val = *(const double *)pd;
    return TRUE;
}

void define_var(const IO_define_real_input_in *in, IO_define_real_input_out *out)
{
    // Refused until proven good, so each early return below rejects the variable.
    out->valid = FALSE;
    const char *c = in->channel;
    if (c == NULL || c[0] == '\0' || g_building == NULL)
        return;
    char *end;
    long ch = strtol(c, &end, 10);
    // The whole text must be a channel number: with n_ch 8, "7" is accepted, and "8", "-1" and
    // "7x" are refused.
    if (*end != '\0' || ch < 0 || ch >= g_building->n_ch)
        return;
    out->valid = TRUE;
    out->get = channel_value;
    out->get_pd = &g_building->val[ch];
    out->def_fmt = "*@03.4f";
}

} // namespace

void READOUT_channels_init(READOUT_channels *c, int n_ch)
{
    c->n_ch = n_ch;
    for (int i = 0; i < READOUT_MAX_CHANNELS; i++) {
        c->val[i] = MVC;
        AVG_shift_init(&c->avg[i]);
    }
    IO_real_input_init(&c->vars);
    c->lmd = NULL;
    c->lrd = NULL;
}

void READOUT_channels_build(READOUT_channels *c, CONF_node *var, const LOG_map_defn *base, const char *base_lrd,
                            const LOG_map_defn **lmd, const char **lrd)
{
    // Set just for the duration of the build, because define_var has no other way to reach the
    // table; outside it define_var refuses.
    g_building = c;
    IO_real_input_build(&c->vars, var, define_var, base, &c->lmd, base_lrd, &c->lrd);
    g_building = NULL;
    *lmd = c->lmd ? c->lmd : base;
    *lrd = c->lrd ? c->lrd : base_lrd;
}

void READOUT_channels_sample(READOUT_channels *c, LOG_avg_control *lac)
{
    // The averaging check covers the channel averagers alone; the variables are updated either way
    // and get lac themselves.
    if (LOG_avg_averaging(lac))
        for (int i = 0; i < c->n_ch && i < READOUT_MAX_CHANNELS; i++)
            if (c->val[i] != MVC)
                AVG_shift_add(&c->avg[i], c->val[i]);
    IO_real_input_update(&c->vars, lac);
}

void READOUT_channels_fill(READOUT_channels *c, double *out, int n, READOUT_which w)
{
    for (int i = 0; i < n && i < READOUT_MAX_CHANNELS; i++)
        out[i] = w == READOUT_LATEST    ? c->val[i]
                 : w == READOUT_RUNNING ? AVG_shift_running_avg(&c->avg[i])
                                        : AVG_shift_avg(&c->avg[i]);
}

void READOUT_channels_clear(READOUT_channels *c)
{
    for (AVG_shifting &a : c->avg)
        AVG_shift_clear(&a);
    IO_real_input_clear_avg(&c->vars);
}

void READOUT_channels_delete_avgs(READOUT_channels *c)
{
    for (AVG_shifting &a : c->avg)
        AVG_shift_delete(&a);
}

// The rows and column list handed out by READOUT_channels_build are these very blocks when
// variables exist, so the log must be finished with them before this call.
void READOUT_channels_free_vars(READOUT_channels *c)
{
    IO_real_input_delete(&c->vars);
    free(c->lmd);
    free(c->lrd);
    c->lmd = NULL;
    c->lrd = NULL;
}
