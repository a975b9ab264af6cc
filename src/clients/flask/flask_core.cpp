/*
 * Turns the flask package's text lines into a fill state. FLASK_process_report works on a
 * FLASK_state that FLASK_reset has prepared: a "starting sample" line picks the flask, and later
 * phase, flow, pressure and valve lines apply to that flask and are refused while none is picked.
 * The returned code tells the caller whether to publish, record a fill or end the comms. The two
 * window functions serve the prompt wait and touch no flask state: bytes are appended first, then
 * the window is searched.
 */
#include "flask_core.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util.h"

namespace {

constexpr const char *kBanner = "DRN Programmable Flask Package";

// The number that follows a phrase; missing when none stands there.
double number_after(const char *at)
{
    char *end;
    double v = strtod(at, &end);
    // strtod leaves end at the start when no number follows. It also accepts "inf" and "nan",
    // which the finite test turns into MVC.
    if (end == at || !std::isfinite(v))
        return MVC;
    return v;
}

// "<n>F" in the line with n standing whole: not the tail of a longer number.
BOOL names_flask(const char *line, int number)
{
    char tag[16];
    snprintf(tag, sizeof tag, "%dF", number);
    // For flask 1 the tag is "1F": in "11F" the match at the second digit has a digit before it
    // and is passed over. The search then resumes one character on, so a whole "1F" later in the
    // line still counts.
    for (const char *p = strstr(line, tag); p != NULL; p = strstr(p + 1, tag))
        if (p == line || !isdigit((unsigned char)p[-1]))
            return TRUE;
    return FALSE;
}

BOOL active_valid(const FLASK_state *s)
{
    return s->info.active_flask >= 0 && s->info.active_flask < 12;
}

} // namespace

void FLASK_reset(FLASK_state *s)
{
    s->last_flask = -1;
    s->final_flow = s->final_pressure = MVC;
    s->info.active_state = FLASK_IDLE;
    s->info.active_flask = -1;
    for (int i = 0; i < 12; i++) {
        s->info.fill_times[i] = -1;
        s->info.flows[i] = MVC;
        s->info.pressures[i] = MVC;
    }
}

void FLASK_drop(FLASK_state *s)
{
    s->info.active_state = FLASK_IDLE;
    s->info.active_flask = -1;
    s->last_flask = -1;
    s->final_flow = s->final_pressure = MVC;
}

FLASK_report FLASK_process_report(FLASK_state *s, const char *line, FTIME now)
{
    if (strstr(line, kBanner) == NULL)
        return FLASK_REPORT_BAD;
    NET_FLASK_Info &in = s->info;
    const char *p;
    if ((p = strstr(line, "starting sample")) != NULL) {
        long n;
        // Reports number the flasks 1 to 12, the arrays 0 to 11: "starting sample 3" gives index
        // 2. A number out of range is refused before any state changes.
        if (!UTIL_read_int(p + strlen("starting sample"), 1, 12, &n))
            return FLASK_REPORT_BAD;
        const int idx = (int)n - 1;
        in.active_flask = idx;
        s->last_flask = idx;
        s->final_flow = s->final_pressure = MVC;
        // The flask is picked but idle, so flow and pressure lines are refused until a phase line
        // follows.
        in.active_state = FLASK_IDLE;
        return FLASK_REPORT_CHANGED;
    }
    if (strstr(line, "closing valve") != NULL) {
        if (!active_valid(s))
            return FLASK_REPORT_BAD;
        // Only a closing line that names the active flask while it is being pressurized counts as
        // a fill. Other closing lines fall through to the tests below and give FLASK_REPORT_NONE
        // if no phrase matches there.
        if (in.active_state == FLASK_PRESSURIZE_FLASK && names_flask(line, in.active_flask + 1)) {
            in.active_state = FLASK_IDLE;
            in.fill_times[in.active_flask] = now;
            return FLASK_REPORT_FILLED;
        }
    }
    struct Phase {
        const char *phrase;
        NET_FLASK_FlaskState state;
    };
    static const Phase kPhases[] = {
        {"flushing manifold", FLASK_FLUSH_MANIFOLD},
        {"flushing sample", FLASK_FLUSH_FLASK},
        {"pressurizing flask", FLASK_PRESSURIZE_FLASK},
    };
    for (const Phase &ph : kPhases) {
        if (strstr(line, ph.phrase) == NULL)
            continue;
        if (!active_valid(s))
            return FLASK_REPORT_BAD;
        in.active_state = ph.state;
        // Entering a phase discards the flask's earlier reading: pressurizing clears the pressure,
        // either flush clears the flow. The final values keep their last reading.
        if (ph.state == FLASK_PRESSURIZE_FLASK)
            in.pressures[in.active_flask] = MVC;
        else
            in.flows[in.active_flask] = MVC;
        return FLASK_REPORT_CHANGED;
    }
    for (const char *phrase : {"with initial measured flow of", "flow is"}) {
        if ((p = strstr(line, phrase)) == NULL)
            continue;
        if (!active_valid(s) || (in.active_state != FLASK_FLUSH_MANIFOLD && in.active_state != FLASK_PRESSURIZE_FLASK))
            return FLASK_REPORT_BAD;
        // A phrase with no number after it stores MVC in both places and still counts as a change.
        s->final_flow = in.flows[in.active_flask] = number_after(p + strlen(phrase));
        return FLASK_REPORT_CHANGED;
    }
    if ((p = strstr(line, "pressure now ")) != NULL) {
        if (!active_valid(s) || in.active_state != FLASK_PRESSURIZE_FLASK)
            return FLASK_REPORT_BAD;
        s->final_pressure = in.pressures[in.active_flask] = number_after(p + strlen("pressure now "));
        return FLASK_REPORT_CHANGED;
    }
    return FLASK_REPORT_NONE;
}

void FLASK_serial_number(const char *line, char *out, size_t sz)
{
    char sn[256];
    UTIL_strncpynt(sn, line, sizeof sn);
    UTIL_strip_lead_trail_space(sn);
    UTIL_strncpynt(out, sn[0] ? sn : "9999", sz);
}

void FLASK_window_append(std::string *window, const char *bytes, size_t n)
{
    // With 250 bytes held, 20 more make 270 and the oldest 14 are erased. A prompt split between
    // two reads is still found, because the window joins them.
    window->append(bytes, n);
    if (window->size() > FLASK_PROMPT_WINDOW)
        window->erase(0, window->size() - FLASK_PROMPT_WINDOW);
}

BOOL FLASK_prompt_found(const std::string &window, const char *prompt)
{
    std::string alts = prompt;
    size_t from = 0;
    for (;;) {
        size_t to = alts.find('\n', from);
        std::string alt = alts.substr(from, to == std::string::npos ? std::string::npos : to - from);
        // Empty alternatives are skipped because a search for an empty string succeeds at once;
        // "a\n\nb" therefore tries only "a" and "b".
        if (!alt.empty() && window.find(alt) != std::string::npos)
            return TRUE;
        if (to == std::string::npos)
            return FALSE;
        from = to + 1;
    }
}
