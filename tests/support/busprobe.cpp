/*
 * Receives bus messages into one growing list and answers the tests' questions from it, and
 * separately reads log files from disk. Messages come in when a wait or a query calls process(),
 * which hands them to on_msg to be copied into rx_ under mtx_. The waits poll that list, and
 * messages stay in it until clear(), so an early arrival still satisfies a later wait. The log
 * functions share no state with the probe and build on one another, from file names to lines to
 * filtered records.
 */
#include "busprobe.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sstream>

#include "net_ds/log.h"
#include "netpack.h"

namespace vaktest {

BusProbe::~BusProbe()
{
    disconnect();
}

bool BusProbe::connect(const std::string &name)
{
    VAKMSG_connect_params p;
    VAKMSG_init_params(&p);
    p.id_str = name.c_str();
    // A failed connect still releases the link here. up_ stays false, so the destructor doesn't
    // disconnect a second time.
    if (!VAKMSG_connect(&p, &lnk_)) {
        VAKMSG_disconnect(&lnk_);
        return false;
    }
    // Set before the handshake wait: when that wait fails the caller gets false, but the link is
    // open and disconnect() must still close it.
    up_ = true;
    return VAKMSG_wait_connected(&lnk_);
}

void BusProbe::disconnect()
{
    if (up_)
        VAKMSG_disconnect(&lnk_);
    up_ = false;
}

bool BusProbe::connected()
{
    return up_ && VAKMSG_test_connected(&lnk_);
}

void BusProbe::send(const char *msg_name, DWORD flags, const char *dest, const void *pds, size_t sz)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_name(msg_name);
    // A name missing from the catalogue sends nothing and reports nothing, so a misspelt name
    // shows up only as a later wait that times out.
    if (e == nullptr)
        return;
    VAKMSG_queue_message(&lnk_, e->msg, flags, dest, pds, sz, pds ? e->ds_tie : nullptr);
}

void BusProbe::accept_groups(const char *groups)
{
    VAKMSG_add_filter(&lnk_, TRUE, nullptr, nullptr, -1, nullptr, nullptr, groups);
}

void BusProbe::on_msg(VAKMSG_proc_msg *pm, void *param)
{
    BusProbe *self = (BusProbe *)param;
    ProbeMsg m;
    m.type = pm->msg->msg;
    m.name = pm->msg->name;
    m.flags = pm->flags;
    m.src = pm->src_name ? pm->src_name : "";
    m.dest = pm->dest_name ? pm->dest_name : "";
    // The payload is copied as raw bytes because the record outlives this callback. Its length
    // comes from the message's descriptor, and without one the payload stays empty.
    if (pm->pds != nullptr && pm->dsd != nullptr)
        m.payload.assign((const uint8_t *)pm->pds, (const uint8_t *)pm->pds + pm->dsd->total_size);
    std::lock_guard<std::mutex> g(self->mtx_);
    self->rx_.push_back(std::move(m));
}

// Call this without holding mtx_: on_msg locks it for each message and the mutex isn't recursive.
// That is why the callers process first and lock afterwards.
void BusProbe::process()
{
    if (up_)
        VAKMSG_process_messages(&lnk_, on_msg, this);
}

bool BusProbe::wait_for(const std::function<bool(const ProbeMsg &)> &pred, double timeout_s, ProbeMsg *out)
{
    // Lives across the polls, so pred sees each message once, starting with the oldest kept. pred
    // runs with mtx_ held and must not call received(), count() or clear() on this probe.
    size_t seen = 0;
    return wait_until(
        [&] {
            process();
            std::lock_guard<std::mutex> g(mtx_);
            for (; seen < rx_.size(); seen++) {
                if (pred(rx_[seen])) {
                    if (out)
                        *out = rx_[seen];
                    return true;
                }
            }
            return false;
        },
        timeout_s);
}

bool BusProbe::wait_for_type(const char *msg_name, double timeout_s, ProbeMsg *out)
{
    std::string n = msg_name;
    return wait_for([&](const ProbeMsg &m) { return m.name == n; }, timeout_s, out);
}

void BusProbe::pump(double quiet_s)
{
    // The condition is the elapsed time itself. The extra second on the timeout keeps wait_until
    // from giving up before the quiet time is over.
    double end = mono_now() + quiet_s;
    wait_until(
        [&] {
            process();
            return mono_now() >= end;
        },
        quiet_s + 1.0);
}

std::vector<ProbeMsg> BusProbe::received()
{
    process();
    std::lock_guard<std::mutex> g(mtx_);
    return rx_;
}

size_t BusProbe::count(const char *msg_name, const std::string &src)
{
    size_t n = 0;
    for (const ProbeMsg &m : received())
        n += m.name == msg_name && (src.empty() || m.src == src);
    return n;
}

void BusProbe::clear()
{
    process();
    std::lock_guard<std::mutex> g(mtx_);
    rx_.clear();
}

std::vector<std::string> BusProbe::monitor_texts()
{
    std::vector<std::string> out;
    for (const ProbeMsg &m : received()) {
        // A payload too short for the structure is skipped before the cast. strnlen bounds the
        // text in case it fills the field with no terminating zero.
        if (m.name == "MSG_LOG_MONITOR" && m.payload.size() >= sizeof(NET_LOG_MonitorMessage)) {
            const NET_LOG_MonitorMessage *mm = (const NET_LOG_MonitorMessage *)m.payload.data();
            out.emplace_back(mm->msg, strnlen(mm->msg, sizeof mm->msg));
        }
    }
    return out;
}

bool BusProbe::wait_monitor(const std::string &text, double timeout_s, size_t nth)
{
    return wait_until(
        [&] {
            std::vector<std::string> t = monitor_texts();
            // Counts exact matches among everything received since the last clear(). With nth 2,
            // one equal text from earlier leaves just one more to wait for.
            return (size_t)std::count(t.begin(), t.end(), text) >= nth;
        },
        timeout_s);
}

std::vector<std::string> log_files(const std::string &dir, const std::string &basename)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    // A missing directory gives an empty list, the same as no files, so a test may poll before the
    // log exists.
    if (d == nullptr)
        return out;
    // The underscore ends the base name: "AB" finds "AB_1" but not "ABC_1".
    std::string lead = basename + "_";
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.compare(0, lead.size(), lead) == 0)
            out.push_back(dir + "/" + n);
    }
    closedir(d);
    // readdir promises no order; the callers that join the files' lines rely on this sort.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> log_lines(const std::string &dir, const std::string &basename)
{
    std::vector<std::string> out;
    for (const std::string &f : log_files(dir, basename)) {
        std::ifstream in(f);
        std::string line;
        while (std::getline(in, line))
            out.push_back(line);
    }
    return out;
}

std::vector<std::string> log_records(const std::string &dir, const std::string &basename, const std::string &code,
                                     const std::string &prefix)
{
    std::vector<std::string> out;
    // The comma closes the code, so "X1" doesn't pick up records of "X10".
    std::string lead = prefix + code + ",";
    for (const std::string &l : log_lines(dir, basename)) {
        if (l.compare(0, lead.size(), lead) == 0)
            out.push_back(l);
    }
    return out;
}

std::vector<std::string> monitor_log_lines(const std::string &dir, const std::string &basename)
{
    std::vector<std::string> out;
    for (const std::string &l : log_lines(dir, basename)) {
        // Lines that begin with '!' are headers, not records.
        if (!l.empty() && l[0] != '!')
            out.push_back(l);
    }
    return out;
}

} // namespace vaktest
