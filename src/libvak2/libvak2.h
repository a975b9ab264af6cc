// Start-up and clean-up of the library. A program calls, in order: its
// exit-signal set-up (util.h), LIBVAK_init with its name, its own start-up,
// UTIL_startupokay; and at exit UTIL_atexit_set_signal_mask, its own
// clean-up, LIBVAK_cleanup.
#pragma once

#include "consts.h"

// Sets the diagnostic prefix "<id>: ", builds the CRC table, fills the
// all-signals set, starts the timed events and lets SIGUSR1 wake this
// thread from select, pselect and nanosleep.
BOOL LIBVAK_init(const char *id);
// Releases the timed events. Safe to call twice.
void LIBVAK_cleanup(void);
