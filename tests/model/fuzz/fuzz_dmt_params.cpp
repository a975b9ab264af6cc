// The column model's parameter file under libFuzzer: the input is the
// file, read as the program reads it before every case. A file that is
// taken gives finite values, and a case set up on it has node positions
// that increase and a sample flow inside the column.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "dmt_case.h"
#include "dmt_fuzz_check.h"

using namespace dmt;

namespace {

// The case the client sends most: the station's usual flow and pressures.
CaseLine usual_case()
{
    CaseLine cl{};
    if (parse_case_text("8.333333E-06, 1.000000E+01, 1.013250E+05, 2.981500E+02, 2.981500E+02, 3.061500E+02, 'fuzz'",
                        &cl) != 1)
        fuzz_fail("the usual case line cannot be read");
    return cl;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const CaseLine cl = usual_case();
    int fd = memfd_create("params", 0);
    if (fd < 0)
        return 0;
    if (write(fd, data, size) != (ssize_t)size) {
        close(fd);
        return 0;
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    Params prm{};
    bool ok = read_params(path, &prm);
    close(fd);
    if (!ok)
        return 0;
    const float reals[] = {prm.rhsh, prm.rhsam, prm.tol, prm.urf_u, prm.urf_p, prm.urf_t, prm.urf_c, prm.pavg, prm.atol};
    for (float v : reals)
        if (!std::isfinite(v))
            fuzz_fail("a parameter file was taken with a value that is not finite");
    if (setup_case(cl, prm))
        fuzz_check_setup();
    return 0;
}
