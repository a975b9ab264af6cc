/*
 * Defines two shared console globals and builds the drawing attributes from colour pairs.
 */
#include "frame.h"

#include <curses.h>

#include "wins.h"

CONF_node *g_conf = NULL;
unsigned g_tick = 1;

int FRAME_attr_normal(void)
{
    return (int)COLOR_PAIR(CP_WHITE_BLUE);
}

int FRAME_attr_focused(void)
{
    return (int)(COLOR_PAIR(CP_YELLOW_BLUE) | A_BOLD);
}
