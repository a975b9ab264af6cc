// A shared-I/O plant on the bus: it takes MSG_IO_SET_REAL for one output
// name and publishes its process value in MSG_IO_INSTANT at about 20 Hz,
// from a first-order lag with dead time: T y' = offset + K u(t - L) - y.
// Under a relay of half-amplitude d around a steady base its limit cycle
// has the PV half-amplitude K d (1 - e^(-L/T)) and the period
// 2L + 2T ln(2 - e^(-L/T)).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vakmsg.h"

namespace vaktest {

struct PlantParams {
    std::string name;    // bus name of the plant
    std::string out;     // the output it executes
    std::string pv;      // the variable it publishes
    double gain = 1.0;   // K
    double tau = 1.0;    // T, seconds
    double dead = 1.0;   // L, seconds
    double offset = 0.0; // steady PV = offset + K u
    double u0 = 0.0;     // the output before any setting
    double period = 0.05;
};

class IoPlant {
public:
    IoPlant() = default;
    ~IoPlant();
    IoPlant(const IoPlant &) = delete;
    IoPlant &operator=(const IoPlant &) = delete;

    bool start(const PlantParams &p);
    void stop();
    double pv();
    double out();
    size_t settings();

    // Limit cycle of an ideal relay around a steady base.
    static double relay_amplitude(const PlantParams &p, double d);
    static double relay_period(const PlantParams &p);

private:
    static void on_msg(VAKMSG_proc_msg *pm, void *param);
    void run();
    double delayed(double t);

    PlantParams p_;
    VAKMSG_link lnk_{};
    bool up_ = false;
    std::thread th_;
    std::atomic<bool> stop_{false};
    std::mutex mtx_;
    std::vector<std::pair<double, double>> history_; // (time set, value)
    double y_ = 0;
    size_t settings_ = 0;
};

} // namespace vaktest
