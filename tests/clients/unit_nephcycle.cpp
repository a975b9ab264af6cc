// The passive listener's report cycle as tables of records with their
// arrival times and the periods they write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nephcycle.h"

namespace {

// One step: a record letter at a time ('!' a loss of comms, '?' an unknown
// letter), and the stamp it writes (-1 for none).
struct Step {
    char letter;
    double t;
    double writes;
};

struct CycleCase {
    const char *name;
    std::vector<Step> steps;
};

// What the listener does with one line or event.
double run_step(NEPHCYCLE *c, const Step &s)
{
    FTIME t = -1;
    if (s.letter == '!') {
        if (!NEPHCYCLE_flush(c, &t))
            t = -1;
        NEPHCYCLE_restart(c);
        return t;
    }
    if (!NEPHCYCLE_close(c, s.letter, s.t, &t))
        t = -1;
    if (NEPHCYCLE_letter(c, s.letter) && (s.letter == 'D' || s.letter == 'Y'))
        NEPHCYCLE_record(c, s.letter, s.t);
    return t;
}

TEST(NephCycle, Tables)
{
    const CycleCase cases[] = {
        {"ten-second cycles",
         {{'D', 100, -1}, {'Y', 100.1, -1}, {'B', 100.2, -1}, {'D', 110, 99}, {'Y', 110.1, -1}, {'D', 120, 100},
          {'D', 130, 110}}},
        {"Y opens when it comes first", {{'Y', 50, -1}, {'D', 50.1, -1}, {'D', 55, -1}, {'Y', 60, 49}, {'Y', 62, 50}}},
        // Whole-second clocks give cycles that close at one time.
        {"a stamp not after the last moves one second on",
         {{'D', 100, -1}, {'D', 100, 99}, {'D', 100, 100}, {'D', 100.5, 101}, {'D', 110, 102}}},
        {"short cycles count as one second", {{'D', 100, -1}, {'D', 100.3, 99}, {'D', 100.6, 99.3}}},
        {"an unknown letter restarts detection",
         {{'D', 100, -1}, {'?', 105, -1}, {'Y', 106, -1}, {'D', 107, -1}, {'Y', 116, 105}, {'D', 117, -1}}},
        {"a loss writes the pending cycle and starts over",
         {{'D', 100, -1}, {'D', 110, 99}, {'!', 115, 100}, {'!', 116, -1}, {'Y', 200, -1}, {'Y', 210, 199}}},
        {"counts and zeros never open a cycle", {{'B', 10, -1}, {'Z', 11, -1}, {'B', 12, -1}, {'T', 13, -1}}},
    };
    for (const CycleCase &c : cases) {
        NEPHCYCLE cy;
        NEPHCYCLE_init(&cy);
        double last = -1e300;
        for (size_t i = 0; i < c.steps.size(); i++) {
            const double w = run_step(&cy, c.steps[i]);
            EXPECT_EQ(w, c.steps[i].writes) << c.name << ", step " << i;
            if (w != -1) {
                EXPECT_GT(w, last) << c.name << ", step " << i;
                last = w;
            }
        }
    }
}

} // namespace
