// The debug window: the last keys, the last received messages and the
// console's own standard error, which goes into a pipe from start-up on.
#pragma once

#include <string>

#include "consts.h"
#include "vakmsg.h"
#include "wins.h"

enum { DEBUG_RING = 4, DEBUG_LINE = 70 };

// Key history entry; masked: typed into an entry that is never shown.
typedef struct {
    int key;
    FTIME time;
    BOOL masked;
} DEBUG_key;

// Standard error into the pipe; FALSE (reported on the old standard error)
// when that fails.
BOOL DEBUG_preinit(void);
// Gives standard error back and writes out what the pipe still holds;
// after curses has ended. Safe to call twice.
void DEBUG_release_stderr(void);

BOOL DEBUG_init(void);
void DEBUG_cleanup(void);
void DEBUG_update(void);
BOOL DEBUG_keypress(int key);
// Raw-key callback of the key reader.
void DEBUG_raw_key(int key);
// Records the key that entered the key chain.
void DEBUG_interp_key(int key);
void DEBUG_record_message(const VAKMSG_proc_msg *pm);
WINS_window *DEBUG_window(void);

// Pure pieces, also for the tests.
void DEBUG_format_message(FTIME now, const VAKMSG_proc_msg *pm, char *out, size_t sz);
void DEBUG_format_key(const DEBUG_key *k, char *out, size_t sz);
// Pushes one line into a ring of DEBUG_RING lines, cut to 69 characters.
void DEBUG_ring_push(char ring[DEBUG_RING][DEBUG_LINE], int *next, const char *line);
const DEBUG_key *DEBUG_key_history(void);
