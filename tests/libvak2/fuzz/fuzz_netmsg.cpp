// Frame-and-envelope decoder under libFuzzer: arbitrary bytes go through
// the framing; every frame is unpacked as an envelope, and the data
// package behind its names also as the largest test structure. Each input
// goes as it is and again with its frame and field lengths fixed up, for
// envelopes and for bare packages.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_frames.h"
#include "netmsg.h"
#include "netpack.h"

namespace {

void on_frame(const void *p, size_t n, void *)
{
    NETPACK_message m;
    if (NETPACK_unpack_message(p, n, &m))
        NETPACK_msg_free(&m);
    if (NETPACK_unpack_message_lib(p, n, &m))
        NETPACK_msg_free(&m);
    static NET_TEST_Test4 t4;
    NETPACK_unpack_ds(p, n, &t4, sizeof t4, "NET_TEST_Test4");
}

void run(const uint8_t *data, size_t size)
{
    NETMSG_buffer b;
    NETMSG_init_buffer(&b);
    // Split the input in two calls at a point the input chooses, so that
    // frames straddling calls are covered too.
    size_t cut = size ? data[0] % (size + 1) : 0;
    NETMSG_accept_data(data, cut, &b, on_frame, nullptr);
    NETMSG_accept_data(data + cut, size - cut, &b, on_frame, nullptr);
    NETMSG_delete_buffer(&b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_as_is_and_fixed(data, size, {FUZZ_PAYLOAD_ENVELOPE, FUZZ_PAYLOAD_PACKAGE}, run);
    return 0;
}
