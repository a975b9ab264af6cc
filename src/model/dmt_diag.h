// Diagnostic lines of the column model on standard error, in the station's
// form "<prefix><text> (file:line)". The model links nothing of the system,
// so it carries this one small writer of its own.
#pragma once

namespace dmt {
void DMT_note(const char *file, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
}

#define DMT_NOTE(...) dmt::DMT_note(__FILE_NAME__, __LINE__, __VA_ARGS__)
