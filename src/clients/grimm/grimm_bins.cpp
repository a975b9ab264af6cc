/*
 * Turns the counter's lines into concentrations and flow. Counts are cumulative, so a channel's
 * own count is its value less that of the next channel, and the last channel of a line may have to
 * wait for the following line. GRIMM_offset places a line by its tag and, above 15 channels, by
 * the toggle that GRIMM_bins flips, so there the lines must come in order. Unknown values pass
 * through as MVC.
 */
#include "grimm_bins.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util.h"

namespace {

bool known(double v)
{
    return v != MVC && std::isfinite(v);
}

double diff(double a, double b)
{
    return known(a) && known(b) ? FINITE_OR_MVC(a - b) : MVC;
}

// Whitespace-separated field i; FALSE when the line is shorter.
bool field(const char *line, int i, char *out, size_t sz)
{
    return UTIL_stringfield_consec(line, " \t", i, out, sz) && out[0] != '\0';
}

} // namespace

int GRIMM_channels(const char *text)
{
    if (text == NULL)
        return GRIMM_SLOTS;
    long n;
    if (!UTIL_read_int(text, 1, GRIMM_SLOTS, &n))
        return GRIMM_SLOTS;
    return (int)n;
}

void GRIMM_lines_init(GRIMM_lines *g, int n)
{
    g->n = n;
    g->even_odd = FALSE;
    for (int i = 0; i < GRIMM_SLOTS; i++)
        g->saved[i] = g->D[i] = MVC;
}

void GRIMM_lines_forget(GRIMM_lines *g)
{
    for (double &v : g->saved)
        v = MVC;
}

// Above 15 channels the starts are 0, 8, 15 and 23, so slot 15 comes in two lines.
int GRIMM_offset(char tag, int n, BOOL toggle)
{
    const bool upper = tag == 'C' || tag == 'N' || tag == 'J';
    if (n <= 15)
        return upper ? 0 : 8;
    if (upper)
        return toggle ? 8 : 0;
    return toggle ? 23 : 15;
}

BOOL GRIMM_bins(GRIMM_lines *g, const char *line, BOOL size, double Q, GRIMM_slot out[9], int *n_taken)
{
    *n_taken = 0;
    // All eight fields are read first, so a short line leaves the saved values and the toggle
    // alone.
    double raw[8];
    char f[64];
    for (int k = 0; k < 8; k++) {
        if (!field(line, k + 1, f, sizeof f))
            return FALSE;
        raw[k] = UTIL_atofv(f);
    }
    const int off = GRIMM_offset(line[0], g->n, g->even_odd);
    g->even_odd = !g->even_odd;
    if (size) {
        for (int k = 0; k < 8 && off + k < GRIMM_SLOTS; k++)
            g->D[off + k] = raw[k];
        return TRUE;
    }
    for (int k = 0; k < 8 && off + k < GRIMM_SLOTS; k++)
        g->saved[off + k] = raw[k];
    double v[8];
    for (int k = 0; k < 8; k++) {
        const int s = off + k;
        if (s >= GRIMM_SLOTS)
            v[k] = MVC;
        else if (s + 1 < g->n)
            v[k] = diff(g->saved[s], g->saved[s + 1]);
        else
            v[k] = raw[k];
    }
    // With off 8 this settles slot 7, whose upper neighbour has just arrived.
    const double before = off > 0 ? diff(g->saved[off - 1], g->saved[off]) : MVC;
    auto conc = [&](double x) {
        // With Q 1.2 a count of 100 gives 100 / 120 * 1.2 = 1 cm-3.
        return known(x) && known(Q) && Q != 0 ? FINITE_OR_MVC(x / (Q * 0.1 * 1000) * 1.2) : MVC;
    };
    int n = 0;
    // The eighth value was taken against a neighbour this line did not bring, so it is held back
    // unless it is the top channel.
    for (int k = 0; k < 8 && off + k < GRIMM_SLOTS; k++)
        if (k < 7 || off + 7 >= g->n - 1)
            out[n++] = {off + k, conc(v[k])};
    if (off > 0)
        out[n++] = {off - 1, conc(before)};
    *n_taken = n;
    return TRUE;
}

BOOL GRIMM_wants_poll(const char *line, int n, BOOL toggle)
{
    if (line[0] == '\0' || line[1] != '0')
        return FALSE;
    if (line[0] == 'C' || line[0] == 'N')
        return n <= 23;
    if (line[0] == 'c' || line[0] == 'n')
        return n <= 15 || toggle;
    return FALSE;
}

BOOL GRIMM_status(const char *line, int out[10])
{
    char f[64];
    for (int i = 0; i < 10; i++) {
        if (!field(line, i + 6, f, sizeof f) || !UTIL_read_int(f, &out[i]))
            return FALSE;
    }
    return TRUE;
}

BOOL GRIMM_volume(const char *line, double *V)
{
    const char *p = strchr(line, 'V');
    if (p == NULL)
        return FALSE;
    while (*p && !isdigit((unsigned char)*p))
        p++;
    if (*p == '\0')
        return FALSE;
    *V = UTIL_atofv(p);
    return TRUE;
}

double GRIMM_flow(double V, double t, double *V_prev, double *t_prev)
{
    double Q = MVC;
    // 0.0002 m3 in 10 s is 0.2 l / 10 * 60 = 1.2 lpm. An unknown V is stored too, so the next flow
    // is also missing.
    if (known(*V_prev) && *t_prev >= 0 && t > *t_prev && known(V))
        Q = FINITE_OR_MVC((V - *V_prev) * 1000 / (t - *t_prev) * 60);
    *V_prev = V;
    *t_prev = t;
    return Q;
}
