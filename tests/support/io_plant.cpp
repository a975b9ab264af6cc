/*
 * Simulates a controlled process, a first-order lag behind a dead time, as a program on the
 * message link. One thread drives the link: on_msg records incoming output settings with their
 * arrival times, and run integrates the process value from them and broadcasts it once each
 * period. mtx_ guards the value, the history and the settings count between that thread and the
 * getters. The relay functions give the oscillation to expect from the same parameters, without
 * running anything.
 */
#include "io_plant.h"

#include <cmath>
#include <cstring>
#include <sys/select.h>

#include "net_ds/io.h"
#include "netpack.h"
#include "util.h"
#include "wait_until.h"

namespace vaktest {

IoPlant::~IoPlant()
{
    stop();
}

bool IoPlant::start(const PlantParams &p)
{
    p_ = p;
    // Starts in the steady state of u0: offset 20, gain 2 and u0 5 give 30, and the value stays
    // there until a setting arrives.
    y_ = p.offset + p.gain * p.u0;
    history_.clear();
    // Dated before any time that can be asked for, so delayed finds u0 until the first setting has
    // aged by the dead time.
    history_.push_back({-1e30, p.u0});
    VAKMSG_connect_params cp;
    VAKMSG_init_params(&cp);
    cp.id_str = p_.name.c_str();
    // The link is driven from the plant's own loop, so that a queued
    // publication goes out within its few milliseconds.
    if (!VAKMSG_multi_connect(&cp, &lnk_)) {
        VAKMSG_multi_destroy(&lnk_);
        return false;
    }
    up_ = true;
    stop_ = false;
    th_ = std::thread([this] { run(); });
    // On a timeout the thread and the link are still up; stop, or the destructor, takes them down.
    if (!wait_until([&] { return VAKMSG_test_connected(&lnk_) == TRUE; }))
        return false;
    VAKMSG_add_filter(&lnk_, TRUE, nullptr, nullptr, -1, nullptr, nullptr, "io");
    return true;
}

void IoPlant::stop()
{
    // The thread must be joined before the link goes, because run uses lnk_ on every pass. The two
    // checks make a repeated stop harmless.
    stop_ = true;
    if (th_.joinable())
        th_.join();
    if (up_) {
        VAKMSG_multi_disconnect(&lnk_);
        VAKMSG_multi_destroy(&lnk_);
    }
    up_ = false;
}

double IoPlant::pv()
{
    std::lock_guard<std::mutex> g(mtx_);
    return y_;
}

double IoPlant::out()
{
    std::lock_guard<std::mutex> g(mtx_);
    return history_.back().second;
}

size_t IoPlant::settings()
{
    std::lock_guard<std::mutex> g(mtx_);
    return settings_;
}

double IoPlant::relay_amplitude(const PlantParams &p, double d)
{
    // After the relay switches at the midpoint, the value drifts on towards gain * d for one dead
    // time. Gain 2, d 5, dead 1 and tau 10 give 10 * (1 - exp(-0.1)), about 0.95.
    return std::fabs(p.gain) * d * (1 - std::exp(-p.dead / p.tau));
}

double IoPlant::relay_period(const PlantParams &p)
{
    // Each half period is the dead time plus the way back from the peak to the midpoint, tau *
    // ln(2 - exp(-dead / tau)). Dead 1 and tau 10 give about 3.82.
    return 2 * p.dead + 2 * p.tau * std::log(2 - std::exp(-p.dead / p.tau));
}

void IoPlant::on_msg(VAKMSG_proc_msg *pm, void *param)
{
    IoPlant *self = (IoPlant *)param;
    if (pm->msg->msg != MSG_IO_SET_REAL || pm->pds == nullptr)
        return;
    const NET_IO_Real *r = (const NET_IO_Real *)pm->pds;
    // One byte longer than the field and zeroed, so a name that fills the field still ends.
    char name[sizeof r->name + 1] = {};
    memcpy(name, r->name, sizeof r->name);
    if (UTIL_strcasecmp(name, self->p_.out.c_str()) != 0)
        return;
    std::lock_guard<std::mutex> g(self->mtx_);
    self->history_.push_back({mono_now(), r->val});
    self->settings_++;
}

// The output in force at time t (history_ locked by the caller).
double IoPlant::delayed(double t)
{
    // Relies on entries being in time order. With settings of 5 from the start and 8 at 100.0,
    // time 99.5 gives 5 and 100.0 already gives 8.
    double u = history_.front().second;
    for (const auto &h : history_) {
        if (h.first > t)
            break;
        u = h.second;
    }
    return u;
}

void IoPlant::run()
{
    fd_set rx, tx;
    FD_ZERO(&rx);
    FD_ZERO(&tx);
    int fd_max = 0;
    VAKMSG_dispatch_init(&lnk_, &rx, &tx, &fd_max, NULL);
    const double sub = 0.001;
    double t = mono_now(), next = t;
    while (!stop_) {
        VAKMSG_dispatch_pre_select(&lnk_, &rx, &tx, &fd_max);
        // pselect overwrites the sets it is given, so it gets copies and the link's own sets
        // survive.
        fd_set sel_rx = rx, sel_tx = tx;
        struct timespec to = {0, 2 * 1000 * 1000};
        int r = pselect(fd_max + 1, &sel_rx, &sel_tx, NULL, &to, NULL);
        BOOL ok = r > 0 ? VAKMSG_dispatch_post_select(&lnk_, &rx, &tx, &sel_rx, &sel_tx, &fd_max)
                        : VAKMSG_dispatch_loop_continue(&lnk_, &rx, &tx, &fd_max);
        if (!ok)
            break;
        VAKMSG_process_messages(&lnk_, on_msg, this);
        double now = mono_now();
        if (now < next || VAKMSG_test_connected(&lnk_) != TRUE)
            continue;
        next += p_.period;
        // Adding the period keeps the schedule from drifting; after a long delay it restarts from
        // now instead of sending a burst.
        if (next < now)
            next = now + p_.period;
        NET_IO_MultiReal mr;
        memset(&mr, 0, sizeof mr);
        {
            std::lock_guard<std::mutex> g(mtx_);
            // t stops within one step of now and keeps the remainder for the next publication, so
            // no simulated time is lost.
            for (; t + sub <= now; t += sub) {
                double target = p_.offset + p_.gain * delayed(t - p_.dead);
                // The exact solution of the lag for a constant target, so a step cannot overshoot
                // even when tau is short.
                y_ += (target - y_) * (1 - std::exp(-sub / p_.tau));
            }
            // What lies further back than the dead time is one setting.
            while (history_.size() > 2 && history_[1].first < now - p_.dead - 1)
                history_.erase(history_.begin());
            UTIL_strncpynt(mr.chans[0].name, p_.pv.c_str(), sizeof mr.chans[0].name);
            mr.chans[0].val = y_;
        }
        mr.curtime = UTIL_ftime();
        mr.n = 1;
        const NETMSG_entry *e = NETPACK_find_msg_by_type(MSG_IO_INSTANT);
        VAKMSG_queue_message(&lnk_, MSG_IO_INSTANT, MSGFLAG_BROADCAST, nullptr, &mr, sizeof mr, e->ds_tie);
    }
}

} // namespace vaktest
