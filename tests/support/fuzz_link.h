// A link under test on one end of a socket, the input written to the other
// end: for targets that drive a link's own select-loop hooks.
#ifndef VAK_FUZZ_LINK_H
#define VAK_FUZZ_LINK_H

#include <cstddef>
#include <cstdint>
#include <sys/ioctl.h>
#include <sys/socket.h>

// Writes the input to peer as fast as it is taken and runs pass (one pass
// of the link's hooks; FALSE once the link is down) until the input is
// sent and the link's socket (read afresh each time, -1 when closed) holds
// nothing unread. What the link sends to peer is read and dropped.
template <class Fd, class Pass>
void FUZZ_feed_link(int peer, const uint8_t *data, size_t size, Fd &&link_fd, Pass &&pass)
{
    static char sink[65536];
    auto unread = [&] {
        int n = 0;
        return link_fd() >= 0 && ioctl(link_fd(), FIONREAD, &n) == 0 && n > 0;
    };
    size_t at = 0;
    while (at < size || unread()) {
        if (at < size) {
            ssize_t w = send(peer, data + at, size - at, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w > 0)
                at += (size_t)w;
        }
        if (!pass() || link_fd() < 0)
            break;
        while (recv(peer, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
}

#endif
