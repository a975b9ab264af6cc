#include "frame.h"

CONF_node *g_conf = NULL;
