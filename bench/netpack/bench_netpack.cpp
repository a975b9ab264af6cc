// Pack and unpack time of real catalogue payloads, as a ratio to a plain
// memcpy of the package's bytes. The field-by-field unpacking (every field
// and nested description looked up anew) is shown beside the planned one.
//
// Usage: bench_netpack [seconds per figure, default 0.3]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netpack.h"
#include "netpack_int.h"

namespace {

// Only differences between two of these readings mean anything, because the steady clock has no
// fixed epoch. It never steps back, so a measured span cannot come out negative.
double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Nanoseconds per call of fn, over at least secs of calls.
template <typename F> double ns_per_call(F fn, double secs)
{
    // A hundred untimed calls come first, so costs met only on the first calls, such as cold
    // caches, stay out of the figure.
    for (int i = 0; i < 100; i++)
        fn();
    size_t n = 0, batch = 64;
    double t0 = now_s(), t = t0;
    // The clock is read once per batch and the batches double, so its own cost soon vanishes in
    // the average. Three batches of 64, 128 and 256 give n = 448. The run may overshoot secs by a
    // good part, which is why the elapsed time and not secs is divided by n.
    while (t - t0 < secs) {
        for (size_t i = 0; i < batch; i++)
            fn();
        n += batch;
        batch *= 2;
        t = now_s();
    }
    return (t - t0) / (double)n * 1e9;
}

// Each timed call stores one byte of its result here. The compiler must keep a volatile store, and
// with it the work that produced the byte.
volatile unsigned char g_sink;

struct Payload {
    const char *label, *ds;
    std::vector<unsigned char> v; // the structure
};

Payload one_message(size_t text)
{
    Payload p{"MSG_MESSAGING_MESSAGE", "NETDS_MESSAGE_OneMessage", {}};
    p.v.assign(sizeof(NETDS_MESSAGE_OneMessage), 0);
    NETDS_MESSAGE_OneMessage *m = (NETDS_MESSAGE_OneMessage *)p.v.data();
    m->time_sent = 1.7e9;
    // The vector was zero-filled, so the text ends in a null byte as long as text is smaller than
    // the contents field.
    memset(m->contents, 'm', text);
    return p;
}

Payload io_instant()
{
    Payload p{"MSG_IO_INSTANT", "NET_IO_MultiReal", {}};
    p.v.assign(sizeof(NET_IO_MultiReal), 0);
    NET_IO_MultiReal *m = (NET_IO_MultiReal *)p.v.data();
    m->curtime = 1.7e9;
    m->n = 64;
    for (int i = 0; i < 64; i++) {
        snprintf(m->chans[i].name, sizeof m->chans[i].name, "T_V%02d_channel_name", i);
        m->chans[i].val = i * 0.5;
    }
    return p;
}

Payload monitor_text()
{
    Payload p{"MSG_LOG_MONITOR", "NET_LOG_MonitorMessage", {}};
    p.v.assign(sizeof(NET_LOG_MonitorMessage), 0);
    NET_LOG_MonitorMessage *m = (NET_LOG_MonitorMessage *)p.v.data();
    m->msgtime = 1.7e9;
    // The last byte keeps its zero and ends the text.
    memset(m->msg, 't', sizeof m->msg - 1);
    return p;
}

} // namespace

int main(int argc, char **argv)
{
    double secs = argc > 1 ? atof(argv[1]) : 0.3;
    Payload pls[] = {one_message(1000), io_instant(), monitor_text()};
    printf("pack and unpack against memcpy of the package's bytes (lower is better; goal: within 10)\n");
    printf("ns per call; fieldw.: unpacking with every field looked up anew, as before the plans\n\n");
    printf("%-22s %-26s %7s %9s | %8s %8s %8s | %6s %6s %6s\n", "message", "structure", "package", "memcpy ns",
           "pack ns", "unpack", "fieldw.", "pack", "unpack", "fieldw.");
    for (Payload &p : pls) {
        // One package per payload serves as input to the memcpy and to both ways of unpacking. It
        // stays allocated until the row is printed.
        size_t len = 0;
        void *pkg = NETPACK_package_ds(p.v.data(), p.ds, p.v.size(), &len);
        if (!pkg) {
            fprintf(stderr, "%s: no package\n", p.ds);
            return 1;
        }
        std::vector<unsigned char> copy(len), out(p.v.size());
        // The baseline copies len bytes, the size of the package, not the size of the structure.
        double mc = ns_per_call(
            [&] {
                memcpy(copy.data(), pkg, len);
                g_sink = copy[len / 2];
            },
            secs);
        // Every call returns a newly allocated package, so this figure includes the allocation and
        // the free.
        double pk = ns_per_call(
            [&] {
                size_t l = 0;
                void *q = NETPACK_package_ds(p.v.data(), p.ds, p.v.size(), &l);
                g_sink = ((unsigned char *)q)[l / 2];
                free(q);
            },
            secs);
        double up = ns_per_call(
            [&] {
                NETPACK_unpack_ds(pkg, len, out.data(), out.size(), p.ds);
                g_sink = out[out.size() / 2];
            },
            secs);
        double fw = ns_per_call(
            [&] {
                netpack::unpack_fieldwise(_ndsd_structures_ext, _ndsd_structures_count_ext, pkg, len, out.data(),
                                          out.size(), p.ds);
                g_sink = out[out.size() / 2];
            },
            secs);
        printf("%-22s %-26s %7zu %9.1f | %8.1f %8.1f %8.1f | %6.2f %6.2f %6.2f\n", p.label, p.ds, len, mc, pk, up, fw,
               pk / mc, up / mc, fw / mc);
        free(pkg);
    }
    return 0;
}
