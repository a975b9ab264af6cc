// The Love PID controllers: up to four with 16-bit addresses; a slot with
// address 0 has none.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "generated/msg_list.h"
#include "net_ds/lovepid.h"
#include "setpointctl.h"

namespace {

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
    LOVEPID_prv_data *d = (LOVEPID_prv_data *)prv;
    d->avg.start_time = -1;
    d->instant.start_time = -1;
    for (int i = 0; i < 4; i++)
        d->avg.pv[i] = d->instant.pv[i] = d->instant.ra[i] = d->sp.sp[i] = MVC;
    memset(&d->status, 0, sizeof d->status);
}

int slot_addr(const void *prv, int i)
{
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
    const LOVEPID_prv_data *d = data(prv);
    out[0] = d->sp.sp[i];
    out[1] = d->instant.pv[i];
    out[2] = d->instant.ra[i];
    out[3] = d->avg.pv[i];
}

size_t set_payload(double sp, int addr, void *buf, size_t sz)
{
    NET_LOVEPID_Setpoint s = {sp, (WORD)addr};
    if (sz < sizeof s)
        return 0;
    memcpy(buf, &s, sizeof s);
    return sizeof s;
}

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
