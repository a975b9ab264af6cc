// What the flask client makes of the package's report lines and prompts,
// apart from the port, so it runs alone with the time given.
#pragma once

#include <cstddef>
#include <string>

#include "consts.h"
#include "net_ds/flask.h"

struct FLASK_state {
    NET_FLASK_Info info;
    int last_flask;         // index of the last started sample, -1 none
    double final_flow;      // of the current flask, missing until reported
    double final_pressure;
};

enum FLASK_report {
    FLASK_REPORT_BAD,      // ends the comms
    FLASK_REPORT_NONE,     // nothing changed
    FLASK_REPORT_CHANGED,  // the fill state changed: publish it
    FLASK_REPORT_FILLED,   // a flask was filled at the time given: record and publish
};

// Every flask unfilled with its values missing, nothing active.
void FLASK_reset(FLASK_state *s);
// After a comms loss: nothing active, the final values missing; the fill
// times, flows and pressures stay.
void FLASK_drop(FLASK_state *s);
FLASK_report FLASK_process_report(FLASK_state *s, const char *line, FTIME now);
// The serial number from the history line that holds it: the line without
// its leading and trailing blanks, "9999" when nothing is left.
void FLASK_serial_number(const char *line, char *out, size_t sz);

// The prompt wait's view of what came since its start: the last 256 bytes.
constexpr size_t FLASK_PROMPT_WINDOW = 256;
void FLASK_window_append(std::string *window, const char *bytes, size_t n);
// TRUE when any of the prompt's "\n"-separated alternatives is in window.
BOOL FLASK_prompt_found(const std::string &window, const char *prompt);
