// Fan-out benchmark: the message server against an MQTT broker, both on
// loopback TCP in private namespaces, driven by the same client threads with
// the same payload sizes. Prints delivered messages per second, p50 and p99
// latency and the server's CPU time per delivered message, side by side.
//
// Usage: bench_server --broker PATH [--station-s S] [--sat-s S] [--window W] [--rows 1,4,..] [--quick]
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>
#include <dirent.h>

#include "harness.h"
#include "netmsg.h"
#include "netpack.h"
#include "proc.h"
#include "rawpeer.h"
#include "sock.h"

using namespace vaktest;

namespace {

constexpr uint16_t VAK_PORT = 8567;
constexpr uint16_t MQTT_PORT = 1883;

// Senders stamp their messages with this clock and readers subtract the stamp from it. That works
// without any clock matching because both are threads of this one process.
double mono()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Takes an absolute time on the clock of mono(). An interrupted sleep resumes towards the same
// instant, and a time already past returns at once, so a paced sender that falls behind catches up
// instead of drifting.
void sleep_until(double t)
{
    timespec ts;
    ts.tv_sec = (time_t)t;
    ts.tv_nsec = (long)((t - (double)ts.tv_sec) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// On-CPU nanoseconds of every thread of a process (scheduler accounting,
// exact); the tick-counted utime+stime of /proc/<pid>/stat when absent.
// Peak resident memory of a process so far, MB; NAN when unreadable.
double peak_rss_mb(pid_t pid)
{
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return NAN;
    char line[256];
    double mb = NAN;
    // The kernel gives VmHWM in kB, so dividing by 1024 yields the MB that the table prints.
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmHWM:", 6) == 0)
            mb = atof(line + 6) / 1024.0;
    fclose(f);
    return mb;
}

// Returns seconds. The first number in a thread's schedstat is its time on the CPU in nanoseconds,
// and the sum runs over the threads listed at this moment. If not one of them gave a reading, the
// process-wide figure is used instead. Callers take the difference of two calls.
double server_cpu_s(pid_t pid)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    double sum = 0;
    bool any = false;
    if (d) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::string s = read_file(dir + "/" + e->d_name + "/schedstat");
            if (s.empty())
                continue;
            sum += strtoull(s.c_str(), nullptr, 10) * 1e-9;
            any = true;
        }
        closedir(d);
    }
    return any ? sum : proc_cpu_seconds(pid);
}

enum class Sys { VAK, MQTT };

// ---- payloads ----

// The benchmark's message on the server: a catalogued structure whose packed
// size equals the payload size, with the send time in its time field.
struct VakPayload {
    const char *msg;
    const char *ds;
    // setup() packs the structure and refuses to run when the size differs from this, so both
    // systems carry the same number of payload bytes.
    size_t packed;
};

// 64 and 1024: a console text message, its text sized to fit; 7553: an
// instrument's instant values with 64 named channels, the largest packed
// form of the catalogue's ordinary data messages.
const VakPayload k_payloads[] = {
    {"MSG_MESSAGING_MESSAGE", "NETDS_MESSAGE_OneMessage", 64},
    {"MSG_MESSAGING_MESSAGE", "NETDS_MESSAGE_OneMessage", 1024},
    {"MSG_IO_INSTANT", "NET_IO_MultiReal", 7553},
};

// vak_publish_frame() finds the time field by searching the finished frame for these eight bytes.
// The value has to be one whose bytes do not turn up earlier in the frame, since the search takes
// the first match.
const double k_stamp_marker = 12345.678901234567;

// Gives an empty string when the message cannot be packaged. The envelope is copied before it is
// freed, so the caller owns nothing but the returned string.
std::string vak_frame_of(const NETPACK_message &m)
{
    size_t len = 0;
    void *env = NETPACK_package_message(&m, &len);
    if (!env)
        return {};
    std::string e((const char *)env, len);
    free(env);
    return frame_envelope(e);
}

