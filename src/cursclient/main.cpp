/*
 * Installs the display table, then hands control to the console.
 */
#include "console.h"
#include "display.h"

int main(int argc, char **argv)
{
    DISPLAY_set_table(g_display_decls, g_n_display_decls);
    return CONSOLE_main(argc, argv);
}
