// The Love PID controllers: up to four with 16-bit addresses; a slot with
// address 0 has none.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "generated/msg_list.h"
#include "net_ds/lovepid.h"
#include "setpointctl.h"

namespace {

// Describes the Love PID controllers to the shared SPCTL display code: where each record sits in
// the private data, which messages fill it, and how a slot's address, comms state and values are
// read. The callbacks reach the data through one cast helper and are collected in k_kind, which is
// handed to SPCTL_DISPLAY at the end. A new setpoint travels the other way, through set_payload
// into a message body.
struct LOVEPID_prv_data {
    DISPLAY_inst_head h;
    NET_LOVEPID_Avg avg;
    NET_LOVEPID_Instant instant;
    NET_LOVEPID_Setpoints sp;
    NET_LOVEPID_Status status;
    WORD last_addr;
};

const LOVEPID_prv_data *data(const void *prv)
{
    return (const LOVEPID_prv_data *)prv;
}

void initial(void *prv)
{
    SPCTL_initial((LOVEPID_prv_data *)prv);
}

int slot_addr(const void *prv, int i)
{
    // The result is an int so that -1 can mean an empty slot: address 0xFFFF comes back as 65535
    // and stays distinct from it.
    WORD a = data(prv)->status.addrs[i];
    return a != 0 ? a : -1;
}

BOOL has_comms(const void *prv, int i)
{
    return data(prv)->status.have_comms[i];
}

void nocomms_text(const void *prv, int i, char *buf, size_t sz)
{
    const char *err = data(prv)->status.error[i].error;
    if (err[0] != '\0')
        snprintf(buf, sz, "NO COMMS: %.*s", (int)sizeof data(prv)->status.error[i].error, err);
    else
        snprintf(buf, sz, "NO COMMS");
}

void values(const void *prv, int i, double out[4])
{
    SPCTL_values(data(prv), i, out);
}

size_t set_payload(double sp, int addr, void *buf, size_t sz)
{
    return SPCTL_payload(NET_LOVEPID_Setpoint{sp, (WORD)addr}, buf, sz);
}

// Expands to two initialisers, offset then size, so one AT entry fills two neighbouring fields of
// k_kind.
#define AT(m) offsetof(LOVEPID_prv_data, m), sizeof(((LOVEPID_prv_data *)0)->m)
const SPCTL_kind k_kind = {MSG_LOVEPID_AVERAGE,
                           MSG_LOVEPID_INSTANT,
                           MSG_LOVEPID_SETPOINTS,
                           MSG_LOVEPID_STATUS,
                           MSG_LOVEPID_SET,
                           AT(avg),
                           AT(instant),
                           AT(sp),
                           AT(status),
                           offsetof(LOVEPID_prv_data, last_addr),
                           initial,
                           slot_addr,
                           has_comms,
                           nocomms_text,
                           values,
                           " %3hx",
                           "Address: %3hX",
                           set_payload};
#undef AT

} // namespace

SPCTL_DISPLAY(LOVEPID_, LOVEPID_prv_data, k_kind, DDCL_lovepid)