// A framed broadcast with the marker as its send time; *stamp_at is where
// the 8 bytes of the time lie; *data_len the packed structure's size.
std::string vak_publish_frame(const VakPayload &p, size_t *stamp_at, size_t *data_len)
{
    const NETMSG_entry *row = NETPACK_find_msg_by_name(p.msg);
    const NETDSD_entry *ds = NETPACK_find_ds(p.ds);
    if (!row || !ds)
        return {};
    std::vector<char> raw(ds->total_size, 0);
    if (strcmp(p.ds, "NETDS_MESSAGE_OneMessage") == 0) {
        NETDS_MESSAGE_OneMessage *m = (NETDS_MESSAGE_OneMessage *)raw.data();
        m->time_sent = k_stamp_marker;
        // The structure is packed once with no text to learn its fixed cost, and the text then
        // fills the difference up to p.packed. This needs p.packed to be no smaller than that cost
        // and one packed byte per character; the size reported through data_len lets the caller
        // check the outcome.
        size_t empty = 0;
        free(NETPACK_package_ds(m, p.ds, raw.size(), &empty));
        memset(m->contents, 'm', p.packed - empty);
    } else {
        NET_IO_MultiReal *m = (NET_IO_MultiReal *)raw.data();
        m->curtime = k_stamp_marker;
        m->n = 64;
        for (int i = 0; i < 64; i++) {
            memset(m->chans[i].name, 'c', sizeof m->chans[i].name);
            m->chans[i].val = i;
        }
    }
    free(NETPACK_package_ds(raw.data(), p.ds, raw.size(), data_len));
    NETPACK_message m;
    memset(&m, 0, sizeof m);
    NETPACK_msg_copy_from_parameters_int(&m, (NETMSG_type)row->msg, MSGFLAG_BROADCAST, nullptr, nullptr, raw.data(),
                                         raw.size(), p.ds);
    std::string f = vak_frame_of(m);
    NETPACK_msg_free(&m);
    // The marker's bytes are taken in this machine's order, so the search relies on the packed
    // form holding the double in the same order.
    unsigned char le[8];
    memcpy(le, &k_stamp_marker, 8);
    size_t at = f.find(std::string((const char *)le, 8));
    *stamp_at = at == std::string::npos ? 0 : at;
    // A marker that was not found gives an empty frame and an offset of 0. Callers must test the
    // frame, because 0 alone does not tell failure.
    return at == std::string::npos ? std::string() : f;
}

// ---- MQTT 3.1.1, the few packets a QoS 0 client needs ----

void mqtt_put_len(std::string &o, size_t n)
{
    // Seven bits go into each byte, lowest first, and the top bit says that more follow. A length
    // of 1035 gives 0x8B (11 plus the flag) and then 0x08, since 8 * 128 + 11 = 1035. The loop
    // runs at least once, so a length of 0 still yields one byte.
    do {
        unsigned char b = n % 128;
        n /= 128;
        if (n)
            b |= 0x80;
        o.push_back((char)b);
    } while (n);
}

// The length prefix is two bytes, high byte first, so a string may hold at most 65535 bytes.
void mqtt_put_str(std::string &o, const std::string &s)
{
    o.push_back((char)(s.size() >> 8));
    o.push_back((char)s.size());
    o += s;
}

std::string mqtt_packet(unsigned char first, const std::string &body)
{
    std::string o(1, (char)first);
    mqtt_put_len(o, body.size());
    return o + body;
}

std::string mqtt_connect(const std::string &client_id)
{
    std::string b;
    mqtt_put_str(b, "MQTT");
    b.push_back(4);    // protocol level 3.1.1
    b.push_back(0x02); // clean session
    b.push_back(0);
    b.push_back(60); // keep alive, seconds
    mqtt_put_str(b, client_id);
    return mqtt_packet(0x10, b);
}

std::string mqtt_subscribe(const std::string &filter)
{
    std::string b;
    b.push_back(0);
    // The identifier must not be zero. A constant is enough because each connection here
    // subscribes once.
    b.push_back(1); // packet identifier
    mqtt_put_str(b, filter);
    b.push_back(0); // QoS 0
    // The low four bits of the first byte are fixed at 2 for a SUBSCRIBE; a broker drops a client
    // that sends anything else.
    return mqtt_packet(0x82, b);
}

// At QoS 0 no packet identifier stands between topic and payload, so the payload is simply the
// tail of the frame and the send time goes into its first eight bytes. With the topic "bench/p00"
// and 64 bytes the body is 75 bytes, the frame 77, and the stamp lies at 77 - 64 = 13. The payload
// must hold at least eight bytes.
std::string mqtt_publish(const std::string &topic, size_t payload, size_t *stamp_at)
{
    std::string b;
    mqtt_put_str(b, topic);
    size_t at = b.size();
    b.append(payload, 'm');
    std::string f = mqtt_packet(0x30, b);
    *stamp_at = f.size() - payload;
    (void)at;
    return f;
}

// The length is given because the second byte is a null, at which a plain C string would end.
const std::string k_pingreq("\xC0\x00", 2);

// ---- one client connection ----

struct Stats {
    // Seconds from send to receipt, one entry for each message that arrived while measuring was
    // on.
    std::vector<double> lat;
    uint64_t got = 0;
};

// One of these belongs to a Run and is used by all its connections and senders. The readers look
// at measuring to decide whether a message enters the statistics, and at sender_waiting to avoid
// taking the mutex for every message when no sender sleeps.
struct Shared {
    std::atomic<bool> measuring{false};
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<bool> sender_waiting{false};
};

// One client socket with its own reader thread. open() must come first, then a filter or
// subscription, then sending. The reader answers heartbeats and counts deliveries by itself.
// stop() ends it, and only after that may stats be read. The Shared object must outlive the
// connection.
class Conn {
public:
    Conn(Sys sys, Shared *sh) : sys_(sys), sh_(sh) { NETMSG_init_buffer(&rx_); }
    ~Conn()
    {
        stop();
        NETMSG_delete_buffer(&rx_);
    }

