// The server's validation walk against unpacking, under libFuzzer: a
// package the walk passes is forwarded as it came, so every receiver must
// read it whole without a report of damage (running out of data, sizes
// that do not fit, nested packages that cannot be read). Fields that
// differ from the local description are allowed: they are reported per
// field by design. The package names its structure; packages of names
// without a local description are not looked at. The planned and the
// field-by-field reading must fill the same values. Each input goes as it
// is and again with its field lengths fixed up.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_capture.h"
#include "fuzz_frames.h"
#include "netpack.h"
#include "netpack_int.h"

namespace {

void fail(const char *what, const std::string &name, const std::string &reports)
{
    fprintf(stderr, "fuzz check: a package of %s the walk passed %s\n%s", name.c_str(), what, reports.c_str());
    abort();
}

void run(const uint8_t *data, size_t size)
{
    if (size < 3 || data[0] != 1)
        return;
    size_t nl = data[1] | (size_t)data[2] << 8;
    if (3 + nl > size)
        return;
    std::string name((const char *)data + 3, nl);
    const NETDSD_entry *ds = NETPACK_find_ds(name.c_str());
    if (ds == NULL || !NETPACK_package_sound(data, size, name.c_str()))
        return;
    std::vector<uint8_t> planned(ds->total_size), fieldwise(ds->total_size);
    size_t used = 0;
    std::string reports = FUZZ_stderr_of(
        [&] { used = NETPACK_unpack_ds(data, size, planned.data(), planned.size(), name.c_str()); });
    if (used != size)
        fail("is not read to its end", name, reports);
    if (FUZZ_damage_reported(reports))
        fail("is reported damaged", name, reports);
    size_t used2 = 0;
    FUZZ_stderr_of([&] {
        used2 = netpack::unpack_fieldwise(_ndsd_structures_ext, _ndsd_structures_count_ext, data, size,
                                          fieldwise.data(), fieldwise.size(), name.c_str());
    });
    if (used2 != used || memcmp(planned.data(), fieldwise.data(), planned.size()) != 0)
        fail("fills other values read field by field", name, reports);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_as_is_and_fixed(data, size, {FUZZ_UNFRAMED_PACKAGE}, run);
    return 0;
}
