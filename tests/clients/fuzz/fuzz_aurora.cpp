// The Aurora 3000 and 4000 reply parsers under libFuzzer: the input is the
// instrument's side of the line, one reply a line, read through the
// clients' port interface: numbers, the state flags, the angle list as the
// poll uses it, the parameter dump and the zero's parameter blocks. Every
// value kept is finite or missing, every reply text ends in its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aurora3000zero.h"
#include "aurora4000parse.h"
#include "fuzz_check.h"
#include "nephaurora.h"

namespace {

struct Lines {
    const char *p, *end;
};

long read_line(void *param, const char *, BOOL, double, double, char *buf, size_t size)
{
    Lines *l = (Lines *)param;
    if (l->p >= l->end)
        return -1;
    const char *nl = (const char *)memchr(l->p, '\n', (size_t)(l->end - l->p));
    size_t n = (size_t)((nl ? nl : l->end) - l->p);
    size_t k = n < size - 1 ? n : size - 1;
    memcpy(buf, l->p, k);
    buf[k] = '\0';
    l->p += n + (nl ? 1 : 0);
    return (long)k;
}
BOOL flush(void *, double, double) { return TRUE; }
double burst(void *) { return 0.1; }
BOOL write_text(void *, const char *) { return TRUE; }
BOOL sleep_for(void *, double) { return TRUE; }
void exit_now(void *) {}

void check_zero(const NET_NEPHAURORA4000_Zero &z)
{
    FUZZ_values(z.bspBK, 3, "total zero");
    FUZZ_values(z.bbspBK, 3, "back zero");
    FUZZ_values(z.bspBKshift, 3, "total zero shift");
    FUZZ_values(z.bbspBKshift, 3, "back zero shift");
    for (const NET_NEPHAURORA4000_Angle &a : z.angleZero) {
        FUZZ_value(a.angle, "zero angle");
        FUZZ_values(a.scat, 3, "zero angle value");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Lines lines = {(const char *)data, (const char *)data + size};
    const NEPHAURORA_io io = {&lines, flush, burst, write_text, read_line, sleep_for, exit_now};
    char rep[256], other[256];
    while (NEPHAURORA_response_retry(&io, rep, sizeof rep, "VI%01d%02d\r", 1, 98)) {
        FUZZ_text(rep, sizeof rep, "reply");
        FUZZ_value(NEPHAURORA_number(rep), "number");
        int n = 0;
        double angles[A4K_ANGLES];
        if (A4K_parse_angle_list(rep, &n, angles)) {
            if (n < 1 || n > A4K_ANGLES)
                abort();
            FUZZ_values(angles, A4K_ANGLES, "angle");
            // The poll asks for each angle by its integer part.
            for (int k = 0; k < n; k++)
                snprintf(other, sizeof other, "VI%01d%02d\r", 2, (int)angles[k]);
        }
        WORD flags;
        if (read_line(&lines, "\n\r", FALSE, 1, -1, other, sizeof other) >= 0)
            NEPHAURORA_state_flags(rep, other, &flags);
        if (rep[0] == 'E') {
            A4K_dump d;
            A4K_dump_begin(&d);
            NET_NEPHAURORA4000_Zero z;
            for (int c = 0; c < 3; c++)
                z.bspBK[c] = z.bbspBK[c] = c == 0 ? MVC : 1.5;
            while (read_line(&lines, "\n\r", FALSE, 0.5, -1, other, sizeof other) > 0 && A4K_dump_line(&d, other))
                ;
            A4K_dump_end(&d, &z);
            check_zero(z);
        } else if (rep[0] == 'C') {
            double params[A3K_PARAMS][3];
            for (auto &row : params)
                row[0] = row[1] = row[2] = MVC;
            for (int colour = 0; colour < 3; colour++)
                if (!A3K_read_single_parameter(&io, rep, params, colour))
                    break;
            double bs[3], bbs[3], rayleigh[3];
            const double nm[3] = {450, 550, 700};
            A3K_rayleigh_stp(nm, rayleigh);
            for (auto &row : params)
                FUZZ_values(row, 3, "parameter");
            for (int c = 0; c < 3; c++) {
                bs[c] = params[A3K_WALL][c];
                bbs[c] = params[A3K_WALL + 1][c];
            }
            // The zero's temperature and pressure come from replies too.
            A3K_adjust_zero(bs, bbs, params[0][0], params[1][0], rayleigh);
            FUZZ_values(bs, 3, "total zero");
            FUZZ_values(bbs, 3, "back zero");
        }
    }
    return 0;
}