    // Both protocols count as open only when the server's answer to the greeting has come in. That
    // answer is seen by the reader thread, so the reader is already running when this returns
    // true.
    bool open(const std::string &name)
    {
        fd_ = tcp_connect("127.0.0.1", sys_ == Sys::VAK ? VAK_PORT : MQTT_PORT, 10.0);
        if (!fd_.ok())
            return false;
        int one = 1;
        // Without this the kernel may hold a small frame back until earlier data is acknowledged,
        // and that delay would show up as latency.
        setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (sys_ == Sys::VAK) {
            NET_SERVER_ClientHandshake hs;
            memset(&hs, 0, sizeof hs);
            strncpy(hs.name, name.c_str(), sizeof hs.name - 1);
            const NETMSG_entry *e = NETPACK_find_msg_by_name("MSG_SERVER_CLIENTHANDSHAKE");
            if (!send(frame_struct((NETMSG_type)e->msg, 0, nullptr, hs)))
                return false;
            return wait_until_flag(&handshaken_);
        }
        if (!send(mqtt_connect(name)))
            return false;
        return wait_until_flag(&handshaken_);
    }

    // An accept filter (src) or a reject-everything filter (no src).
    bool vak_filter(const char *accept_src)
    {
        // Nothing confirms a filter here, unlike mqtt_sub(), which waits for the broker's answer.
        // The pause at the start of go() gives the filters time to take effect.
        NET_SERVER_FilterAdd fa;
        memset(&fa, 0, sizeof fa);
        fa.target = accept_src ? TRUE : FALSE;
        strncpy(fa.src_match, accept_src ? accept_src : "*", sizeof fa.src_match - 1);
        fa.type_match = -1;
        fa.uid = 1;
        const NETMSG_entry *e = NETPACK_find_msg_by_name("NET_SERVER_ADDFILTER");
        return send(frame_struct((NETMSG_type)e->msg, 0, nullptr, fa));
    }

    bool mqtt_sub(const std::string &filter)
    {
        if (!send(mqtt_subscribe(filter)))
            return false;
        return wait_until_flag(&subscribed_);
    }

    // The reader stops taking data off the socket (a suspended console).
    void stall() { stalled_ = true; }

    void start_reader()
    {
        // A second call does nothing, so it does not matter that open() has usually started the
        // thread already.
        if (!reader_.joinable())
            reader_ = std::thread([this] { read_loop(); });
    }

    bool send(const std::string &bytes) { return send(bytes.data(), bytes.size()); }
    bool send(const char *p, size_t n)
    {
        // The lock is held until the whole frame is out, across partial writes. A publisher's
        // connection is written by its sender thread and also by its reader, which returns
        // heartbeats, and interleaved pieces would break the framing.
        std::lock_guard<std::mutex> g(tx_mu_);
        while (n > 0) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
            // SIGPIPE that would end the benchmark.
            ssize_t w = ::send(fd_.get(), p, n, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            p += w;
            n -= (size_t)w;
        }
        return true;
    }

    // The order matters. The shutdown wakes a reader blocked in recv(), clearing stalled_ frees
    // one held in the stall loop, and only after the join is the descriptor closed, so the reader
    // never uses a number that has been given to another socket. A repeated call, as from the
    // destructor, finds nothing left to do.
    void stop()
    {
        if (fd_.ok())
            shutdown(fd_.get(), SHUT_RDWR);
        stalled_ = false;
        if (reader_.joinable())
            reader_.join();
        fd_.reset();
    }

    // Never reset, so it covers the warm-up and the tail too. The sender's window and the loss
    // count rest on it, while the rates come from stats.
    std::atomic<uint64_t> count{0}; // benchmark messages received, measuring or not
    Stats stats;                    // while measuring, read after stop()
    size_t stamp_off = 0;           // where a received frame holds the send time

private:
    bool wait_until_flag(std::atomic<bool> *f)
    {
        // The flag can only be set by the reader, so the reader has to run before the wait. The
        // wait ends after 10 s, or earlier when the connection closes.
        start_reader();
        double end = mono() + 10.0;
        while (!*f && mono() < end && !closed_)
            usleep(500);
        return *f;
    }

    void delivered(double sent)
    {
        // The count goes up before the check for a waiting sender, so a sender that is woken finds
        // the new value. The latency sample ends here, after the frame has been unpacked.
        count.fetch_add(1, std::memory_order_release);
        if (sh_->measuring.load(std::memory_order_relaxed)) {
            stats.got++;
            stats.lat.push_back(mono() - sent);
        }
        if (sh_->sender_waiting.load(std::memory_order_acquire)) {
            // The sender holds this mutex from setting the flag until it sleeps. Taking it here
            // means the notification cannot fall between its check and its sleep.
            std::lock_guard<std::mutex> g(sh_->mu);
            sh_->cv.notify_all();
        }
    }

