/*
 * Looks a requested channel up in the caller's table and hands back a getter that reads through
 * the row's pointer, so that double must outlive the input; a null or unknown channel stays
 * invalid.
 */
#include "nephinputs.h"

#include <strings.h>

namespace {

BOOL get(const char *, void *pd, double *val)
{
    *val = *(const double *)pd;
    return TRUE;
}

} // namespace

void NEPHINPUT_define(const IO_define_real_input_in *in, IO_define_real_input_out *out, const NEPHINPUT_channel *t,
                      size_t n)
{
    out->valid = FALSE;
    if (in->channel == NULL)
        return;
    for (size_t i = 0; i < n; i++) {
        if (strcasecmp(in->channel, t[i].channel) == 0) {
            out->valid = TRUE;
            out->get = get;
            out->get_pd = t[i].v;
            out->def_fmt = "%.1f";
            return;
        }
    }
}
