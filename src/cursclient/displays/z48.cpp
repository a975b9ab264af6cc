// The Z48 controllers: up to four with 8-bit addresses; the client reports
// 255 for a slot without a controller.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "generated/msg_list.h"
#include "net_ds/z48.h"
#include "setpointctl.h"

namespace {

// The shared set-point code reaches these fields through the offsets in k_kind, so a field can
// move but must keep its name there.
struct Z48_prv_data {
    DISPLAY_inst_head h;
    NET_Z48_Avg avg;
    NET_Z48_Instant instant;
    NET_Z48_Setpoints sp;
    NET_Z48_Status status;
    WORD last_addr;
};

const Z48_prv_data *data(const void *prv)
{
    return (const Z48_prv_data *)prv;
}

void initial(void *prv)
{
    SPCTL_initial((Z48_prv_data *)prv);
}

// Turns the empty-slot mark into -1: address 254 stays 254, and 255 becomes -1.
int slot_addr(const void *prv, int i)
{
    BYTE a = data(prv)->status.addrs[i];
    return a < 255 ? a : -1;
}

BOOL has_comms(const void *prv, int i)
{
    return data(prv)->status.have_comms[i];
}

// Code 255 means there is no code to show. Any other is printed as two hex digits, so 10 reads "NO
// COMMS: 0A".
void nocomms_text(const void *prv, int i, char *buf, size_t sz)
{
    BYTE code = data(prv)->status.error_code[i];
    if (code != 255)
        snprintf(buf, sz, "NO COMMS: %02hhX", code);
    else
        snprintf(buf, sz, "NO COMMS");
}

void values(const void *prv, int i, double out[4])
{
    SPCTL_values(data(prv), i, out);
}

// The address is narrowed to one byte, so addr must be a real slot address and not the -1 of
// slot_addr.
size_t set_payload(double sp, int addr, void *buf, size_t sz)
{
    return SPCTL_payload(NET_Z48_Setpoint{sp, (BYTE)addr}, buf, sz);
}

// Expands to two initializers, offset then size. The null pointer is not dereferenced, as sizeof
// does not evaluate its operand.
#define AT(m) offsetof(Z48_prv_data, m), sizeof(((Z48_prv_data *)0)->m)
// Initialized by position, so the order must follow SPCTL_kind, with each AT filling two members.
const SPCTL_kind k_kind = {MSG_Z48_AVERAGE,
                           MSG_Z48_INSTANT,
                           MSG_Z48_SETPOINTS,
                           MSG_Z48_STATUS,
                           MSG_Z48_SET,
                           AT(avg),
                           AT(instant),
                           AT(sp),
                           AT(status),
                           offsetof(Z48_prv_data, last_addr),
                           initial,
                           slot_addr,
                           has_comms,
                           nocomms_text,
                           values,
                           " %3hhx",
                           "Address: %3hhX",
                           set_payload};
#undef AT

} // namespace

SPCTL_DISPLAY(Z48_, Z48_prv_data, k_kind, DDCL_z48)