    // Called on the reader thread for each complete frame. One that does not unpack is ignored.
    // Messages are told apart by their catalogue name, and types not handled here are just freed.
    static void on_vak_frame(const void *payload, size_t len, void *param)
    {
        Conn *self = (Conn *)param;
        NETPACK_message m;
        memset(&m, 0, sizeof m);
        if (!NETPACK_unpack_message(payload, len, &m))
            return;
        const NETMSG_entry *e = NETPACK_find_msg_by_type(m.type);
        const char *name = e ? e->name : "";
        if (strcmp(name, "MSG_SERVER_SERVERHANDSHAKE") == 0) {
            self->handshaken_ = true;
        } else if (strcmp(name, "MSG_SERVER_HEARTBEAT") == 0) {
            // The heartbeat goes back with the same type and structure. It is sent from the reader
            // thread, which is one reason why send() takes a lock.
            self->send(frame_message(m.type, 0, nullptr, m.pds, m.sz_ds, m.ds_name));
        } else if (m.pds && strcmp(name, "MSG_MESSAGING_MESSAGE") == 0) {
            self->delivered(((NETDS_MESSAGE_OneMessage *)m.pds)->time_sent);
        } else if (m.pds && strcmp(name, "MSG_IO_INSTANT") == 0) {
            self->delivered(((NET_IO_MultiReal *)m.pds)->curtime);
        }
        NETPACK_msg_free(&m);
    }

    // Parses whole MQTT packets from the front of in_; returns bytes used.
    size_t mqtt_parse(const unsigned char *p, size_t n)
    {
        size_t used = 0;
        for (;;) {
            // Decodes the length that mqtt_put_len() writes: 0x8B 0x08 gives 11 + 8 * 128 = 1035.
            // Afterwards i points at the first byte of the body.
            size_t i = used + 1, len = 0, mul = 1;
            bool whole = false;
            while (i < n) {
                len += (p[i] & 0x7F) * mul;
                mul *= 128;
                if (!(p[i++] & 0x80)) {
                    whole = true;
                    break;
                }
            }
            // If the length or the body is still incomplete, the packet stays untouched and is
            // parsed again from its first byte when more data has come.
            if (!whole || n - i < len)
                return used;
            unsigned char type = p[used] >> 4;
            const unsigned char *body = p + i;
            // Type 2 is the answer to the connect, and its second byte is 0 when the broker
            // accepted. Type 9 answers the subscription, and type 3 is a published message.
            if (type == 2)
                handshaken_ = body[1] == 0;
            else if (type == 9)
                subscribed_ = true;
            else if (type == 3 && len >= 2) {
                // The send time follows the topic directly, as mqtt_publish() laid it out. It may
                // lie at any address, hence the memcpy rather than a cast.
                size_t tl = ((size_t)body[0] << 8) | body[1];
                double sent;
                memcpy(&sent, body + 2 + tl, sizeof sent);
                delivered(sent);
            }
            used = i + len;
        }
    }

    void read_loop()
    {
        std::vector<unsigned char> buf(1 << 17);
        size_t have = 0;
        double next_ping = mono() + 20.0;
        for (;;) {
            // The flag is looked at only before a read, so a reader already blocked in recv()
            // takes one more chunk before it stalls. From then on data piles up in the socket
            // buffers and at the server.
            while (stalled_)
                usleep(10000);
            ssize_t r = recv(fd_.get(), buf.data() + have, buf.size() - have, 0);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                // Lets wait_until_flag() give up at once instead of running out its 10 s.
                closed_ = true;
                return;
            }
            if (sys_ == Sys::VAK) {
                // NETMSG_accept_data() keeps incomplete frames in rx_, so on this path have stays
                // 0 and every read begins at the front of the buffer.
                NETMSG_accept_data(buf.data(), (size_t)r, &rx_, on_vak_frame, this);
                continue;
            }
            have += (size_t)r;
            size_t used = mqtt_parse(buf.data(), have);
            // The incomplete tail moves to the front and the next read appends to it.
            memmove(buf.data(), buf.data() + used, have - used);
            have -= used;
            // A full buffer holding no whole packet must grow. Otherwise the next recv() would ask
            // for 0 bytes, return 0 and look like a closed connection.
            if (have == buf.size())
                buf.resize(buf.size() * 2);
            // A subscriber sends nothing else after its subscription, and mqtt_connect() promised
            // the broker a sign of life within 60 s. The time is checked only after data has
            // arrived.
            if (mono() > next_ping) {
                send(k_pingreq);
                next_ping = mono() + 20.0;
            }
        }
    }

    Sys sys_;
    Shared *sh_;
    Fd fd_;
    std::mutex tx_mu_;
    std::thread reader_;
    // Carries a partial frame from one read to the next and is used by the reader thread alone
    // while that runs.
    NETMSG_buffer rx_;
    // Atomic because the reader and the thread that opened the connection both touch them without
    // a lock.
    std::atomic<bool> handshaken_{false}, subscribed_{false}, closed_{false}, stalled_{false};
};

