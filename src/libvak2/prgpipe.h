// Child programs on pipes: start a program without a shell with its
// standard streams on pipes registered in the file registry, watch for its
// end, and stop it (an interrupt first, then a kill).
#pragma once

#include <sys/types.h>

#include "consts.h"

struct PRGPIPE_link {
    int write_stdin;
    int read_stdout;
    int read_stderr;
    pid_t child_pid;
};

BOOL PRGPIPE_createchild(const char *cmd, PRGPIPE_link *lnk, BOOL grab_stderr, const char *const *args);
BOOL PRGPIPE_test_dead(PRGPIPE_link *lnk);
// The child's process has ended; unlike PRGPIPE_test_dead this leaves the
// process to be reaped and the pipes open, so that what it wrote can still
// be read.
BOOL PRGPIPE_child_ended(const PRGPIPE_link *lnk);
void PRGPIPE_killchild(PRGPIPE_link *lnk);
void PRGPIPE_kill_child_proc(pid_t child_pid);
void PRGPIPE_disconnectchild(PRGPIPE_link *lnk);
