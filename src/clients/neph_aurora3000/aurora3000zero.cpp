// Parameter blocks and the Rayleigh correction of the Aurora 3000.
#include "aurora3000zero.h"

#include <cmath>
#include <cstdlib>

namespace {

BOOL missing(double v)
{
    return v == MVC || !std::isfinite(v);
}

} // namespace

void A3K_rayleigh_stp(const double nm[3], double out[3])
{
    // Each constant belongs to the wavelength in its line and is scaled by the inverse fourth
    // power: green at 525 nm gives about 14.77. The wavelengths must not be zero.
    out[0] = 27.89 * pow(450 / nm[0], 4);
    out[1] = 12.26 * pow(550 / nm[1], 4);
    out[2] = 4.605 * pow(700 / nm[2], 4);
}

void A3K_adjust_zero(double bsp[3], double bbsp[3], double T, double P, const double rayleigh_stp[3])
{
    if (missing(T) || missing(P) || T < -100 || T > 100 || P < 10 || P > 2000) {
        for (int i = 0; i < 3; i++)
            bsp[i] = bbsp[i] = MVC;
        return;
    }
    for (int i = 0; i < 3; i++) {
        // Scales from 0 C and 1013.25 hPa to the actual air: at 20 C the factor is 0.932, so 14.77
        // becomes 13.76.
        const double ra = rayleigh_stp[i] * (273.15 / (T + 273.15)) * (P / 1013.25);
        if (!missing(bsp[i]))
            bsp[i] -= ra;
        if (!missing(bbsp[i]))
            bbsp[i] -= ra / 2;
    }
}

BOOL A3K_read_single_parameter(const NEPHAURORA_io *io, const char *first, double target[A3K_PARAMS][3], int colour)
{
    // The caller's request already consumed the first line as its reply, so the loop starts at 1.
    target[0][colour] = NEPHAURORA_number(first);
    char line[256];
    for (int k = 1; k < A3K_PARAMS; k++) {
        if (io->read(io->param, "\n\r", FALSE, 1.0, -1, line, sizeof line) <= 0)
            return FALSE;
        target[k][colour] = NEPHAURORA_number(line);
    }
    return TRUE;
}

BOOL A3K_backscatter(const char *v)
{
    // Other text, such as "false", makes atoi return 0 and switches the option off.
    if (v == NULL || v[0] == 't' || v[0] == 'T')
        return TRUE;
    return atoi(v) != 0;
}
