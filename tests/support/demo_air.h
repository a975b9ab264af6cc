// The demo station's air as a function of the time, so that its
// simulators agree without talking to each other: the wind swings to and
// fro once a period, and from the north-west it brings the plume of a
// town, with many more and darker particles. Values vary a little on
// shorter periods of their own, so that no two averages are equal.
#pragma once

namespace vaktest {

struct DemoAir {
    double period = 300; // s: one swing of the wind

    double wind_direction(double t) const; // degrees, 85 to 315
    double wind_speed(double t) const;     // m/s
    // 0 in clean air, 1 in the core of the plume (from 300 degrees).
    double plume(double t) const;
    double cnc(double t) const;                // particles per cm3
    double bap(double t, int colour) const;    // m-1; blue, green, red
    double bsp(double t, int colour) const;    // m-1; blue, green, red
};

} // namespace vaktest
