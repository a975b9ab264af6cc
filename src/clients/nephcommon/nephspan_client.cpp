// Span-check bus over the client skeleton.
#include "nephspan_client.h"

#include <ctime>

#include "client.h"
#include "eventat.h"
#include "util.h"

namespace {

EVENTAT_event *g_advance;

// The bus parameter goes unused here and in bus_monitor, since both send through the client's own
// link.
void bus_send(void *, NETMSG_type type, DWORD flags, const void *data, size_t size)
{
    CLIENT_send(type, flags, data, size);
}

void bus_monitor(void *, const char *text)
{
    VAKMSG_writemonitor(&g_lnk.msg_lnk, 1, (FTIME)(time_t)UTIL_ftime(), "%s", text);
}

// param points to a stored pointer, not to the state itself, hence the extra dereference. A FALSE
// from NEPHSPAN_advance ends the sequence: the handle is dropped and no repeat time is set.
void advance(EVENTAT_params *p, EVENTAT_action *a, void *param)
{
    NEPHSPAN_state *sc = *(NEPHSPAN_state **)param;
    FTIME next;
    if (!NEPHSPAN_advance(sc, p->cur_time, &next)) {
        g_advance = NULL;
        return;
    }
    a->repeat_time = next;
}

void bus_event_delete(void *)
{
    if (g_advance != NULL)
        EVENTAT_delete(g_advance);
    g_advance = NULL;
}

// Deleting first keeps at most one phase event pending, so g_advance refers to the newest one.
void bus_event_add(void *param, FTIME at)
{
    bus_event_delete(param);
    g_advance = EVENTAT_add(at, advance, &param, sizeof param);
}

} // namespace

void NEPHSPAN_client_bus(NEPHSPAN_bus *bus, NEPHSPAN_state *sc)
{
    bus->param = sc;
    bus->send = bus_send;
    bus->monitor = bus_monitor;
    bus->event_add = bus_event_add;
    bus->event_delete = bus_event_delete;
}

BOOL NEPHSPAN_client_have_comms(void *)
{
    return g_have_comms;
}
