/*
 * Steps a three-wavelength model by one second for each report line: the flow adds to the length
 * L, L sets the transmittances, and these set the intensities that are added to the raw counters.
 * The serving thread calls line() through periodic_line() with the lock held, so the test's
 * accessors take the same lock and never meet a half-made step.
 */
#include "psap3_sim.h"

#include <cmath>
#include <cstdio>

namespace vaktest {

namespace {
constexpr unsigned long long kCountMask = (1ULL << 24) - 1, kSumMask = (1ULL << 40) - 1;
}

Psap3Model::Psap3Model()
{
    for (int c = 0; c < 3; c++) {
        // With 1000 counts a line, N[0] starts 2500 short of 2^24 and wraps on the third line, to
        // 500.
        N[c] = (1ULL << 24) - 2500 + c;
        S[c] = (1ULL << 40) - 30000000ULL * (c + 1);
        R[c] = (1ULL << 40) - 20000000ULL * (c + 1);
    }
}

double Psap3Model::tr(int c) const
{
    return std::exp(-(od0[c] + bap[c] * L));
}

std::string Psap3Model::line()
{
    L += (Q / 60000.0) / area;
    for (int c = 0; c < 3; c++) {
        double ref = Iref * dip, sam = ref * ratio0[c] * tr(c);
        // intensity = 16 dS / dN - 4096
        N[c] = (N[c] + dN) & kCountMask;
        S[c] = (S[c] + (unsigned long long)std::llround((sam + 4096) * dN / 16.0)) & kSumMask;
        R[c] = (R[c] + (unsigned long long)std::llround((ref + 4096) * dN / 16.0)) & kSumMask;
    }
    int rec = record;
    record = (record + 1) % 60;
    // Records 1, 2 and 3 carry channels 0, 1 and 2; a multiple of four gives -1, a record without
    // counters.
    int w = rec % 4 - 1;
    char block[256];
    if (w >= 0) {
        const char *f7 = (rec == 3 || rec == 4) ? filter_start.c_str() : "0";
        std::string f5 = rec == 1 ? "K0=" + k0 : "0", f6 = rec == 1 ? "K1=" + k1 : "0";
        snprintf(block, sizeof block, "%d,%llX,%llX,%llX,0,%s,%s,%s", rec, S[w], R[w], N[w], f5.c_str(), f6.c_str(),
                 f7);
    } else {
        snprintf(block, sizeof block, "%d,0,0,0,0,0,0,%s", rec, rec == 4 ? filter_start.c_str() : "0");
    }
    char out[512];
    snprintf(out, sizeof out, "03 %.2f %.2f %.2f %.4f %.4f %.4f %.3f 0 0 0 \"%s\"\r\n", bap[0] * 1e6, bap[1] * 1e6,
             bap[2] * 1e6, tr(0), tr(1), tr(2), Q, block);
    return out;
}

void Psap3Model::new_filter(const std::string &start)
{
    L = 0;
    for (double &o : od0)
        o = 0;
    filter_start = start;
}

Psap3Sim::~Psap3Sim()
{
    stop();
}

Psap3Model Psap3Sim::model()
{
    Psap3Model m;
    with_lock([&] { m = m_; });
    return m;
}

void Psap3Sim::set_model(const Psap3Model &m)
{
    with_lock([&] { m_ = m; });
}

void Psap3Sim::set_bap(const double bap[3])
{
    with_lock([&] {
        // The filter keeps what it has collected: the transmittance goes on
        // from where it is, at the new rate.
        for (int c = 0; c < 3; c++) {
            // Keeps od0 + bap * L unchanged across the switch: at L = 1000, going from 10e-6 to
            // 20e-6 takes 0.01 off od0, and the total stays as it was.
            m_.od0[c] += (m_.bap[c] - bap[c]) * m_.L;
            m_.bap[c] = bap[c];
        }
    });
}

std::string Psap3Sim::periodic_line()
{
    return m_.line();
}

} // namespace vaktest
