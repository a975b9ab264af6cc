// The flask client's report lines and prompt matching, with the time given.
#include <gtest/gtest.h>

#include <string>

#include "flask_core.h"

namespace {

// A std::string, so that the tables can join it to a phrase with +.
const std::string B = "DRN Programmable Flask Package: ";

// The active index counts from 0 while reports count from 1, so "sample 5" is expected as index 4.
struct Step {
    std::string line;
    FLASK_report want;
    int active;               // expected active index afterwards
    NET_FLASK_FlaskState state;
};

// Runs the steps from a reset state at t = 1000 + step number.
void run(FLASK_state *s, const std::vector<Step> &steps)
{
    // The time is derived from the step's position, so inserting or removing a step moves the fill
    // time that the caller checks.
    for (size_t i = 0; i < steps.size(); i++) {
        SCOPED_TRACE(steps[i].line);
        EXPECT_EQ(FLASK_process_report(s, steps[i].line.c_str(), 1000.0 + (double)i), steps[i].want);
        EXPECT_EQ(s->info.active_flask, steps[i].active);
        EXPECT_EQ(s->info.active_state, steps[i].state);
    }
}

} // namespace

TEST(FlaskReport, AFillCycleStampsTheFlaskAndKeepsItsValues)
{
    FLASK_state s;
    FLASK_reset(&s);
    // The number of a valve other than the active flask's leaves everything alone, even 15F, which
    // ends in the wanted 5F. The matching valve ends the fill: the state goes idle while the index
    // stays at 4.
    run(&s, {
                {B + "starting sample 5", FLASK_REPORT_CHANGED, 4, FLASK_IDLE},
                {B + "flushing manifold", FLASK_REPORT_CHANGED, 4, FLASK_FLUSH_MANIFOLD},
                {B + "with initial measured flow of 3.5 lpm", FLASK_REPORT_CHANGED, 4, FLASK_FLUSH_MANIFOLD},
                {B + "flushing sample", FLASK_REPORT_CHANGED, 4, FLASK_FLUSH_FLASK},
                {B + "pressurizing flask", FLASK_REPORT_CHANGED, 4, FLASK_PRESSURIZE_FLASK},
                {B + "flow is 2.9", FLASK_REPORT_CHANGED, 4, FLASK_PRESSURIZE_FLASK},
                {B + "pressure now 30.5 psia", FLASK_REPORT_CHANGED, 4, FLASK_PRESSURIZE_FLASK},
                {B + "closing valve 3F", FLASK_REPORT_NONE, 4, FLASK_PRESSURIZE_FLASK},
                {B + "closing valve 15F", FLASK_REPORT_NONE, 4, FLASK_PRESSURIZE_FLASK},
                {B + "closing valve 5F", FLASK_REPORT_FILLED, 4, FLASK_IDLE},
                {B + "nothing of interest", FLASK_REPORT_NONE, 4, FLASK_IDLE},
            });
    // The closing report is step 9, hence 1000 + 9. The flow is 2.9 because the pressurizing
    // report replaced the 3.5 measured during the manifold flush.
    EXPECT_EQ(s.info.fill_times[4], 1009.0);
    EXPECT_EQ(s.info.flows[4], 2.9);
    EXPECT_EQ(s.info.pressures[4], 30.5);
    EXPECT_EQ(s.final_flow, 2.9);
    EXPECT_EQ(s.final_pressure, 30.5);
    EXPECT_EQ(s.last_flask, 4);

    // A loss clears what is active and keeps what was filled.
    FLASK_drop(&s);
    // The working values go back to their missing marks, while the per-flask arrays survive, so a
    // lost connection does not erase finished fills.
    EXPECT_EQ(s.info.active_flask, -1);
    EXPECT_EQ(s.last_flask, -1);
    EXPECT_EQ(s.final_flow, MVC);
    EXPECT_EQ(s.info.fill_times[4], 1009.0);
    EXPECT_EQ(s.info.pressures[4], 30.5);
}

// The flask's number must stand whole before "F": "11F" and "12F" do not
// name flask 1 or 2.
TEST(FlaskReport, ClosingValveNamesOnlyTheActiveFlask)
{
    // Only a digit directly before the number makes it a different one. A letter before it (x3F)
    // or further text after the F (1F1) still counts as the active flask.
    struct Case {
        int active_number;
        const char *tail;
        FLASK_report want;
    } cases[] = {
        {1, "closing valve 11F", FLASK_REPORT_NONE}, {1, "closing valve 1F", FLASK_REPORT_FILLED},
        {2, "closing valve 12F", FLASK_REPORT_NONE}, {12, "closing valve 12F", FLASK_REPORT_FILLED},
        {1, "closing valve 1F1", FLASK_REPORT_FILLED}, {3, "closing valve x3F", FLASK_REPORT_FILLED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tail);
        FLASK_state s;
        FLASK_reset(&s);
        // The active flask and state are set directly, which spares each row the reports that
        // would lead there. The index is one below the flask's number.
        s.info.active_flask = c.active_number - 1;
        s.info.active_state = FLASK_PRESSURIZE_FLASK;
        EXPECT_EQ(FLASK_process_report(&s, (B + c.tail).c_str(), 5.0), c.want);
    }
}