// ---- the servers ----

class Server {
public:
    Server(Sys sys, const std::string &broker) : sys_(sys), broker_(broker) {}
    bool start()
    {
        if (sys_ == Sys::VAK) {
            // The server keeps its monitor log; it must have somewhere to go.
            std::string log_dir = test_path("log");
            mkdir(log_dir.c_str(), 0777);
            if (!write_vak_conf("Global;IP;Authorize;127.0.0.1,255.255.255.255\n"
                                "Global;IP;ListenAddress;127.0.0.1," +
                                std::to_string(VAK_PORT) + "\nDisk;LogDir," + log_dir + "\n"))
                return false;
            // Clears away a socket file that an earlier row's server may have left behind.
            unlink(VAK_MAIN_SOCKET);
            if (!proc_.start("vak2", {}, {.name = "vak2-" + std::to_string(++runs_)}))
                return false;
        } else {
            // Persistence is off, so the broker writes no message store, and no-delay is on,
            // matching the clients' own sockets.
            if (!write_test_file("mosquitto.conf", "listener " + std::to_string(MQTT_PORT) +
                                                       " 127.0.0.1\nallow_anonymous true\n"
                                                       "persistence false\nlog_dest stderr\nlog_type error\n"
                                                       "set_tcp_nodelay true\n"
                                                       "max_connections -1\n"))
                return false;
            if (!proc_.start(broker_, {"-c", test_path("mosquitto.conf")},
                             {.name = "broker-" + std::to_string(++runs_)}))
                return false;
        }
        uint16_t port = sys_ == Sys::VAK ? VAK_PORT : MQTT_PORT;
        // The process counts as started only when its port accepts a connection, which is tried
        // again for up to 10 s.
        return wait_until([&] { return tcp_connect("127.0.0.1", port, 0.05).ok(); }, 10.0);
    }
    void stop()
    {
        proc_.signal(SIGTERM);
        if (!proc_.wait_exit(5.0))
            proc_.kill_and_reap();
    }
    pid_t pid() const { return proc_.pid(); }
    std::string err() const { return proc_.err(); }

private:
    Sys sys_;
    std::string broker_;
    Process proc_;
    // Counts across all Server objects, so each started process gets a name of its own.
    static inline int runs_ = 0;
};

// ---- scenarios ----

struct Result {
    bool ok = false;
    // The rate is in messages per second, p50 and p99 in milliseconds, cpu_per in microseconds per
    // delivered message. They mean something only when ok is set; otherwise why tells the reason.
    double rate = 0, p50 = 0, p99 = 0, cpu_per = 0, peak_mb = NAN;
    uint64_t lost = 0;
    std::string why;
};

