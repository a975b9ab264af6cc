/*
 * Runs PID controllers through fixed steps and compares each output with a value worked out by
 * hand. A controller is built from configuration text and fed its steps in order, since the
 * integral and the previous error carry over from one step to the next. After the steps a reset
 * must clear both, and the calibrations and configuration tree are freed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "conf.h"
#include "log_fixture.h"
#include "pid.h"

namespace {

struct Step {
    double pv, sp, dT, out;
};

} // namespace

TEST(Pid, StepsOfConfiguredControllers)
{
    struct Case {
        const char *what;
        const char *conf;
        std::vector<Step> steps;
    };
    // With P 1 and I 10 an error of 1 first gives 1.0, as the previous error is 0; each later step
    // adds 1 * 1 / 10. With D 2 the first output is 1 + 2 * (1 - 0) = 3, and a dT of 0 drops the
    // derivative term. Calibrated, PV 2 becomes 1 + 2 * 2 = 5, and the error 5 becomes 50.
    const Case cases[] = {
        {"proportional", "P,2\n", {{7, 10, 1, 6}}},
        {"inverse", "P,2\nInverse,true\n", {{17, 10, 1, 14}}},
        {"inverse as number", "P,2\nInverse,1\n", {{17, 10, 1, 14}}},
        {"not inverse", "P,2\nInverse,no\n", {{17, 10, 1, -14}}},
        {"output limit", "P,2\nP;max,5\n", {{7, 10, 1, 5}}},
        {"lower output limit", "P,2\nP;min,-1\n", {{17, 10, 1, -1}}},
        {"integral uses the previous error", "P,1\nI,10\n", {{9, 10, 1, 1.0}, {9, 10, 1, 1.1}, {9, 10, 1, 1.2}}},
        {"integral limit", "P,1\nI,1\nI;max,0.5\n", {{9, 10, 1, 1.0}, {9, 10, 1, 1.5}, {9, 10, 1, 1.5}}},
        {"derivative", "P,1\nD,2\n", {{9, 10, 1, 3.0}, {8, 10, 1, 4.0}, {8, 10, 0, 2.0}}},
        {"derivative limit", "P,1\nD,2\nD;max,1\n", {{9, 10, 1, 2.0}}},
        {"calibrations", "P,1\ncal;PV,1,2\ncal;Out,0,10\n", {{2, 10, 1, 50}}},
        {"no gains", "", {{2, 10, 1, 0}}},
    };
    for (const Case &c : cases) {
        CONF_node *root = logtest::conf_from(c.conf);
        PID_controller pc;
        PID_control_build(&pc, root);
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step &s = c.steps[i];
            EXPECT_NEAR(PID_control_process(&pc, s.pv, s.sp, s.dT), s.out, 1e-12) << c.what << " step " << i;
        }
        PID_control_reset(&pc);
        EXPECT_EQ(pc.i_val, 0.0);
        EXPECT_EQ(pc.e1, 0.0);
        PHYSUNITS_freepoly(&pc.pv_cal);
        PHYSUNITS_freepoly(&pc.out_cal);
        CONF_free(root);
    }
}

TEST(Pid, InitHasNoLimits)
{
    PID_controller pc;
    PID_control_init(&pc);
    EXPECT_EQ(pc.P_min, MVC);
    EXPECT_EQ(pc.I_max, MVC);
    EXPECT_EQ(pc.D_min, MVC);
    EXPECT_FALSE(pc.inverse);
    EXPECT_EQ(pc.params.p, 0.0);
    EXPECT_GT(pc.last_itter, 0.0);
    pc.params.p = 1;
    // No step time is passed here. Only P is set, so the elapsed time does not matter: 1 * (3 - 1)
    // = 2.
    double out = PID_control_process_auto(&pc, 1, 3);
    EXPECT_DOUBLE_EQ(out, 2.0);
}
