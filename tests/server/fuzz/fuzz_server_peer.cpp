// The server's side of a peer connection under libFuzzer: the input is what
// a peer sends on its socket (hand-shake, heartbeats, filters, messages),
// read as the server reads it. A second peer has shaken hands and accepts
// everything; what the server then sends to either, routed as received or
// packed again, must be frames a peer reads whole, without a report of
// damage (per-field differences from the local description are allowed).
// Each input goes as it is and again with its frame and field lengths
// fixed up.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_capture.h"
#include "fuzz_frames.h"
#include "msgsave.h"
#include "net.h"

namespace {

void fail(const char *what, const std::string &reports)
{
    fprintf(stderr, "fuzz check: %s\n%s", what, reports.c_str());
    abort();
}

std::string framed(const char *name, const void *pds, size_t sz)
{
    NETPACK_message m;
    memset(&m, 0, sizeof m);
    m.type = NETPACK_find_msg_by_name(name)->msg;
    m.pds = (void *)pds;
    m.sz_ds = (uint32_t)sz;
    m.ds_name = (char *)NETPACK_find_msg_by_name(name)->ds_tie;
    size_t len = 0;
    void *p = NETPACK_package_message(&m, &len);
    std::string out(len + NETMSG_HEADER_SIZE, '\0');
    out.resize(NETMSG_frame_one(p, len, out.data(), out.size()));
    return out;
}

// The listening peer: shaken hands as "console", one filter taking all.
const std::string &listener_hello()
{
    static std::string hello;
    if (hello.empty()) {
        NET_SERVER_ClientHandshake hs{};
        strcpy(hs.name, "console");
        NET_SERVER_FilterAdd fa{};
        fa.target = TRUE;
        fa.type_match = -1;
        fa.uid = 1;
        hello = framed("MSG_SERVER_CLIENTHANDSHAKE", &hs, sizeof hs) + framed("NET_SERVER_ADDFILTER", &fa, sizeof fa);
    }
    return hello;
}

void check_frame(const void *p, size_t n, void *)
{
    NETPACK_message m;
    BOOL ok = FALSE;
    std::string reports = FUZZ_stderr_of([&] { ok = NETPACK_unpack_message(p, n, &m); });
    if (!ok)
        fail("a peer cannot read what the server sent it", reports);
    NETPACK_msg_free(&m);
    if (FUZZ_damage_reported(reports))
        fail("what the server sent a peer is damaged", reports);
}

// Everything the server sent on this socket, as a peer reads it.
void check_sent(int fd)
{
    NETMSG_buffer b;
    NETMSG_init_buffer(&b);
    static unsigned char buf[65536];
    ssize_t r;
    while ((r = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        NETMSG_accept_data(buf, (size_t)r, &b, check_frame, nullptr);
    NETMSG_delete_buffer(&b);
}

// Sends what the last bytes queued, as the server's pass does.
void send_pass(fd_set *rx, fd_set *tx, int *max)
{
    fd_set none;
    FD_ZERO(&none);
    NET_dispatch_post_select(rx, tx, &none, &none, max);
}

void run(const uint8_t *data, size_t size)
{
    static bool ready = (LL_init(&g_saved_messages), LL_init(&g_open_connections), true);
    (void)ready;
    int a[2], b[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, a) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, b) != 0)
        abort();
    fd_set rx, tx;
    FD_ZERO(&rx);
    FD_ZERO(&tx);
    int max = -1;
    FUZZ_stderr_of([&] {
        NET_connection *peer = NET_add_peer(a[0], &rx, &tx, &max);
        NET_connection *listener = NET_add_peer(b[0], &rx, &tx, &max);
        if (peer == NULL || listener == NULL)
            abort();
        NET_take_bytes(listener, listener_hello().data(), listener_hello().size());
        // In two reads at a point the input chooses: frames across reads.
        size_t cut = size ? data[0] % (size + 1) : 0;
        NET_take_bytes(peer, data, cut);
        send_pass(&rx, &tx, &max);
        NET_take_bytes(peer, data + cut, size - cut);
        send_pass(&rx, &tx, &max);
    });
    check_sent(a[1]);
    check_sent(b[1]);
    FUZZ_stderr_of([] {
        NET_cleanup();
        // Never owned here: frees the kept messages without writing a file.
        MSGSAVE_cleanup();
    });
    close(a[1]);
    close(b[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_as_is_and_fixed(data, size, {FUZZ_PAYLOAD_ENVELOPE}, run);
    return 0;
}
