// The client end of the server link under libFuzzer: the input is what the
// server sends (hand-shake, heartbeats, instrument records, termination,
// routed messages), written to a connected link and read by its own
// select-loop hooks, then handed out by the process call. Every message
// handed out has its catalogue row, and a payload its description. Each
// input goes as it is and again with its frame and field lengths fixed up.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_capture.h"
#include "fuzz_frames.h"
#include "fuzz_link.h"
#include "vakmsg.h"

namespace {

void check_handed(VAKMSG_proc_msg *pm)
{
    if (pm->msg == NULL || pm->src_name == NULL || pm->dest_name == NULL)
        FUZZ_fail("a message handed out without its row or names");
    if (pm->pds != NULL && pm->dsd == NULL)
        FUZZ_fail("a payload handed out without its description");
}

void on_message(VAKMSG_proc_msg *pm, void *)
{
    check_handed(pm);
}

void on_library_message(VAKMSG_proc_msg *pm, VAKMSG_link *, void *)
{
    check_handed(pm);
}

// The stand-in server's listening socket, made once; the link finds it
// through VAK2SERVER.
int listener()
{
    static int fd = -1;
    if (fd >= 0)
        return fd;
    fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd < 0 || bind(fd, (struct sockaddr *)&sa, sizeof sa) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, (struct sockaddr *)&sa, &len) != 0)
        FUZZ_fail("no listening socket on the loopback");
    char host[64];
    snprintf(host, sizeof host, "127.0.0.1:%d", ntohs(sa.sin_port));
    setenv("VAK2SERVER", host, 1);
    return fd;
}

void run(const uint8_t *data, size_t size)
{
    int lfd = listener();
    static VAKMSG_link lnk;
    VAKMSG_connect_params params;
    VAKMSG_init_params(&params);
    params.id_str = "fuzzclient";
    FUZZ_stderr_of([&] {
        if (!VAKMSG_multi_connect(&params, &lnk))
            FUZZ_fail("the link does not connect");
        int server = accept(lfd, NULL, NULL);
        if (server < 0)
            FUZZ_fail("no connection accepted");
        VAKMSG_register_library_msg_proc(&lnk, on_library_message, NULL, 0);
        fd_set rx, tx;
        FD_ZERO(&rx);
        FD_ZERO(&tx);
        int max = -1;
        VAKMSG_dispatch_init(&lnk, &rx, &tx, &max, NULL);
        FUZZ_feed_link(server, data, size, [] { return lnk.fh; }, [&] {
            VAKMSG_dispatch_pre_select(&lnk, &rx, &tx, &max);
            fd_set srx, stx;
            FD_ZERO(&srx);
            FD_ZERO(&stx);
            FD_SET(lnk.fh, &srx);
            FD_SET(lnk.fh, &stx);
            BOOL alive = VAKMSG_dispatch_post_select(&lnk, &rx, &tx, &srx, &stx, &max);
            VAKMSG_process_messages(&lnk, on_message, NULL);
            return alive;
        });
        VAKMSG_process_messages(&lnk, on_message, NULL);
        VAKMSG_multi_destroy(&lnk);
        close(server);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_as_is_and_fixed(data, size, {FUZZ_PAYLOAD_ENVELOPE}, run);
    return 0;
}