// Nearest rank by partial sorting, which reorders v. For 100 samples and q = 0.99 the index is
// floor(98.01 + 0.5) = 98, the second largest value. An empty vector gives NAN, which cell()
// prints as a dash.
double percentile(std::vector<double> &v, double q)
{
    if (v.empty())
        return NAN;
    size_t k = (size_t)std::min((double)v.size() - 1, std::floor(q * (double)(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + (ptrdiff_t)k, v.end());
    return v[k];
}

struct Publisher {
    std::unique_ptr<Conn> conn;
    // A template of the complete frame. The sender thread works on its own copy and overwrites
    // only the eight bytes at stamp_at for each message.
    std::string frame;
    size_t stamp_at = 0;
    std::string name, topic;
};

struct Scenario {
    const char *label;
    int publishers;       // each with its own filtered subscriber when station
    bool station;         // 1 message/s each, paced; else as fast as the window allows
    int filtered_per_pub; // saturation: subscribers of the one publisher
    int unfiltered;
    size_t payload_idx;
    int stalled = 0; // subscribers to everything that never read
};

// Plays one scenario against a server that is already running. An object serves for a single go(),
// since connections, counts and written-off messages are not reset. The connections point at sh_,
// so the object must stay where it is while they live.
class Run {
public:
    Run(Sys sys, const Scenario &sc, double seconds, int window) : sys_(sys), sc_(sc), secs_(seconds), window_(window)
    {
    }

    Result go(Server &srv)
    {
        Result res;
        if (!setup()) {
            res.why = "setup failed";
            return res;
        }
        for (auto &s : subs_)
            s->start_reader();
        // Let the routes settle (filters and subscriptions applied).
        usleep(300000);
        std::vector<std::thread> senders;
        std::atomic<bool> running{true};
        std::atomic<uint64_t> sent{0};
        double t0 = mono();
        // Station publishers send once a second, so 1.5 s lets each of them send at least once
        // before measuring starts. Saturation only has to fill its window.
        double warm = sc_.station ? 1.5 : 0.5;
        double m_start = t0 + warm, m_end = m_start + secs_;
        for (size_t i = 0; i < pubs_.size(); i++)
            senders.emplace_back([&, i] {
                Publisher &p = pubs_[i];
                std::string f = p.frame;
                uint64_t seq = 0;
                // Spreads the publishers evenly over the second: of 60, number 15 starts 0.25 s
                // after t0. Without this all of them would send in one burst every second.
                double next = t0 + (sc_.station ? (double)i / (double)pubs_.size() : 0.0);
                while (running.load()) {
                    if (sc_.station) {
                        sleep_until(next);
                        // Reckoned from the schedule and not from the time of waking, so a late
                        // wake-up does not shift the messages that follow.
                        next += 1.0;
                    } else if (!wait_window(seq)) {
                        continue;
                    }
                    if (!running.load())
                        break;
                    // Stamped after any wait for the window, so that wait is not part of the
                    // latency. Time spent blocked in send() is.
                    double now = mono();
                    memcpy(f.data() + p.stamp_at, &now, sizeof now);
                    if (!p.conn->send(f))
                        break;
                    seq++;
                    sent.fetch_add(1);
                }
            });
        sleep_until(m_start);
        // Read just outside the two switches of measuring, so the CPU time and the delivered
        // messages cover practically the same span.
        double cpu0 = server_cpu_s(srv.pid());
        sh_.measuring = true;
        sleep_until(m_end);
        sh_.measuring = false;
        double cpu1 = server_cpu_s(srv.pid());
        res.peak_mb = peak_rss_mb(srv.pid());
        running = false;
        {
            std::lock_guard<std::mutex> g(sh_.mu);
            sh_.cv.notify_all();
        }
        // A paced sender may still sleep until its next slot, up to a second away. It then sees
        // running is false and sends nothing more.
        for (auto &t : senders)
            t.join();
        // Whatever is still on its way arrives, then the clients go.
        uint64_t expect = 0;
        // Each subscriber should get its share of everything sent. With 660 messages from 60
        // publishers a filtered one expects 660 * 1 / 60 = 11 and an unfiltered one all 660. The
        // division takes it that the publishers sent equally often, and it rounds down.
        for (size_t s = 0; s < subs_.size(); s++)
            expect += sent.load() * (uint64_t)fanin_[s] / pubs_.size();
        wait_until(
            [&] {
                uint64_t got = 0;
                for (auto &s : subs_)
                    got += s->count.load();
                return got >= expect;
            },
            3.0);
        uint64_t got_total = 0, delivered = 0;
        std::vector<double> lat;
        for (auto &s : subs_) {
            // Stopping joins the reader, and only then are its statistics at rest and fit to be
            // read from this thread.
            s->stop();
            got_total += s->count.load();
            delivered += s->stats.got;
            lat.insert(lat.end(), s->stats.lat.begin(), s->stats.lat.end());
        }
        for (auto &p : pubs_)
            p.conn->stop();
        for (auto &s : stalled_)
            s->stop();
        // Covers the whole run including the warm-up. The comparison keeps the unsigned difference
        // from wrapping when more arrived than the rounded expectation.
        res.lost = expect > got_total ? expect - got_total : 0;
        if (delivered == 0) {
            res.why = "nothing delivered";
            return res;
        }
        res.ok = true;
        res.rate = (double)delivered / secs_;
        res.p50 = percentile(lat, 0.50) * 1e3;
        res.p99 = percentile(lat, 0.99) * 1e3;
        // For example, 1.2 s of CPU over 600000 delivered messages is 2 us each.
        res.cpu_per = (cpu1 - cpu0) / (double)delivered * 1e6;
        return res;
    }

private:
    std::unique_ptr<Conn> conn() { return std::make_unique<Conn>(sys_, &sh_); }

    bool setup()
    {
        const VakPayload &pl = k_payloads[sc_.payload_idx];
        // The publishers come first because the filtered subscribers below are set up with their
        // names. On the server each publisher rejects everything, so that it does not take part in
        // the fan-out it causes.
        for (int i = 0; i < sc_.publishers; i++) {
            Publisher p;
            char nm[16];
            snprintf(nm, sizeof nm, "p%02d", i);
            p.name = nm;
            p.topic = std::string("bench/") + nm;
            p.conn = conn();
            if (!p.conn->open(p.name))
                return false;
            if (sys_ == Sys::VAK) {
                size_t dl = 0;
                p.frame = vak_publish_frame(pl, &p.stamp_at, &dl);
                if (p.frame.empty() || dl != pl.packed || !p.conn->vak_filter(nullptr))
                    return false;
            } else {
                p.frame = mqtt_publish(p.topic, pl.packed, &p.stamp_at);
            }
            pubs_.push_back(std::move(p));
        }
        // A null src means every publisher: on the server simply no filter, on the broker the
        // wildcard topic. fanin is the number of publishers the subscriber hears, and it is stored
        // at the same index as the connection.
        auto add_sub = [&](const std::string &name, const char *src, int fanin) {
            auto c = conn();
            if (!c->open(name))
                return false;
            bool ok = sys_ == Sys::VAK ? (src ? c->vak_filter(src) : true)
                                       : c->mqtt_sub(src ? std::string("bench/") + src : "bench/#");
            subs_.push_back(std::move(c));
            fanin_.push_back(fanin);
            return ok;
        };
        int per_pub = sc_.station ? 1 : sc_.filtered_per_pub;
        for (int i = 0; i < sc_.publishers; i++)
            for (int k = 0; k < per_pub; k++) {
                char nm[32];
                snprintf(nm, sizeof nm, "s%02d_%02d", i, k);
                if (!add_sub(nm, pubs_[(size_t)i].name.c_str(), 1))
                    return false;
            }
        for (int u = 0; u < sc_.unfiltered; u++)
            if (!add_sub("u" + std::to_string(u), nullptr, sc_.publishers))
                return false;
        // These are kept out of subs_, so neither the window nor the loss count waits for them.
        // They stall only once open, since the greeting needs a working reader.
        for (int k = 0; k < sc_.stalled; k++) {
            auto c = conn();
            if (!c->open("z" + std::to_string(k)) || (sys_ == Sys::MQTT && !c->mqtt_sub("bench/#")))
                return false;
            c->stall();
            stalled_.push_back(std::move(c));
        }
        // A publisher's own connection reads too (heartbeats, pings).
        for (auto &p : pubs_)
            p.conn->start_reader();
        return true;
    }

    // Saturation: at most window_ messages of the publisher not yet at every
    // subscriber. A message that never arrives (QoS 0 may drop) stalls the
    // window for at most 200 ms and is then written off.
    bool wait_window(uint64_t seq)
    {
        // seq is the number already sent. With a window of 32 and 40 sent, a subscriber at 8
        // blocks, since 8 + 32 <= 40, and one at 9 lets message 41 go. The slowest subscriber
        // decides.
        auto ready = [&] {
            for (size_t s = 0; s < subs_.size(); s++)
                if (subs_[s]->count.load(std::memory_order_acquire) + written_off_[s] + (uint64_t)window_ <= seq)
                    return false;
            return true;
        };
        // Sized on the first call, when all subscribers exist. It has no lock because only
        // saturation rows come here and they have a single sender.
        if (written_off_.size() != subs_.size())
            written_off_.assign(subs_.size(), 0);
        if (ready())
            return true;
        std::unique_lock<std::mutex> g(sh_.mu);
        // Set before the condition is checked under the lock, so readers begin to notify before
        // the sender goes to sleep.
        sh_.sender_waiting = true;
        bool ok = sh_.cv.wait_for(g, std::chrono::milliseconds(200), ready);
        sh_.sender_waiting = false;
        if (!ok)
            for (size_t s = 0; s < subs_.size(); s++) {
                uint64_t have = subs_[s]->count.load() + written_off_[s];
                // Writes off just enough to allow one more message. With a window of 32, 40 sent
                // and 5 arrived, 40 + 1 - 32 - 5 = 4 are given up, and 9 + 32 exceeds 40.
                if (have + (uint64_t)window_ <= seq)
                    written_off_[s] += seq + 1 - window_ - have;
            }
        return true;
    }

    Sys sys_;
    Scenario sc_;
    double secs_;
    int window_;
    Shared sh_;
    std::vector<Publisher> pubs_;
    std::vector<std::unique_ptr<Conn>> subs_, stalled_;
    std::vector<int> fanin_;
    std::vector<uint64_t> written_off_;
};

// NAN stands for a figure that could not be had, including the ratio of two zero results when both
// sides failed.
std::string cell(double v, int prec)
{
    char b[32];
    if (std::isnan(v))
        return "-";
    snprintf(b, sizeof b, "%.*f", prec, v);
    return b;
}

} // namespace

int main(int argc, char **argv)
{
    std::string broker = "/usr/sbin/mosquitto";
    double station_s = 10.0, sat_s = 3.0;
    int window = 32;
    std::string rows; // comma-separated row numbers from 1; all when empty
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? argv[++i] : (char *)""; };
        if (a == "--broker")
            broker = next();
        else if (a == "--station-s")
            station_s = atof(next());
        else if (a == "--sat-s")
            sat_s = atof(next());
        else if (a == "--window")
            window = atoi(next());
        else if (a == "--rows")
            rows = next();
        else if (a == "--quick")
            station_s = 3.0, sat_s = 1.0;
        else {
            fprintf(stderr, "usage: %s [--broker PATH] [--station-s S] [--sat-s S] [--window W] [--rows 1,4,..] [--quick]\n", argv[0]);
            return 2;
        }
    }
    std::string why;
    // Must succeed before any server is started, because the fixed ports and the test files belong
    // to the harness's private surroundings.
    if (!harness_enter(&why)) {
        fprintf(stderr, "bench_server: %s\n", why.c_str());
        return 1;
    }
    std::vector<Scenario> scs;
    // The order here fixes the numbers that --rows takes: 1 to 3 are the station rows, 4 to 12
    // saturation with fan-out 1, 8 and 64, each in three payload sizes, and 13 the stalled
    // subscriber.
    for (size_t p = 0; p < 3; p++)
        scs.push_back({"station 60x1/s, 60 filt + 3 all", 60, true, 1, 3, p});
    for (int f : {1, 8, 64})
        for (size_t p = 0; p < 3; p++)
            scs.push_back({f == 1 ? "saturation fan-out 1" : f == 8 ? "saturation fan-out 8" : "saturation fan-out 64", 1,
                           false, f, 0, p});
    // A subscriber that stops reading: the server's memory must stay bounded.
    scs.push_back({"saturation 1 + 1 stalled", 1, false, 1, 0, 2, 1});

    printf("vak2 against the MQTT broker (%s), loopback TCP, private namespaces\n", broker.c_str());
    printf("payload: packed data structure of the message (vak2) = PUBLISH payload (MQTT); 64 and 1024 B: "
           "MSG_MESSAGING_MESSAGE, 7553 B: MSG_IO_INSTANT (64 channels)\n");
    printf("station: %.0f s measured; saturation: 1 publisher, window %d messages per subscriber, %.0f s measured\n",
           station_s, window, sat_s);
    printf("msg/s: delivered to subscribers; p50/p99: publish to delivery, ms; cpu: server CPU us per delivered "
           "message; ratio: vak2 / broker (msg/s: higher is better, the rest: lower)\n\n");
    printf("%-32s %6s | %9s %7s %7s %7s | %9s %7s %7s %7s | %5s %5s %5s %5s\n", "scenario", "bytes", "vak2 msg/s",
           "p50", "p99", "cpu", "mqtt msg/s", "p50", "p99", "cpu", "msg/s", "p50", "p99", "cpu");
    bool all_ahead = true;
    for (size_t row = 0; row < scs.size(); row++) {
        const Scenario &sc = scs[row];
        // Commas around both the list and the number make the match exact, so asking for row 13
        // does not also select rows 1 and 3.
        if (!rows.empty() && ("," + rows + ",").find("," + std::to_string(row + 1) + ",") == std::string::npos)
            continue;
        Result r[2];
        // The two systems run one after the other, each with a freshly started server, so they do
        // not compete for the CPU and the peak memory belongs to this row alone.
        for (int s = 0; s < 2; s++) {
            Sys sys = s == 0 ? Sys::VAK : Sys::MQTT;
            Server srv(sys, broker);
            if (!srv.start()) {
                r[s].why = "server did not start: " + srv.err();
            } else {
                Run run(sys, sc, sc.station ? station_s : sat_s, window);
                r[s] = run.go(srv);
                srv.stop();
            }
        }
        const Result &v = r[0], &m = r[1];
        printf("%-32s %6zu | %9s %7s %7s %7s | %9s %7s %7s %7s | %5s %5s %5s %5s%s\n", sc.label,
               k_payloads[sc.payload_idx].packed, cell(v.rate, 0).c_str(), cell(v.p50, 3).c_str(),
               cell(v.p99, 3).c_str(), cell(v.cpu_per, 2).c_str(), cell(m.rate, 0).c_str(), cell(m.p50, 3).c_str(),
               cell(m.p99, 3).c_str(), cell(m.cpu_per, 2).c_str(), cell(v.rate / m.rate, 2).c_str(),
               cell(v.p50 / m.p50, 2).c_str(), cell(v.p99 / m.p99, 2).c_str(), cell(v.cpu_per / m.cpu_per, 2).c_str(),
               (v.lost || m.lost) ? (" lost " + std::to_string(v.lost) + "/" + std::to_string(m.lost)).c_str() : "");
        if (sc.stalled)
            printf("  peak resident memory with %d stalled subscriber: vak2 %s MB (output queue limit 16 MiB), "
                   "broker %s MB\n",
                   sc.stalled, cell(v.peak_mb, 1).c_str(), cell(m.peak_mb, 1).c_str());
        for (int s = 0; s < 2; s++)
            if (!r[s].ok)
                printf("  %s: %s\n", s == 0 ? "vak2" : "broker", r[s].why.c_str());
        fflush(stdout);
        // Station rows deliver the offered load: their rates differ by timing alone.
        bool ahead = v.ok && m.ok && v.rate >= m.rate * (sc.station ? 0.98 : 1.0) && v.p50 <= m.p50 && v.p99 <= m.p99 &&
                     v.cpu_per <= m.cpu_per;
        // Rows left out by --rows have no say in this. The verdict is only printed; the exit
        // status is 0 either way.
        all_ahead = all_ahead && ahead;
    }
    printf("\nvak2 at or ahead of the broker on every row: %s\n", all_ahead ? "yes" : "no");
    harness_leave();
    return 0;
}
