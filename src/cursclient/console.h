// The operator console program: command line, start-up stages and their
// undoing, the configuration file, the main loop and the key chain.
#pragma once

#include <string>

#include "consts.h"
#include "vakmsg.h"

typedef struct {
    BOOL help;
    std::string conffile; // empty: the default path
    std::string host;     // empty: the local socket
} CONSOLE_args;

// Reads "[-h] [-c FILENAME] [HOSTNAME]".
CONSOLE_args CONSOLE_parse_args(int argc, const char *const *argv);
// The configuration file: the "-c" file, else $HOME/.vak2cursclient.conf
// ("." without HOME).
std::string CONSOLE_conf_path(const CONSOLE_args &a);

BOOL load_conf_file(void);
// Writes the whole tree to a temporary file beside the configuration file
// and renames it over it; FALSE, with the old file kept, on any failure.
BOOL save_conf_file(void);
// Writes the tree to path that way (also for the tests).
BOOL CONSOLE_write_conf_atomic(const char *path);

// One step of g_tick once 0.2 s have passed since the last step, however
// often the loop passes.
void CONSOLE_advance_tick(FTIME now, FTIME *next_tick);

void message_proc(VAKMSG_proc_msg *pm, void *param);
void distribute_key(int key);

int CONSOLE_main(int argc, char **argv);
