// The displays of the multi-controller set-point clients (Love PID, Z48):
// one row per configured controller with set-point, process value, running
// and last average or its "NO COMMS" text, and a password-gated set-point
// dialog with an address chooser. A kind supplies its payloads and
// address rules.
#pragma once

#include <cstddef>
#include <cstring>

#include "display.h"
#include "displays.h"
#include "netmsg.h"

#define SPCTL_SLOTS 4

struct SPCTL_kind {
    NETMSG_type avg_type, instant_type, sp_type, status_type, set_type;
    size_t avg_off, avg_sz, instant_off, instant_sz, sp_off, sp_sz, status_off, status_sz;
    size_t last_addr_off; // the WORD of the address last applied
    void (*initial)(void *prv);
    // The slot's controller address, -1 when the slot has none.
    int (*slot_addr)(const void *prv, int slot);
    BOOL (*has_comms)(const void *prv, int slot);
    // The text of a slot without comms.
    void (*nocomms_text)(const void *prv, int slot, char *buf, size_t sz);
    // Set-point, process value, running and last average of a slot.
    void (*values)(const void *prv, int slot, double out[4]);
    const char *row_addr_fmt;    // the address on its row and in the chooser
    const char *button_addr_fmt; // the address button
    // The set message's payload into buf; its size.
    size_t (*set_payload)(double sp, int addr, void *buf, size_t sz);
};

// What the twins' private data share: the records avg, instant, sp and
// status with four slots each.
template <class P> void SPCTL_initial(P *d)
{
    d->avg.start_time = -1;
    d->instant.start_time = -1;
    for (int i = 0; i < SPCTL_SLOTS; i++)
        d->avg.pv[i] = d->instant.pv[i] = d->instant.ra[i] = d->sp.sp[i] = MVC;
    memset(&d->status, 0, sizeof d->status);
}

template <class P> void SPCTL_values(const P *d, int i, double out[4])
{
    out[0] = d->sp.sp[i];
    out[1] = d->instant.pv[i];
    out[2] = d->instant.ra[i];
    out[3] = d->avg.pv[i];
}

template <class T> size_t SPCTL_payload(const T &v, void *buf, size_t sz)
{
    if (sz < sizeof v)
        return 0;
    memcpy(buf, &v, sizeof v);
    return sizeof v;
}

// The chosen address for a new dialog: the first configured one when none
// was applied yet, the last applied one while it is configured, else the
// last configured one; -1 without any.
int SPCTL_choose_address(const int addrs[SPCTL_SLOTS], int last_addr);

BOOL SPCTL_init(const SPCTL_kind *k, void *prv, DISPLAY_match_params *mps);
void SPCTL_cleanup(void *prv);
void SPCTL_update(const SPCTL_kind *k, void *prv);
void SPCTL_msg_proc(const SPCTL_kind *k, void *prv, DISPLAY_msg_params *mp);
// The menu's "2 Change setpoint" button on row.
void SPCTL_menu(const SPCTL_kind *k, CURSDIALOG_type *dlg, DWORD uid, int row);

// The operations of a declaration DDCL_<decl> from a kind; prefix names
// them (LOVEPID_init and so on).
#define SPCTL_DISPLAY(PFX, PRV, KIND, DECL)                                                                       \
    namespace {                                                                                                   \
    BOOL PFX##init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)                         \
    {                                                                                                             \
        return SPCTL_init(&KIND, prv, mps);                                                                       \
    }                                                                                                             \
    void PFX##cleanup(void *prv)                                                                                  \
    {                                                                                                             \
        SPCTL_cleanup(prv);                                                                                       \
    }                                                                                                             \
    void PFX##update(void *prv, DISPLAY_common_params *, void *)                                                  \
    {                                                                                                             \
        SPCTL_update(&KIND, prv);                                                                                 \
    }                                                                                                             \
    void PFX##msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)                        \
    {                                                                                                             \
        SPCTL_msg_proc(&KIND, prv, mp);                                                                           \
    }                                                                                                             \
    void PFX##open_menu_extra(CURSDIALOG_type *dlg, void *, DWORD uid, int row)                                   \
    {                                                                                                             \
        SPCTL_menu(&KIND, dlg, uid, row);                                                                         \
    }                                                                                                             \
    BOOL PFX##keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)                       \
    {                                                                                                             \
        return DISPLAY_inst_keypress((DISPLAY_inst_head *)prv, cps->uid, kp->key, NULL, 0, PFX##open_menu_extra); \
    }                                                                                                             \
    }                                                                                                             \
    const DISPLAY_DECL DECL = {sizeof(PRV),    PFX##init,     PFX##cleanup, PFX##update,                          \
                               PFX##msg_proc, PFX##keypress, NULL};
