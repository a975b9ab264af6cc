// The client end of a serial daemon link under libFuzzer: the input is what
// the daemon sends (hand-shake answer, heartbeats, replies with port
// bytes), written to a link on a connected socket and read by its own
// select-loop hooks. Whenever the link is open and idle it issues the next
// request (reads and a flush, which do not wait; the first input byte
// picks the order); what a reply hands the caller ends within the
// caller's buffer. Each input goes as it is and again with its frame
// lengths fixed up.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_capture.h"
#include "fuzz_frames.h"
#include "fuzz_link.h"
#include "serialcom.h"

namespace {

void issue(SERIALCOM_link *lnk, unsigned which)
{
    static const BYTE stop[] = {'\r', '\n'};
    switch (which % 6) {
    case 0:
        SERIALCOM_issue_read_until(lnk, stop, sizeof stop, 1.0, 0.1);
        break;
    case 1:
        SERIALCOM_issue_read_until_empty_string(lnk, "\r", 1.0, 0.1);
        break;
    case 2:
        SERIALCOM_issue_read_burst(lnk, 1.0, 0.1);
        break;
    case 3:
        SERIALCOM_issue_flush(lnk, 0.0, 0.0);
        break;
    case 4:
        SERIALCOM_issue_read_until_empty(lnk, stop, 1, 1.0, 0.1);
        break;
    default:
        SERIALCOM_issue_read_until_string(lnk, ">", 1.0, 0.1);
        break;
    }
}

// What a finished request hands over fits the buffer, terminated.
void take_reply(SERIALCOM_link *lnk, unsigned which)
{
    BYTE dst[64];
    memset(dst, 0xA5, sizeof dst);
    size_t room = 1 + which % (sizeof dst - 1);
    size_t n = SERIALCOM_retrive_request_data(lnk, dst, room);
    if (n == (size_t)-1)
        return;
    if (n > room - 1 || dst[n] != 0 || (room < sizeof dst && dst[room] != 0xA5))
        FUZZ_fail("a reply overruns the caller's buffer");
}

void run(unsigned order, const uint8_t *data, size_t size)
{
    int s[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0)
        abort();
    static SERIALCOM_link lnk;
    SERIALD_connect_params cps;
    memset(&cps, 0, sizeof cps);
    strcpy(cps.port_name, "/dev/ttyS0");
    FUZZ_stderr_of([&] {
        if (!SERIALCOM_multi_connect_fd(&cps, &lnk, s[0]))
            FUZZ_fail("no link on a connected socket");
        fd_set rx, tx;
        FD_ZERO(&rx);
        FD_ZERO(&tx);
        int max = -1;
        SERIALCOM_dispatch_init(&lnk, &rx, &tx, &max, NULL);
        unsigned step = order;
        FUZZ_feed_link(s[1], data, size, [] { return lnk.fh; }, [&]() -> BOOL {
            if (lnk.stat == SERIALCOM_S_OPEN && SERIALCOM_poll_request_done(&lnk)) {
                take_reply(&lnk, step);
                issue(&lnk, step++);
            }
            SERIALCOM_dispatch_pre_select(&lnk, &rx, &tx, &max);
            if (lnk.fh < 0)
                return FALSE;
            fd_set srx, stx;
            FD_ZERO(&srx);
            FD_ZERO(&stx);
            FD_SET(lnk.fh, &srx);
            FD_SET(lnk.fh, &stx);
            return SERIALCOM_dispatch_post_select(&lnk, &rx, &tx, &srx, &stx, &max);
        });
        take_reply(&lnk, step);
        SERIALCOM_multi_destroy(&lnk);
    });
    close(s[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    FUZZ_as_is_and_fixed(data + 1, size - 1, {FUZZ_PAYLOAD_RAW},
                         [&](const uint8_t *d, size_t n) { run(data[0], d, n); });
    return 0;
}
