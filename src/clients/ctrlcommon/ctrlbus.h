// Clients of several controllers on one multi-drop line keep comms per
// controller: the loop below starts each one, retries a lost one on its own
// every 20 s while the others go on, and resets the port when none answers.
// Shared I/O variables name a controller by its hexadecimal address.
#pragma once

#include <cstddef>

#include "consts.h"
#include "eventat.h"
#include "io.h"
#include "log.h"
#include "vakmsg.h"

#define CTRL_SLOTS 4

struct CTRL_bus {
    int n_slots;
    BOOL (*in_use)(int slot);
    BOOL (*has_comms)(int slot);
    // TRUE when the controller answered; the bus then marks it up.
    BOOL (*start)(int slot);
    void (*set_comms)(int slot, BOOL up);
    long (*address)(int slot);
    // The address as the monitor texts show it, from a long ("%03lX").
    const char *address_fmt;
    // Before the first starts: flush the port and the like.
    void (*begin)(void);
    void (*send_status)(void);
    VAKMSG_process_message_cb message_proc;
};

// Runs after the start-up handshake until a link is down or the exit flag
// is set.
void CTRL_comms_loop(const CTRL_bus *bus);
// The slot in use with that address, -1 for none.
int CTRL_slot_of(const CTRL_bus *bus, long address);

// What the shared I/O definitions need of the client.
struct CTRL_vars {
    // The configured controllers.
    const CTRL_bus *bus;
    // Where a slot's process value and set-point live.
    double *(*value_of)(int slot, BOOL setpoint);
    // A set-point for the slot from a shared output.
    void (*set_sp)(int slot, double value);
};

// Set before IO_real_input_build and IO_real_output_build.
void CTRL_set_vars(const CTRL_vars *vars);
// "addr", "addr;SP", "addr:setpoint" (any case); FALSE without a number.
BOOL CTRL_parse_chan(const char *chan, long *address, BOOL *setpoint);
// The definition callbacks: a channel naming a configured controller.
void CTRL_define_ai_var(const IO_define_real_input_in *in, IO_define_real_input_out *out);
void CTRL_define_ao_var(const IO_define_real_output_in *in, IO_define_real_output_out *out);

// The next due time of a repeating timed event: period after its scheduled
// time, or now when it fell behind by more than that (no burst to catch up).
void CTRL_repeat(const EVENTAT_params *p, EVENTAT_action *a, double period);
// The data log table of the controller clients: "F", the average control's
// system flags.
const LOG_map_defn *CTRL_flags_table(void);
