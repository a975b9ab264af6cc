// Globals of the console frame shared with the displays.
#pragma once

#include "conf.h"

// The console's own configuration tree; null when no file was read.
extern CONF_node *g_conf;
