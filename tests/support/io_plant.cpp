#include "io_plant.h"

#include <cmath>
#include <cstring>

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
    y_ = p.offset + p.gain * p.u0;
    history_.clear();
    history_.push_back({-1e30, p.u0});
    VAKMSG_connect_params cp;
    VAKMSG_init_params(&cp);
    cp.id_str = p_.name.c_str();
    if (!VAKMSG_connect(&cp, &lnk_)) {
        VAKMSG_disconnect(&lnk_);
        return false;
    }
    up_ = true;
    if (!VAKMSG_wait_connected(&lnk_))
        return false;
    VAKMSG_add_filter(&lnk_, TRUE, nullptr, nullptr, -1, nullptr, nullptr, "io");
    stop_ = false;
    th_ = std::thread([this] { run(); });
    return true;
}

void IoPlant::stop()
{
    stop_ = true;
    if (th_.joinable())
        th_.join();
    if (up_)
        VAKMSG_disconnect(&lnk_);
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
    return std::fabs(p.gain) * d * (1 - std::exp(-p.dead / p.tau));
}

double IoPlant::relay_period(const PlantParams &p)
{
    return 2 * p.dead + 2 * p.tau * std::log(2 - std::exp(-p.dead / p.tau));
}

void IoPlant::on_msg(VAKMSG_proc_msg *pm, void *param)
{
    IoPlant *self = (IoPlant *)param;
    if (pm->msg->msg != MSG_IO_SET_REAL || pm->pds == nullptr)
        return;
    const NET_IO_Real *r = (const NET_IO_Real *)pm->pds;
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
    const double sub = 0.001;
    double t = mono_now(), next = t;
    while (!stop_) {
        // Settings are taken every few milliseconds, between publications.
        VAKMSG_process_messages(&lnk_, on_msg, this);
        double now = mono_now();
        if (now < next) {
            UTIL_fsleep(0.004);
            continue;
        }
        next += p_.period;
        if (next < now)
            next = now + p_.period;
        NET_IO_MultiReal mr;
        memset(&mr, 0, sizeof mr);
        {
            std::lock_guard<std::mutex> g(mtx_);
            for (; t + sub <= now; t += sub) {
                double target = p_.offset + p_.gain * delayed(t - p_.dead);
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