// Phrases in a state that does not take them, a number out of range, no
// active flask, or no banner are bad reports; numbers that are not numbers
// are missing.
TEST(FlaskReport, BadReportsAndMissingNumbers)
{
    // An active index of -1 means no flask. Sample numbers run from 1 to 12, so 0 and 13 test both
    // edges. The last two rows are phrases their state accepts with text in place of a number: the
    // report still counts as a change.
    struct Case {
        int active;
        NET_FLASK_FlaskState state;
        std::string line;
        FLASK_report want;
    } cases[] = {
        {-1, FLASK_IDLE, "starting sample 5 without banner", FLASK_REPORT_BAD},
        {-1, FLASK_IDLE, B + "starting sample 0", FLASK_REPORT_BAD},
        {-1, FLASK_IDLE, B + "starting sample 13", FLASK_REPORT_BAD},
        {-1, FLASK_IDLE, B + "starting sample x", FLASK_REPORT_BAD},
        {-1, FLASK_IDLE, B + "starting sample 2147483648", FLASK_REPORT_BAD},
        {-1, FLASK_IDLE, B + "starting sample 4294967301", FLASK_REPORT_BAD}, // 5 once cut to int
        {-1, FLASK_IDLE, B + "closing valve 1F", FLASK_REPORT_BAD},
        {-1, FLASK_IDLE, B + "flushing manifold", FLASK_REPORT_BAD},
        {-1, FLASK_IDLE, B + "pressurizing flask", FLASK_REPORT_BAD},
        {0, FLASK_IDLE, B + "flow is 3.0", FLASK_REPORT_BAD},
        {0, FLASK_FLUSH_FLASK, B + "with initial measured flow of 3.0", FLASK_REPORT_BAD},
        {0, FLASK_FLUSH_MANIFOLD, B + "pressure now 10", FLASK_REPORT_BAD},
        {0, FLASK_FLUSH_MANIFOLD, B + "flow is fast", FLASK_REPORT_CHANGED},
        {0, FLASK_PRESSURIZE_FLASK, B + "pressure now high", FLASK_REPORT_CHANGED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        FLASK_state s;
        FLASK_reset(&s);
        s.info.active_flask = c.active;
        s.info.active_state = c.state;
        // Both values start at 7 so that a missing mark afterwards must come from the report and
        // cannot be left over from the reset.
        s.final_flow = s.final_pressure = 7.0;
        EXPECT_EQ(FLASK_process_report(&s, c.line.c_str(), 5.0), c.want);
        if (c.want == FLASK_REPORT_CHANGED) {
            // The word "flow" in the line tells which of the two values the report should have
            // written; the banner does not contain it.
            double got = c.line.find("flow") != std::string::npos ? s.final_flow : s.final_pressure;
            EXPECT_EQ(got, MVC) << "not a number: missing, not 0";
        }
    }
}

TEST(FlaskPrompt, AlternativesAnywhereWithinTheLast256Bytes)
{
    // The prompt holds alternatives separated by newlines, and any one found inside the window is
    // enough. It need not end the text. The pair of 300-dot rows shows the limit: a prompt
    // followed by 300 bytes has left the window, one preceded by them has not.
    struct Case {
        std::string received;
        const char *prompt;
        bool found;
    } cases[] = {
        {"menu\r\nAS>", "AS>\nAS/AUTO>", true},
        {"menu\r\nAS/AUTO>", "AS>\nAS/AUTO>", true},
        {"AS>\r\nmore text after", "AS>\nAS/AUTO>", true},
        {"menu\r\nAS/", "AS>\nAS/AUTO>", false},
        {"Sample (1-12):", "ample (1-12):", true},
        {"TEST>" + std::string(300, '.'), "TEST>", false},
        {std::string(300, '.') + "TEST>", "TEST>", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.received.substr(0, 40));
        std::string window;
        // In pieces, as the port delivers it.
        for (size_t at = 0; at < c.received.size(); at += 7)
            FLASK_window_append(&window, c.received.data() + at, std::min<size_t>(7, c.received.size() - at));
        // Old bytes must be dropped while appending, or a talkative device would grow the window
        // without bound. Pieces of 7 bytes also split prompts, as in "AS/AUTO>" after "menu", so
        // the search has to work on the joined text.
        EXPECT_LE(window.size(), FLASK_PROMPT_WINDOW);
        EXPECT_EQ(FLASK_prompt_found(window, c.prompt) != 0, c.found);
    }
}
