/*
 * Forwards each call to the matching function of the current outlet, passing the outlet's own
 * param first. Callers need not test anything: with no outlet set, or with that function left
 * null, a send is dropped and a query gets a neutral answer. The pointer is read anew on each
 * call, so a changed outlet takes effect at the next one.
 */
#include "outlet.h"

const CONTROL_outlet *g_control_outlet = nullptr;

void OUTLET_send(NETMSG_type type, DWORD flags, const char *dest, const void *data, size_t size)
{
    if (g_control_outlet != nullptr && g_control_outlet->send != nullptr)
        g_control_outlet->send(g_control_outlet->param, type, flags, dest, data, size);
}

void OUTLET_monitor(BYTE flags, FTIME rectime, const char *text)
{
    if (g_control_outlet != nullptr && g_control_outlet->monitor != nullptr)
        g_control_outlet->monitor(g_control_outlet->param, flags, rectime, text);
}

void OUTLET_io_set(const char *name, double val)
{
    if (g_control_outlet != nullptr && g_control_outlet->io_set != nullptr)
        g_control_outlet->io_set(g_control_outlet->param, name, val);
}

void OUTLET_io_set_digital(const char *chans, DWORD val, DWORD mask)
{
    if (g_control_outlet != nullptr && g_control_outlet->io_set_digital != nullptr)
        g_control_outlet->io_set_digital(g_control_outlet->param, chans, val, mask);
}

size_t OUTLET_backlog()
{
    // Zero means nothing is waiting, so callers that hold back on a backlog go ahead.
    if (g_control_outlet == nullptr || g_control_outlet->backlog == nullptr)
        return 0;
    return g_control_outlet->backlog(g_control_outlet->param);
}

BOOL OUTLET_has_tag(const char *name, const char *tag)
{
    if (g_control_outlet == nullptr || g_control_outlet->has_tag == nullptr)
        return FALSE;
    return g_control_outlet->has_tag(g_control_outlet->param, name, tag);
}
