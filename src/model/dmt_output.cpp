// End of a case: the supersaturation field, the case files and the answer.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dmt_case.h"
#include "dmt_diag.h"
#include "dmt_model.h"

namespace dmt {

namespace {

// Free-format text: every value preceded by a blank.
void put_real(FILE *f, real v)
{
    // Nine significant digits are enough to recover a single-precision value exactly.
    fprintf(f, " %.8E", (double)v);
}

// Builds the name in a blank-padded buffer, so the stem goes in without its terminator and the end
// is marked after the extension is added. The stem must be short enough to leave room for it. A
// failed open ends the process, so callers need not test the result.
FILE *open_case_file(const char *stem, const char *ext, const char *mode)
{
    char name[32];
    memset(name, ' ', sizeof name);
    memcpy(name, stem, strlen(stem));
    appendext(name, (int)sizeof name - 1, ext, 1);
    name[chrbln(name, (int)sizeof name - 1)] = '\0';
    FILE *f = fopen(name, mode);
    if (!f) {
        DMT_NOTE("cannot create case file \"%s\": %s", name, strerror(errno));
        exit(EXIT_FAILURE);
    }
    return f;
}

// Earlier writes go unchecked; buffered data that cannot be stored, as on a full disk, can show up
// here and ends the process.
void close_case_file(FILE *f)
{
    if (fclose(f) != 0) {
        DMT_NOTE("cannot write case file: %s", strerror(errno));
        exit(EXIT_FAILURE);
    }
}

// Writes a table with one line per axial node: x, then spr across the radius. The heading names
// each column by its radius, so r = 0.001 gives "S(Y=1.00000E-03)".
void write_spr(const char *stem)
{
    const CGRID &g = cgrid;
    FILE *f = open_case_file(stem, ".SPR", "w");
    static char buf[32000];
    int n = snprintf(buf, sizeof buf, "\"X\" ");
    for (int j = 2; j <= g.nr - 1 && n < (int)sizeof buf; j++)
        n += snprintf(buf + n, sizeof buf - (size_t)n, "\"S(Y=%11.5E)\" ", (double)g.r[j]);
    // snprintf returns the length it wanted, not what it stored, so n can pass the end of the
    // buffer and is cut back to the text held.
    if (n >= (int)sizeof buf)
        n = (int)sizeof buf - 1;
    while (n > 0 && buf[n - 1] == ' ')
        n--;
    fprintf(f, "%.*s\n", n, buf);
    for (int i = 2; i <= g.nx - 1; i++) {
        put_real(f, g.x[i]);
        for (int j = 2; j <= g.nr - 1; j++)
            put_real(f, spr(i, j));
        fputc('\n', f);
    }
    close_case_file(f);
}

// One line per interior node, j outer, i inner: x, r and the values.
template <typename Fn> void write_nodes(const char *stem, const char *ext, Fn values)
{
    const CGRID &g = cgrid;
    FILE *f = open_case_file(stem, ext, "w");
    for (int j = 2; j <= g.nr - 1; j++) {
        for (int i = 2; i <= g.nx - 1; i++) {
            put_real(f, g.x[i]);
            put_real(f, g.r[j]);
            // The callback adds its columns to the open line and must not end it.
            values(f, i, j);
            fputc('\n', f);
        }
    }
    close_case_file(f);
}

// Frames the data with its byte count before and after, the usual layout of Fortran unformatted
// sequential records. The count is written low byte first on any host: 8 bytes of data give 08 00
// 00 00 on both sides. The data itself keeps the host's byte order.
void put_record(FILE *f, const void *data, uint32_t bytes)
{
    unsigned char mark[4] = {(unsigned char)bytes, (unsigned char)(bytes >> 8), (unsigned char)(bytes >> 16),
                             (unsigned char)(bytes >> 24)};
    fwrite(mark, 1, 4, f);
    fwrite(data, 1, bytes, f);
    fwrite(mark, 1, 4, f);
}

// The file holds 4-byte reals whatever the model computes in.
void put_line_record(FILE *f, const real *vals, int n)
{
    float buf[NMAX + 2];
    for (int k = 0; k < n; k++)
        buf[k] = (float)vals[k];
    put_record(f, buf, (uint32_t)(n * sizeof(float)));
}

// A block of a field, i fastest, as one record.
void put_field_record(FILE *f, const Field &fld, int nx, int ny)
{
    // Static because of its size; nx and ny must not exceed NMAX.
    static float buf[NMAX * NMAX];
    int n = 0;
    for (int j = 1; j <= ny; j++)
        for (int i = 1; i <= nx; i++)
            buf[n++] = (float)fld(i, j);
    put_record(f, buf, (uint32_t)(n * sizeof(float)));
}

// Saves the inner part of the column, rows 1..nsam, as ten records: counts, axial faces, radial
// faces, five fields, inlet state and material. A reader depends on this order.
void write_clb(const char *stem)
{
    const CGRID &g = cgrid;
    const int nx = g.nx, nsam = cprob.nsam;
    FILE *f = open_case_file(stem, ".CLB", "wb");
    int32_t counts[2] = {nx, nsam};
    put_record(f, counts, sizeof counts);
    put_line_record(f, &g.xu[1], nx);
    // nsam rows are bounded by nsam + 1 faces.
    put_line_record(f, &g.rv[1], nsam + 1);
    const Field *fields[5] = {&cvar.u, &cvar.v, &cvar.p, &cvar.t, &cvar.c};
    for (const Field *fld : fields)
        put_field_record(f, *fld, nx, nsam);
    float inlet[3] = {(float)cprob.pabs, (float)cprob.rhsam, (float)cprob.tsam};
    put_record(f, inlet, sizeof inlet);
    // Particle material: density (kg/m3), molar mass (kg/mol), dissociation number.
    float material[3] = {1760.0f, 0.132f, 3.0f};
    put_record(f, material, sizeof material);
    close_case_file(f);
}

} // namespace

void write_case_files(const char *stem)
{
    if (cio.out_con) {
        write_spr(stem);
        write_nodes(stem, ".SAT", [](FILE *f, int i, int j) { put_real(f, spr(i, j)); });
        write_clb(stem);
    }
    if (cio.out_vel) {
        write_nodes(stem, ".VEL", [](FILE *f, int i, int j) {
            const CGRID &g = cgrid;
            // Velocities sit on faces, so they are interpolated to the node. Nodes at 0, 1 and 3
            // put the faces at 0.5 and 2, and w = 1/3 is how far node 1 lies between them.
            real w = (g.x[i] - g.x[i - 1]) / (g.x[i + 1] - g.x[i - 1]);
            real wv = (g.r[j] - g.r[j - 1]) / (g.r[j + 1] - g.r[j - 1]);
            put_real(f, (1.0f - w) * cvar.u(i, j) + w * cvar.u(i + 1, j));
            put_real(f, (1.0f - wv) * cvar.v(i, j) + wv * cvar.v(i, j + 1));
        });
    }
    if (cio.out_prs)
        write_nodes(stem, ".PRS", [](FILE *f, int i, int j) { put_real(f, cvar.p(i, j)); });
    if (cio.out_tmp)
        write_nodes(stem, ".TMP", [](FILE *f, int i, int j) { put_real(f, cvar.t(i, j)); });
    if (cio.out_con)
        write_nodes(stem, ".CON", [](FILE *f, int i, int j) { put_real(f, cvar.c(i, j)); });
}

double answer()
{
    const int nx = cgrid.nx;
    // n is a whole multiple of nx; any window wider than the interior is
    // narrowed to the interior nodes i = 2 .. nx-1.
    real q = std::trunc(cprob.pavg / 100.0f);
    int n = 0;
    if (q >= 1.0f)
        n = nx - 3;
    else if (q <= -1.0f)
        n = -1;
    // n = -1 would make the divisor n + 1 zero. A pavg of 250 gives q = 2 and averages nodes
    // 2..nx-1 of row 2, while 50 gives n = 0 and the last node alone.
    if (n < 0)
        return (double)spr(nx - 1, 2);
    real sum = 0.0f;
    for (int i = nx - 1 - n; i <= nx - 1; i++)
        sum += spr(i, 2);
    return (double)(sum / (real)(n + 1));
}

// Percent above saturation: a vapour pressure e of 1010 with vpres at 10 gives 1, saturation gives
// 0 and dry gas -100. spr does not follow later changes of t or c, so this must run again before
// answer or the files use it.
void supersaturation()
{
    const CGRID &g = cgrid;
    for (int j = 2; j <= g.nr - 1; j++) {
        for (int i = 2; i <= g.nx - 1; i++) {
            real t = cvar.t(i, j);
            real e = cvar.c(i, j) * 8.314f * t;
            real es = vpres(t);
            spr(i, j) = 100.0f * (e / (100.0f * es) - 1.0f);
        }
    }
}

// In phase 4 spr is refreshed first, as both the files and the answer read it. A blank name skips
// the files but still returns the answer.
double usrout(int phase)
{
    if (phase != 4)
        return 0.0;
    char stem[9];
    case_stem(cio.casename, stem);
    if (cio.out_con)
        supersaturation();
    if (cprob.wfiles == 1) {
        if (stem[0])
            write_case_files(stem);
        else
            DMT_NOTE("WARNING: blank case name, no case files written");
    }
    return answer();
}

void trvflush(FILE *out)
{
    fflush(out);
}

void write_answer(FILE *out, double value)
{
    fprintf(out, " %.8E\n", value);
    // Without the flush the line could wait in the buffer when out is a pipe.
    trvflush(out);
}

} // namespace dmt
