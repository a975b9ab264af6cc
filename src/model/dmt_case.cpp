// Case records, the parameter file and the per-case set-up.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dmt_case.h"
#include "dmt_diag.h"
#include "dmt_model.h"

namespace dmt {

namespace {

constexpr int LINE_MAX_CHARS = 4096;

// Reads one line without its newline. Returns false at end of input; *whole
// is false when the line was longer than the buffer (its rest is dropped).
bool read_line(FILE *in, char *buf, int size, bool *whole)
{
    if (!fgets(buf, size, in))
        return false;
    size_t n = strlen(buf);
    *whole = true;
    if (n > 0 && buf[n - 1] == '\n') {
        buf[n - 1] = '\0';
    } else if (!feof(in)) {
        *whole = false;
        int ch;
        while ((ch = fgetc(in)) != EOF && ch != '\n') {
        }
    }
    return true;
}

bool is_sep(char ch)
{
    return ch == ' ' || ch == '\t' || ch == ',' || ch == '\r' || ch == '\n';
}

// A real of a value list: the whole token must be a number ("1.5D-3" as well).
bool parse_real(const char *tok, int n, float *out)
{
    char buf[64];
    if (n <= 0 || n >= (int)sizeof buf)
        return false;
    for (int k = 0; k < n; k++)
        buf[k] = tok[k] == 'd' || tok[k] == 'D' ? 'E' : tok[k];
    buf[n] = '\0';
    char *end;
    errno = 0;
    float v = strtof(buf, &end);
    if (end != buf + n)
        return false;
    *out = v;
    return true;
}

bool parse_int(const char *tok, int n, int *out)
{
    char buf[32];
    if (n <= 0 || n >= (int)sizeof buf)
        return false;
    memcpy(buf, tok, (size_t)n);
    buf[n] = '\0';
    char *end;
    errno = 0;
    long v = strtol(buf, &end, 10);
    if (end != buf + n || errno == ERANGE || v < -2147483647L || v > 2147483647L)
        return false;
    *out = (int)v;
    return true;
}

// T or F, optionally after a point; the rest of the word is not looked at.
bool parse_logical(const char *tok, int n, bool *out)
{
    int k = n > 0 && tok[0] == '.' ? 1 : 0;
    if (k >= n)
        return false;
    char ch = tok[k];
    if (ch == 'T' || ch == 't')
        *out = true;
    else if (ch == 'F' || ch == 'f')
        *out = false;
    else
        return false;
    return true;
}

// The next blank- or comma-separated token of s from *pos; false when none.
bool next_token(const char *s, int *pos, const char **tok, int *n)
{
    int k = *pos;
    while (s[k] && is_sep(s[k]))
        k++;
    if (!s[k])
        return false;
    int start = k;
    while (s[k] && !is_sep(s[k]))
        k++;
    *tok = s + start;
    *n = k - start;
    *pos = k;
    return true;
}

// A name in single or double quotes (a doubled quote stands for one), or a
// bare word. Returns false when a quote is not closed on the line.
bool parse_name(const char *s, int *pos, char name[NAME_CHARS + 1])
{
    int k = *pos;
    while (s[k] && is_sep(s[k]))
        k++;
    memset(name, ' ', NAME_CHARS);
    name[NAME_CHARS] = '\0';
    int n = 0;
    char q = s[k];
    if (q == '\'' || q == '"') {
        k++;
        for (;;) {
            if (!s[k])
                return false;
            if (s[k] == q) {
                if (s[k + 1] != q)
                    break;
                k++;
            }
            if (n < NAME_CHARS)
                name[n++] = s[k];
            k++;
        }
        k++;
    } else {
        while (s[k] && !is_sep(s[k])) {
            if (n < NAME_CHARS)
                name[n++] = s[k];
            k++;
        }
    }
    *pos = k;
    return true;
}

struct CaseParser {
    int n;
    float vals[6];
};

// 1 = the case is complete, 0 = more values are needed, -1 = unreadable.
int feed_line(CaseParser *ps, const char *text, CaseLine *out)
{
    int pos = 0;
    while (ps->n < 6) {
        const char *tok;
        int n;
        if (!next_token(text, &pos, &tok, &n))
            return 0;
        if (!parse_real(tok, n, &ps->vals[ps->n]))
            return -1;
        ps->n++;
    }
    while (text[pos] && is_sep(text[pos]))
        pos++;
    if (!text[pos])
        return 0;
    if (!parse_name(text, &pos, out->casename))
        return -1;
    out->qtot = ps->vals[0];
    out->ratio = ps->vals[1];
    out->pabs = ps->vals[2];
    out->tin = ps->vals[3];
    out->tcold = ps->vals[4];
    out->thot = ps->vals[5];
    return 1;
}

} // namespace

bool read_param_path(FILE *in, char path[PATH_MAX_CHARS + 1])
{
    char buf[LINE_MAX_CHARS];
    bool whole;
    if (!read_line(in, buf, sizeof buf, &whole))
        return false;
    buf[PATH_MAX_CHARS] = '\0';
    int n = (int)strlen(buf);
    while (n > 0 && (buf[n - 1] == ' ' || buf[n - 1] == '\t' || buf[n - 1] == '\r'))
        n--;
    memcpy(path, buf, (size_t)n);
    path[n] = '\0';
    return true;
}

int parse_case_text(const char *text, CaseLine *out)
{
    CaseParser ps = {};
    return feed_line(&ps, text, out);
}

bool read_case(FILE *in, CaseLine *out)
{
    CaseParser ps = {};
    char buf[LINE_MAX_CHARS];
    bool whole;
    while (read_line(in, buf, sizeof buf, &whole)) {
        int r = whole ? feed_line(&ps, buf, out) : -1;
        if (r == 1)
            return true;
        if (r < 0) {
            DMT_NOTE("case line skipped: not six numbers and a name");
            ps = {};
        }
    }
    return false;
}

namespace {

enum ValKind { V_LOGICAL, V_INT, V_REAL };

struct ValueSpec {
    int line;
    ValKind kind;
    int count;
    void *dst[2];
};

} // namespace

bool read_params(const char *path, Params *out)
{
    const ValueSpec table[] = {
        {6, V_LOGICAL, 1, {&out->parabolic}},
        {8, V_REAL, 2, {&out->rhsh, &out->rhsam}},
        {11, V_INT, 2, {&out->nx, &out->nr}},
        {14, V_LOGICAL, 1, {&out->solve_flow}},
        {16, V_LOGICAL, 2, {&out->solve_t, &out->solve_c}},
        {19, V_INT, 1, {&out->maxit}},
        {21, V_REAL, 1, {&out->tol}},
        {24, V_REAL, 2, {&out->urf_u, &out->urf_p}},
        {26, V_REAL, 2, {&out->urf_t, &out->urf_c}},
        {29, V_INT, 2, {&out->solver_u, &out->solver_p}},
        {31, V_INT, 2, {&out->solver_t, &out->solver_c}},
        {34, V_REAL, 1, {&out->pavg}},
        // The answer test after the lines of the original layout; a file
        // that ends at line 34 has none.
        {36, V_INT, 1, {&out->span}},
        {38, V_REAL, 1, {&out->atol}},
    };
    FILE *f = fopen(path, "r");
    if (!f) {
        DMT_NOTE("cannot open parameter file \"%s\": %s", path, strerror(errno));
        return false;
    }
    char buf[LINE_MAX_CHARS];
    bool whole;
    int line = 0;
    bool ok = true;
    out->span = 0;
    out->atol = 0.0f;
    for (const ValueSpec &vs : table) {
        while (line < vs.line) {
            if (!read_line(f, buf, sizeof buf, &whole)) {
                if (line >= 34 && vs.line == 36) {
                    fclose(f);
                    return true;
                }
                DMT_NOTE("parameter file \"%s\" ends at line %d, before line %d", path, line, vs.line);
                ok = false;
                break;
            }
            line++;
        }
        if (!ok)
            break;
        int pos = 0;
        for (int k = 0; k < vs.count && ok; k++) {
            const char *tok;
            int n;
            if (!next_token(buf, &pos, &tok, &n)) {
                ok = false;
            } else if (vs.kind == V_LOGICAL) {
                ok = parse_logical(tok, n, (bool *)vs.dst[k]);
            } else if (vs.kind == V_INT) {
                ok = parse_int(tok, n, (int *)vs.dst[k]);
            } else {
                // A value beyond single precision would reach the solver as an infinity.
                ok = parse_real(tok, n, (float *)vs.dst[k]) && std::isfinite(*(float *)vs.dst[k]);
            }
        }
        if (!ok) {
            DMT_NOTE("parameter file \"%s\", line %d: expected %d value(s)", path, vs.line, vs.count);
            break;
        }
    }
    fclose(f);
    return ok;
}

bool input(FILE *in, const char *parpath, CaseLine *cl, Params *prm, bool *end)
{
    *end = !read_case(in, cl);
    return !*end && read_params(parpath, prm);
}

namespace {

// Node counts of the derived geometry, fixed by the first case solved.
bool g_geom_done = false;
// The node positions the derived geometry was last computed from.
Line g_geom_x, g_geom_r;

// Each cause is reported once in the program's life: the client does not
// read standard error, so a standing fault must not fill the pipe.
enum NoteCause { NOTE_COUNTS, NOTE_MAXIT, NOTE_GRID_KEPT, NOTE_POSITIONS, NOTE_DIVERGED, NOTE_CAUSES };
bool g_noted[NOTE_CAUSES];

void note_once(NoteCause cause, const char *text)
{
    if (g_noted[cause])
        return;
    g_noted[cause] = true;
    DMT_NOTE("%s", text);
}

// Finite and strictly increasing: a zero cell width divides by zero.
bool line_usable(const Line &l, int n)
{
    for (int k = 1; k <= n; k++)
        if (!std::isfinite(l[k]) || (k > 1 && !(l[k] > l[k - 1])))
            return false;
    return true;
}

bool same_line(const Line &a, const Line &b, int n)
{
    return memcmp(&a[1], &b[1], (size_t)n * sizeof a[0]) == 0;
}

template <int N> void zero_fields(Field *const (&fields)[N])
{
    for (Field *f : fields)
        for (int j = 1; j <= cgrid.nr; j++)
            for (int i = 1; i <= cgrid.nx; i++)
                (*f)(i, j) = 0.0f;
}

bool field_finite(const Field &f)
{
    for (int j = 1; j <= cgrid.nr; j++)
        for (int i = 1; i <= cgrid.nx; i++)
            if (!std::isfinite(f(i, j)))
                return false;
    return true;
}

} // namespace

bool setup_case(const CaseLine &cl, const Params &prm)
{
    char msg[256];
    CPROB &pb = cprob;
    pb.qtot = cl.qtot;
    pb.ratio = cl.ratio;
    pb.pabs = cl.pabs;
    pb.tin = cl.tin;
    pb.tcold = cl.tcold;
    pb.thot = cl.thot;
    memcpy(cio.casename, cl.casename, sizeof cio.casename);

    pb.parabolic = prm.parabolic;
    pb.rhsh = prm.rhsh;
    pb.rhsam = prm.rhsam;
    pb.lcol = 0.5f;
    pb.rcol = 0.0115f;
    pb.rsam = 0.002286f;
    pb.tsam = pb.tin;

    real qa = pb.qtot / (pb.ratio + 1.0f);
    if (pb.parabolic) {
        real umean = pb.qtot / (pi * 0.00013225f);
        pb.rsam = std::sqrt(0.00013225f - std::sqrt(1.7490063e-8f - 0.00013225f * qa / (pi * umean)));
        pb.ush = umean;
        pb.usam = umean;
    } else {
        pb.usam = qa / (pi * 5.2257956e-6f);
        pb.ush = (pb.qtot - qa) / (pi * 0.00013225f - pi * 5.2257956e-6f);
    }

    int nx = prm.nx > NMAX ? NMAX : prm.nx;
    int nr = prm.nr > NMAX ? NMAX : prm.nr;
    if (nx < 4 || nr < 4) {
        snprintf(msg, sizeof msg, "case refused: node counts %d x %d, at least 4 x 4 needed", prm.nx, prm.nr);
        note_once(NOTE_COUNTS, msg);
        return false;
    }
    if (prm.maxit < 1) {
        snprintf(msg, sizeof msg, "case refused: iteration limit %d, at least 1 needed", prm.maxit);
        note_once(NOTE_MAXIT, msg);
        return false;
    }
    if (g_geom_done && (nx != cgrid.nx || nr != cgrid.nr)) {
        snprintf(msg, sizeof msg, "WARNING: node counts %d x %d ignored, the grid stays %d x %d", nx, nr, cgrid.nx,
                 cgrid.nr);
        note_once(NOTE_GRID_KEPT, msg);
        nx = cgrid.nx;
        nr = cgrid.nr;
    }
    cgrid.nx = nx;
    cgrid.nr = nr;

    CGRID &g = cgrid;
    grid1(g.x, NMAX, 0.0f, pb.lcol, 2, nx - 1);
    g.x[1] = -g.x[2];
    g.x[nx] = 2.0f * pb.lcol - g.x[nx - 1];
    real frac = pb.rsam / pb.rcol;
    pb.nsam = frac >= 1.0f ? (int)std::fmin(frac, (real)NMAX) * nr : 0;
    if (pb.nsam < 2)
        pb.nsam = 2;
    // Only a degenerate flow split can reach the wall; keep one sheath node.
    if (pb.nsam > nr - 2)
        pb.nsam = nr - 2;
    grid1(g.r, NMAX, 0.0f, pb.rsam, 2, pb.nsam);
    grid1(g.r, NMAX, pb.rsam, pb.rcol - pb.rsam, pb.nsam + 1, nr - 1);
    g.r[1] = -g.r[2];
    g.r[nr] = 2.0f * pb.rcol - g.r[nr - 1];
    // With parabolic inlets the radii follow the flow split; no flow, or an
    // aerosol flow that is not part of the total, leaves them undefined.
    if (!line_usable(g.x, nx) || !line_usable(g.r, nr)) {
        snprintf(msg, sizeof msg, "case refused: no node positions for flow %g m3/s and ratio %g", (double)pb.qtot,
                 (double)pb.ratio);
        note_once(NOTE_POSITIONS, msg);
        return false;
    }

    cvar.solve_flow = cvar.solve_v = cvar.solve_pp = prm.solve_flow;
    cvar.solve_t = prm.solve_t;
    cvar.solve_c = prm.solve_c;
    cprop.props_each_iter = 1;
    cterm.maxit = prm.maxit;
    cterm.tol = prm.tol;
    cterm.span = prm.span;
    cterm.atol = prm.atol;
    for (real &s : cterm.snorm)
        s = 1.0f;
    crelx.urf_u = crelx.urf_v = prm.urf_u;
    crelx.urf_p = prm.urf_p;
    crelx.urf_t = prm.urf_t;
    crelx.urf_c = prm.urf_c;
    cpres.ipref = 2;
    cpres.jpref = 2;
    csolv.solver_u = csolv.solver_v = prm.solver_u;
    csolv.solver_p = prm.solver_p;
    csolv.solver_t = prm.solver_t;
    csolv.solver_c = prm.solver_c;
    csolv.alpha = 0.8f;
    const int sweeps[5] = {3, 3, 5, 10, 3};
    for (int k = 0; k < 5; k++) {
        cters.nsweep[k] = sweeps[k];
        cters.stol[k] = 1e-6f;
    }
    pb.pavg = prm.pavg;

    pb.wfiles = strncmp(cio.casename, "nul", 3) == 0 || strncmp(cio.casename, "NUL", 3) == 0 ? 0 : 1;
    cio.out_vel = cio.out_prs = cvar.solve_flow ? 1 : 0;
    cio.out_tmp = cvar.solve_t ? 1 : 0;
    cio.out_con = cvar.solve_c ? 1 : 0;
    return true;
}

double run_case(const CaseLine &cl, const Params &prm)
{
    if (!setup_case(cl, prm))
        return MISSING;
    const CGRID &g = cgrid;
    // With parabolic inlets the radial positions change with the flow ratio,
    // and the geometry must follow them.
    if (!g_geom_done || !same_line(g.x, g_geom_x, g.nx) || !same_line(g.r, g_geom_r, g.nr)) {
        geom();
        memcpy(g_geom_x, g.x, sizeof g_geom_x);
        memcpy(g_geom_r, g.r, sizeof g_geom_r);
    }
    if (!g_geom_done) {
        Field *const all[6] = {&cvar.u, &cvar.v, &cvar.p, &cvar.pp, &cvar.t, &cvar.c};
        zero_fields(all);
        g_geom_done = true;
    }
    double ans = contro();
    // A diverged case would hand its radial velocity and pressure on to
    // every later one.
    if (!field_finite(cvar.v) || !field_finite(cvar.p) || !field_finite(cvar.pp)) {
        note_once(NOTE_DIVERGED, "WARNING: the case diverged; the next one starts from rest");
        Field *const carried[3] = {&cvar.v, &cvar.p, &cvar.pp};
        zero_fields(carried);
    }
    return std::isfinite(ans) ? ans : MISSING;
}

} // namespace dmt
