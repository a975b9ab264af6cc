/*
 * Runs a recursive filter one sample at a time over past inputs and outputs held in arrays the
 * SMOOTHER_type owns. Initialisation parses the coefficients and allocates these histories; each
 * smoothing call reads them before pushing its own input and result. Delete before initialising
 * again, because initialisation overwrites the pointers without freeing them.
 */
#include "smoother.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "util.h"

namespace {

const char *const COEFF_SEPARATORS = ",;:";

// Reads a coefficient list into *coeff and a zeroed history of hist_extra
// fewer entries into *hist. Returns the number of coefficients read; on an
// allocation failure the list stops there.
unsigned read_list(const char *text, double **coeff, double **hist, unsigned hist_less)
{
    *coeff = NULL;
    *hist = NULL;
    if (text == NULL)
        return 0;
    unsigned n = 0;
    char field[64];
    while (UTIL_stringfield(text, COEFF_SEPARATORS, (int)n, field, sizeof field))
        n++;
    if (n == 0)
        return 0;
    double *c = (double *)malloc(sizeof(double) * n);
    if (c == NULL) {
        VAK_ASSERT_FAILED_ERRNO("(c = (double *)malloc(sizeof(double) * n)) != NULL");
        return 0;
    }
    for (unsigned i = 0; i < n; i++) {
        UTIL_stringfield(text, COEFF_SEPARATORS, (int)i, field, sizeof field);
        double v = UTIL_atofv(field);
        // A field that reads as MVC becomes a zero coefficient, so the later ones keep their
        // positions.
        c[i] = v == MVC ? 0.0 : v;
    }
    // Cannot wrap: n is at least 1 here and the callers pass 0 or 1.
    unsigned nh = n - hist_less;
    if (nh > 0) {
        *hist = (double *)calloc(nh, sizeof(double));
        if (*hist == NULL) {
            VAK_ASSERT_FAILED_ERRNO("(*hist = (double *)calloc(nh, sizeof(double))) != NULL");
            free(c);
            return 0;
        }
    }
    *coeff = c;
    return n;
}

void push_front(double *hist, unsigned n, double v)
{
    if (n == 0)
        return;
    memmove(hist + 1, hist, sizeof(double) * (n - 1));
    hist[0] = v;
}

} // namespace

void SMOOTHER_init(SMOOTHER_type *ps, CONF_node *node)
{
    memset(ps, 0, sizeof *ps);
    if (node == NULL)
        return;
    ps->sz_a = read_list(CONF_lookup(node, "A"), &ps->a, &ps->inv, 1);
    if (ps->sz_a == 0)
        return;
    ps->sz_b = read_list(CONF_lookup(node, "B"), &ps->b, &ps->outv, 0);
}

double SMOOTHER_smooth(SMOOTHER_type *ps, double x)
{
    // An MVC input leaves the histories and the sample count untouched.
    if (ps->sz_a == 0 || x == MVC)
        return x;
    unsigned n_in = ps->sz_a - 1;
    double y = x;
    // Until both histories are full, the input passes through and is also stored as the output.
    // With three a and one b, two samples pass and the third is filtered.
    if (ps->n_samples >= n_in && ps->n_samples >= ps->sz_b) {
        y = ps->a[0] * x;
        for (unsigned k = 1; k < ps->sz_a; k++)
            y += ps->a[k] * ps->inv[k - 1];
        // b[k] weighs the output k + 1 steps back.
        for (unsigned k = 0; k < ps->sz_b; k++)
            y += ps->b[k] * ps->outv[k];
    }
    push_front(ps->inv, n_in, x);
    push_front(ps->outv, ps->sz_b, y);
    ps->n_samples++;
    return y;
}

void SMOOTHER_reset(SMOOTHER_type *ps)
{
    // Old history values may stay: the new warm-up overwrites them before the sums read them.
    ps->n_samples = 0;
}

void SMOOTEHR_delete(SMOOTHER_type *ps)
{
    free(ps->a);
    free(ps->inv);
    free(ps->b);
    free(ps->outv);
    memset(ps, 0, sizeof *ps);
}
