// Writes the seed files of the targets fed with bus messages: real framed
// envelopes and packages, made by the library's own packing and framing.
// Also the serial daemon protocol: what a client sends the daemon, in the
// daemon target's chunks between bytes its port reads, and what the daemon
// answers (after a byte that the client target reads as its order of
// requests).
// Usage: make_frame_seeds frames|packages|requests|replies <seed
// directory>; the files are checked in, run it again when the wire form
// changes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netmsg.h"
#include "netpack.h"
#include "serialcom.h"

namespace {

// One run of bytes ready for a seed file. Depending on the maker it is a framed message, a bare
// package, a chunked frame or the single order byte.
typedef std::vector<unsigned char> Bytes;

// The buffer is sized for the payload plus one header, then cut to the length the framing reports,
// so no unused tail reaches a seed. A result of 0 counts as failure and ends the program with
// status 1.
Bytes frame(void *payload, size_t len)
{
    Bytes out(len + NETMSG_HEADER_SIZE);
    size_t n = NETMSG_frame_one(payload, len, out.data(), out.size());
    if (n == 0) {
        fprintf(stderr, "make_frame_seeds: cannot frame %zu bytes\n", len);
        exit(1);
    }
    out.resize(n);
    return out;
}

// The framed envelope of message name from src to dest (null: broadcast).
Bytes message(const char *name, DWORD flags, const char *src, const char *dest, const void *pds, size_t sz)
{
    // The catalogue row supplies both the numeric type and the name of the payload's structure, so
    // a caller gives only the message name. A name that is not in the catalogue ends the program
    // rather than leaving a seed with a wrong type.
    const NETMSG_entry *e = NETPACK_find_msg_by_name(name);
    if (e == NULL) {
        fprintf(stderr, "make_frame_seeds: no message %s\n", name);
        exit(1);
    }
    NETPACK_message m;
    // Fields not set below go into the packing as zero instead of stack contents.
    memset(&m, 0, sizeof m);
    m.type = e->msg;
    // The flags go in exactly as given. A null dest does not add MSGFLAG_BROADCAST here, so a
    // caller who wants the flag must pass it.
    m.flags = flags;
    m.src_name = (char *)src;
    m.dest_name = (char *)dest;
    // A message without payload passes NULL and 0. Its structure name is still taken from the
    // catalogue row.
    m.pds = (void *)pds;
    m.sz_ds = (uint32_t)sz;
    m.ds_name = (char *)e->ds_tie;
    size_t len = 0;
    void *p = NETPACK_package_message(&m, &len);
    if (p == NULL) {
        fprintf(stderr, "make_frame_seeds: cannot package %s\n", name);
        exit(1);
    }
    return frame(p, len);
}

// A bare package of the named structure, framed or not.
template <class T> Bytes package(const T &ds, const char *name, bool framed = true)
{
    // The size passed is that of T while the description is found by name, and nothing here
    // compares the two: name must be the one that describes T.
    size_t len = 0;
    void *p = NETPACK_package_ds(&ds, name, sizeof ds, &len);
    if (p == NULL) {
        fprintf(stderr, "make_frame_seeds: cannot package %s\n", name);
        exit(1);
    }
    if (framed)
        return frame(p, len);
    // The bare form copies the package out and frees the library's buffer itself.
    Bytes out((unsigned char *)p, (unsigned char *)p + len);
    free(p);
    return out;
}

// Puts the byte runs into one file back to back, with no separator, so a whole session becomes a
// single fuzz input. The directory must exist already; a file of the same name is replaced.
void write(const std::string &dir, const char *file, const std::vector<Bytes> &frames)
{
    std::string path = dir + "/" + file;
    FILE *f = fopen(path.c_str(), "wb");
    if (f == NULL) {
        perror(path.c_str());
        exit(1);
    }
    for (const Bytes &b : frames)
        fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

// A serial daemon frame: a header structure and the bytes after it.
template <class H> Bytes serial(const H &head, const void *body = NULL, size_t n = 0)
{
    // The header goes out as it lies in memory, so a seed carries this machine's byte order and
    // structure layout. A changed structure means making the seeds again. With n left at 0 the
    // frame holds the header alone, which is how the connect parameters are sent.
    size_t len = sizeof head + n;
    unsigned char *p = (unsigned char *)malloc(len);
    if (p == NULL)
        exit(1);
    memcpy(p, &head, sizeof head);
    if (n)
        memcpy(p + sizeof head, body, n);
    return frame(p, len);
}

// The timeouts stay 0 unless given. Bytes that belong to a request, such as stop characters or
// data to write, are not part of this header and follow it through serial().
SERIALD_request_header request(DWORD type, double timeout = 0.0, double burst = 0.0)
{
    SERIALD_request_header h;
    h.type = type;
    h.timeout = timeout;
    h.burst_timeout = burst;
    return h;
}

SERIALD_resp_header reply(DWORD type)
{
    SERIALD_resp_header h;
    h.type = type;
    return h;
}

// The daemon target's chunks: a head byte (bit 7 for port bytes, else the
// client's; the rest the length), then the bytes.
Bytes chunks(const Bytes &bytes, bool port)
{
    // The length has seven bits, hence at most 127 bytes a chunk. 300 client bytes become chunks
    // of 127, 127 and 46 with heads 0x7F, 0x7F and 0x2E; as port bytes the heads are 0xFF, 0xFF
    // and 0xAE. Empty input gives no chunk at all.
    Bytes out;
    for (size_t at = 0; at < bytes.size(); at += 127) {
        size_t n = bytes.size() - at < 127 ? bytes.size() - at : 127;
        out.push_back((unsigned char)((port ? 0x80 : 0) | n));
        out.insert(out.end(), bytes.begin() + (long)at, bytes.begin() + (long)(at + n));
    }
    return out;
}

// Each frame is cut on its own, so a frame always starts a new chunk and port bytes can be put
// between two frames.
std::vector<Bytes> client(const std::vector<Bytes> &frames)
{
    std::vector<Bytes> out;
    for (const Bytes &f : frames)
        out.push_back(chunks(f, false));
    return out;
}

// The length comes from strlen, so the terminating zero is not among the port's bytes.
Bytes port(const char *text)
{
    return chunks(Bytes(text, text + strlen(text)), true);
}

// The serial daemon protocol's seeds, one side or the other.
void write_serial(const std::string &dir, bool requests)
{
    // The braces zero the whole structure. serial() copies all of it, so the bytes after the name
    // would otherwise be stack contents in the seed.
    SERIALD_connect_params cps{};
    strcpy(cps.port_name, "/dev/ttyS0");
    SERIALD_port_params pps{19200, 8, 0, 1, 0};
    SERIALD_int_params ips{4096, 1024, TRUE, {0, 0, 0}};
    SERIALD_repeater_add ra{};
    ra.mode = 1;
    strcpy(ra.filename, "cpc.fifo");
    SERIALD_repeater_delete rd{};
    strcpy(rd.filename, "cpc.fifo");
    const char line[] = "12.5 1013.2 21.5\r\n";
    if (requests) {
        std::vector<Bytes> open = client({serial(cps), serial(request(SERIALD_REQUEST_SET_PORT_PARAMS), &pps, sizeof pps),
                                          serial(request(SERIALD_REQUEST_WRITE), "?\r", 2),
                                          serial(request(SERIALD_REQUEST_READUNTIL, 1.0, 0.1), "\r\n", 2)});
        // The port's line comes after the read request and ends with the "\r\n" that the request
        // names as its stop bytes.
        open.push_back(port(line));
        open.push_back(chunks(serial(request(SERIALD_REQUEST_HEARTBEAT)), false));
        write(dir, "open_and_read", open);
        write(dir, "settings", client({serial(cps), serial(request(SERIALD_REQUEST_SET_INT_PARAMS), &ips, sizeof ips),
                                       serial(request(SERIALD_REQUEST_ADD_REPEATER), &ra, sizeof ra),
                                       serial(request(SERIALD_REQUEST_DEL_REPEATER), &rd, sizeof rd),
                                       serial(request(SERIALD_REQUEST_FLUSH, 0.5, 0.1)),
                                       serial(request(SERIALD_REQUEST_RESET))}));
        std::vector<Bytes> reads = client({serial(cps), serial(request(SERIALD_REQUEST_READNEW))});
        reads.push_back(port(line));
        // client() returns a vector, so its chunks are appended one by one to keep the file's
        // order: request, port bytes, next request.
        for (const Bytes &b : client({serial(request(SERIALD_REQUEST_READNEW_ECHO)),
                                      serial(request(SERIALD_REQUEST_READUNTIL_EMPTY, 1.0, 0.1), "\r", 1)}))
            reads.push_back(b);
        // Two carriage returns in a row enclose an empty string, which fits the "\r" given to the
        // READUNTIL_EMPTY request just before.
        reads.push_back(port("\r\r>"));
        for (const Bytes &b : client({serial(request(SERIALD_REQUEST_READBURST, 1.0, 0.1)),
                                      serial(request(SERIALD_REQUEST_BLOCKING_WRITE, 1.0), "RD\r", 3),
                                      serial(request(SERIALD_REQUEST_CLOSE))}))
            reads.push_back(b);
        write(dir, "reads", reads);
        return;
    }
    // One byte of value 0, not framed, since the client target takes it off before it looks at
    // frames. There 0 makes the first request a read up to the stop bytes. The first reply after
    // it stands for the answer to the hand-shake.
    Bytes order(1, 0);
    Bytes ok = serial(reply(SERIALD_RESP_SUCCESS)), beat = serial(reply(SERIALD_RESP_HEARTBEAT));
    write(dir, "replies", {order, ok, beat, serial(reply(SERIALD_RESP_SUCCESS), line, strlen(line)),
                           serial(reply(SERIALD_RESP_FAILURE)), serial(reply(SERIALD_RESP_SUCCESS), ">", 1)});
    write(dir, "refused", {order, serial(reply(SERIALD_RESP_FAILURE))});
    // Order 2 makes the client target start with a burst read. Its data comes in two replies with
    // a heartbeat between them, the second being the first five bytes of the line, "12.5 ".
    order[0] = 2;
    write(dir, "burst", {order, ok, serial(reply(SERIALD_RESP_SUCCESS), line, strlen(line)), beat,
                         serial(reply(SERIALD_RESP_SUCCESS), line, 5)});
}

template <class T> T *zeroed()
{
    T *p = (T *)calloc(1, sizeof(T));
    if (p == NULL)
        exit(1);
    return p;
}

} // namespace

int main(int argc, char **argv)
{
    // With a wrong argument count kind stays empty and fails the test below, so argv[1] and
    // argv[2] are read only when both exist.
    const std::string kind = argc == 3 ? argv[1] : "";
    if (kind != "frames" && kind != "packages" && kind != "requests" && kind != "replies") {
        fprintf(stderr, "usage: make_frame_seeds frames|packages|requests|replies <directory>\n");
        return 2;
    }
    // The serial kinds return before this is used, so false means packages from there on.
    bool framed = kind == "frames";
    std::string dir = argv[2];
    if (kind == "requests" || kind == "replies") {
        write_serial(dir, kind == "requests");
        return 0;
    }

    NET_SERVER_ClientHandshake hs{};
    strcpy(hs.name, "cpc");
    NET_SERVER_ServerHandshake shs{};
    shs.hb_idx = 7;
    NET_SERVER_Heartbeat hb{};
    // The same index as in the server's hand-shake above, so the heartbeat in from_server repeats
    // the number that the hand-shake announced.
    hb.hb_idx = 7;
    NET_SERVER_FilterAdd fa{};
    fa.target = TRUE;
    strcpy(fa.src_match, "cpc*");
    strcpy(fa.dest_match, "*");
    fa.type_match = -1;
    strcpy(fa.inst_type_match, "cnc");
    strcpy(fa.tag_match, "average,instant");
    strcpy(fa.metatype_match, "cnc");
    fa.uid = 3;
    NET_SERVER_FilterDelete fd{};
    // Matches the uid of the filter above: the filters seed adds a filter and then deletes that
    // same one.
    fd.uid = 3;
    NET_CPC_3010_Avg avg{1798000000.5, 812.25, 14.5};
    NET_TEST_MsgTest1 t1{-42};

    NET_SERVER_InstrumentInfo ii{};
    strcpy(ii.type, "cnc");
    strcpy(ii.display_name, "CPC");
    ii.id_ch = 'C';
    strcpy(ii.tags[0].tag, "cnc");
    strcpy(ii.tags[1].tag, "station");
    NET_CPC_3010_Instant in{};
    in.start_time = 1798000001.0;
    in.concentration = 790.5;
    in.running = avg;
    NET_DISPAGGREGATOR_All *all = zeroed<NET_DISPAGGREGATOR_All>();
    all->cncc.in = 812.0;
    all->bap[1].full_avg = 2.5;
    all->bsp[2].t_max = 1798000000.0;
    all->n_avgs = 60;
    // Values chosen near type limits show up a narrowed field: 200 and 60000 exceed signed 8 and
    // 16 bits, 70000 either way needs more than 16, and the quarter second in 1798000000.25 is
    // lost in a float.
    NET_TEST_Test1 scalars{TRUE, 'x', 200, -300, 60000, -70000, 70000, -5, 5, 17, 1798000000, 1798000000.25,
                           3.5, 0.25f};
    NET_TEST_Test3 texts{};
    strcpy(texts.s1, "short");
    strcpy(texts.s2, "a longer text");
    strcpy(texts.s3, "third");

    // Both kinds use file names such as handshake, average and texts, so each needs its own
    // directory or the later run replaces the seeds of the earlier one.
    if (!framed) {
        write(dir, "handshake", {package(hs, "NET_SERVER_ClientHandshake", false)});
        write(dir, "filter", {package(fa, "NET_SERVER_FilterAdd", false)});
        write(dir, "average", {package(avg, "NET_CPC_3010_Avg", false)});
        write(dir, "nested", {package(in, "NET_CPC_3010_Instant", false)});
        write(dir, "nested_arrays", {package(*all, "NET_DISPAGGREGATOR_All", false)});
        write(dir, "scalars", {package(scalars, "NET_TEST_Test1", false)});
        write(dir, "texts", {package(texts, "NET_TEST_Test3", false)});
        free(all);
        return 0;
    }
    const DWORD keep = MSGFLAG_BROADCAST | MSGFLAG_SAVE | MSGFLAG_PERSIST;
    write(dir, "handshake", {message("MSG_SERVER_CLIENTHANDSHAKE", 0, NULL, NULL, &hs, sizeof hs)});
    write(dir, "server_handshake", {message("MSG_SERVER_SERVERHANDSHAKE", 0, NULL, "cpc", &shs, sizeof shs)});
    // These strings are lookup keys and must be spelled as the catalogue has them; message() ends
    // the program on a name it cannot find.
    write(dir, "filters", {message("NET_SERVER_ADDFILTER", 0, NULL, NULL, &fa, sizeof fa),
                           message("NET_SERVER_DELETFILTER", 0, NULL, NULL, &fd, sizeof fd)});
    // A client's session in order: hand-shake first, then a heartbeat, a broadcast to be kept, a
    // message to one named receiver, and a broadcast without payload.
    write(dir, "session", {message("MSG_SERVER_CLIENTHANDSHAKE", 0, NULL, NULL, &hs, sizeof hs),
                           message("MSG_SERVER_HEARTBEAT", 0, "cpc", NULL, &hb, sizeof hb),
                           message("MSG_CPC_3010_AVERAGE", keep, "cpc", NULL, &avg, sizeof avg),
                           message("MSG_TEST_ONE", 0, "cpc", "console", &t1, sizeof t1),
                           message("MSG_TEST_THREE", MSGFLAG_BROADCAST, "cpc", NULL, NULL, 0)});
    // What the server sends a client: its answer, heartbeats, what others
    // registered and sent, who left, and its own end.
    write(dir, "from_server", {message("MSG_SERVER_SERVERHANDSHAKE", 0, NULL, "cpc", &shs, sizeof shs),
                               message("MSG_SERVER_HEARTBEAT", 0, NULL, NULL, &hb, sizeof hb),
                               message("MSG_SERVER_INSTRUMENTINFO", MSGFLAG_BROADCAST, "neph", NULL, &ii, sizeof ii),
                               message("MSG_CPC_3010_INSTANT", MSGFLAG_BROADCAST, "neph", NULL, &in, sizeof in),
                               message("MSG_NOTIFY_CLIENT_TERMINATE", MSGFLAG_BROADCAST, "neph", NULL, NULL, 0),
                               message("MSG_SERVER_TERMINATE", 0, NULL, "cpc", NULL, 0)});
    // A sender's name far longer than the library's record of it.
    const std::string long_name(400, 'n');
    // The hand-shake goes first so that the link has its answer before the record with the long
    // name arrives.
    write(dir, "long_name", {message("MSG_SERVER_SERVERHANDSHAKE", 0, NULL, "cpc", &shs, sizeof shs),
                             message("MSG_SERVER_INSTRUMENTINFO", MSGFLAG_BROADCAST, long_name.c_str(), NULL, &ii,
                                     sizeof ii)});
    write(dir, "average", {message("MSG_CPC_3010_AVERAGE", keep, "cpc", NULL, &avg, sizeof avg)});
    write(dir, "nested", {message("MSG_CPC_3010_INSTANT", MSGFLAG_BROADCAST, "cpc", NULL, &in, sizeof in),
                          message("MSG_DISPAGGREGATOR_ALL", MSGFLAG_BROADCAST, "control", NULL, all, sizeof *all)});
    // Framed packages without a message envelope around them, unlike the other files of this kind.
    write(dir, "scalars", {package(scalars, "NET_TEST_Test1")});
    write(dir, "texts", {package(texts, "NET_TEST_Test3")});
    free(all);
    return 0;
}
