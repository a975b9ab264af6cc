// Globals of the console frame shared with the displays.
#pragma once

#include "conf.h"
#include "consts.h"
#include "inst.h"

// The console's own configuration tree; null when no file was read.
extern CONF_node *g_conf;
// The console's link (server link only); displays queue commands on it.
// It is the library's program link (client.h), not a second one.
extern INST_link g_lnk;
// Frame counter: 1 at start, one step per 0.2 s of wall time.
extern unsigned g_tick;

// Drawing attributes of every window border and dialog: normal, and
// focused (bold).
int FRAME_attr_normal(void);
int FRAME_attr_focused(void);
