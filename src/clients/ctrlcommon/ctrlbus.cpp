/*
 * Keeps several controllers on one serial line running through callbacks that the client supplies
 * in a CTRL_bus. The loop starts the slots in use, retries lost ones, resets the port when none is
 * left, and runs messages and timed events between attempts. The remaining functions tie shared
 * variables to slots by parsing an address and looking it up on the bus. They rely on one pointer
 * stored by CTRL_set_vars, which must be set before a definition or set-point callback runs.
 */
#include "ctrlbus.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client.h"
#include "eventat.h"
#include "serialcom.h"
#include "util.h"

namespace {

constexpr double k_retry = 20.0;
// An idle pass sleeps this long: a bare yield would hold a core.
constexpr double k_idle_pass = 0.01;

const CTRL_vars *g_vars;

void report(const CTRL_bus *bus, int slot, const char *what)
{
    char addr[16], text[64];
    snprintf(addr, sizeof addr, bus->address_fmt, bus->address(slot));
    snprintf(text, sizeof text, "%s %s", addr, what);
    CLIENT_monitor(text);
}

BOOL value_get(const char *, void *pd, double *val)
{
    *val = *(const double *)pd;
    return TRUE;
}

void sp_set(double v, const char *, void *pd)
{
    // The pointer argument holds the slot number itself, as packed by CTRL_define_ao_var; it is
    // not to be dereferenced.
    g_vars->set_sp((int)(intptr_t)pd, v);
}

} // namespace

void CTRL_comms_loop(const CTRL_bus *bus)
{
    BOOL fine[CTRL_SLOTS];
    FTIME retry_at[CTRL_SLOTS];
    if (bus->begin)
        bus->begin();
    bus->send_status();
    for (int i = 0; i < bus->n_slots; i++) {
        fine[i] = TRUE;
        // A zero time makes a failed slot due at once in the first pass of the loop.
        retry_at[i] = 0;
        if (!bus->in_use(i))
            continue;
        BOOL up = bus->start(i);
        bus->set_comms(i, up);
        if (!up)
            report(bus, i, "failed to initialize comms");
    }
    FTIME next_reset = 0;
    for (;;) {
        BOOL attempted = FALSE;
        for (int i = 0; i < bus->n_slots; i++) {
            if (!bus->in_use(i) || bus->has_comms(i) || UTIL_ftime() < retry_at[i])
                continue;
            attempted = TRUE;
            if (bus->start(i)) {
                bus->set_comms(i, TRUE);
                fine[i] = TRUE;
                retry_at[i] = 0;
                report(bus, i, "comms restored");
            } else {
                // fine is still TRUE at the first failed retry after a loss, so that one is
                // reported and the later ones stay silent. Failures caused by the exit flag are
                // not reported.
                if (fine[i] && !UTIL_exit_poll())
                    report(bus, i, "comms restore failed");
                fine[i] = FALSE;
                retry_at[i] = UTIL_ftime() + k_retry;
            }
        }
        // A slot counts until a retry has failed, so a controller that has just dropped out does
        // not trigger a port reset that would disturb the line.
        BOOL any = FALSE;
        for (int i = 0; i < bus->n_slots; i++)
            if (bus->in_use(i) && (fine[i] || bus->has_comms(i)))
                any = TRUE;
        if (!any && UTIL_ftime() >= next_reset) {
            SERIALCOM_reset(&g_lnk.sc_lnk);
            next_reset = UTIL_ftime() + k_retry;
        }
        bus->send_status();
        VAKMSG_process_messages(&g_lnk.msg_lnk, bus->message_proc, NULL);
        if (!INST_test_connected(&g_lnk) || UTIL_exit_poll())
            return;
        // Events share this thread with the starts above, so a slow start delays those that are
        // due.
        EVENTAT_run(UTIL_ftime());
        if (!(attempted && any))
            UTIL_fsleep(k_idle_pass);
    }
}

int CTRL_slot_of(const CTRL_bus *bus, long address)
{
    for (int i = 0; i < bus->n_slots; i++)
        if (bus->in_use(i) && bus->address(i) == address)
            return i;
    return -1;
}

void CTRL_set_vars(const CTRL_vars *vars)
{
    g_vars = vars;
}

BOOL CTRL_parse_chan(const char *chan, long *address, BOOL *setpoint)
{
    if (chan == NULL)
        return FALSE;
    char *end;
    // The number is hexadecimal with or without "0x": "1F;sp" gives address 31 and the set-point,
    // "12" gives address 18 and the process value.
    long a = strtol(chan, &end, 16);
    if (end == chan)
        return FALSE;
    *address = a;
    *setpoint = FALSE;
    if (*end == ';' || *end == ':')
        *setpoint = strcasecmp(end + 1, "SP") == 0 || strcasecmp(end + 1, "setpoint") == 0;
    return TRUE;
}

namespace {

// The slot a channel text names, -1 for none.
int channel_slot(const char *channel, BOOL *sp)
{
    long addr;
    return CTRL_parse_chan(channel, &addr, sp) ? CTRL_slot_of(g_vars->bus, addr) : -1;
}

} // namespace

void CTRL_define_ai_var(const IO_define_real_input_in *in, IO_define_real_input_out *out)
{
    // Left unset when the parse fails; the slot test below returns before it is read.
    BOOL sp;
    int slot = channel_slot(in->channel, &sp);
    out->valid = slot >= 0;
    if (slot < 0)
        return;
    out->get = value_get;
    out->get_pd = g_vars->value_of(slot, sp);
    out->def_fmt = "*@02.2f";
}

void CTRL_define_ao_var(const IO_define_real_output_in *in, IO_define_real_output_out *out)
{
    BOOL sp;
    // The set-point suffix makes no difference here: "1F" and "1F;SP" both write the set-point.
    int slot = channel_slot(in->channel, &sp);
    out->valid = slot >= 0;
    if (slot < 0)
        return;
    out->set = sp_set;
    out->set_pd = (void *)(intptr_t)slot;
}

void CTRL_repeat(const EVENTAT_params *p, EVENTAT_action *a, double period)
{
    // With a period of 5 and a scheduled time of 100, a run at 102 repeats at 105, and a run at
    // 112 repeats at 112.
    FTIME next = p->sched_time + period;
    a->repeat_time = next < p->cur_time ? p->cur_time : next;
}

const LOG_map_defn *CTRL_flags_table(void)
{
    // Static because the caller receives a pointer to it.
    static LOG_map_defn t[] = {
        {"F", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, NULL, NULL, NULL, "System flags"},
        {NULL, NULL, NULL, LVT_END, NULL, NULL, NULL, NULL, NULL},
    };
    return t;
}
