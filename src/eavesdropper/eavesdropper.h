// The serial eavesdropper: one more client of the serial daemon on a port,
// showing its traffic through the active data filter, sending what is typed,
// logging the traffic and replaying a file to the port.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "conf.h"
#include "consts.h"

// Display tick, advanced every 0.2 s; the filters blink their cursor with it.
extern unsigned long g_tick;

enum DISK_SOURCE {
    DISK_SOURCE_REMOTE = 0,
    DISK_SOURCE_ECHO = 1,
    DISK_SOURCE_LOCAL_ECHO = 2,
};

// Traffic log and replay.
BOOL DISK_init(void);
void DISK_cleanup(void);
void DISK_accept_data(const BYTE *bytes, size_t count, int source);
BOOL DISK_readingfile(void);
BOOL DISK_logging(void);
// One replay step; TRUE when a step ran.
BOOL DISK_frame(void);
void DISK_show_options(void);

// Port side.
BOOL SER_init(CONF_node *conf);
BOOL SER_think(void);
void SER_reconnect(void);
void SER_reset_port(void);
void SER_toggle_exclusive(void);
void SER_show_port_selector(void);
void SER_show_port_options(void);
const char *SER_getopenport(void);
BOOL SER_getexclusive(void);
void SER_cleanup(void);

// The pure parts of the port list, for the tests.
struct SER_port_entry {
    char port_name[64];
    char display_name[32];
};
std::vector<SER_port_entry> SER_build_port_list(CONF_node *conf);
struct SER_list_layout {
    int width;   // of one column
    int rows;
    int columns;
};
SER_list_layout SER_layout_port_list(const std::vector<SER_port_entry> &list, int lines, int cols);
