// Everything the daemon's builtins and external programs send leaves
// through one outlet: in the program it is the server link and the shared
// I/O outputs of the library (so outputs stay remembered and are resent),
// in tests a recorder.
#pragma once

#include <cstddef>

#include "consts.h"
#include "msg_list.h"

struct CONTROL_outlet {
    void *param;
    // data is null and size 0 for a message without payload.
    void (*send)(void *param, NETMSG_type type, DWORD flags, const char *dest, const void *data, size_t size);
    void (*monitor)(void *param, BYTE flags, FTIME rectime, const char *text);
    void (*io_set)(void *param, const char *name, double val);
    void (*io_set_digital)(void *param, const char *chans, DWORD val, DWORD mask);
    // Whether the program on the bus under name registered the tag.
    BOOL (*has_tag)(void *param, const char *name, const char *tag);
    // Messages sent and not yet on their way; null: none ever wait.
    size_t (*backlog)(void *param);
};

// The outlet in use; null drops everything.
extern const CONTROL_outlet *g_control_outlet;

void OUTLET_send(NETMSG_type type, DWORD flags, const char *dest, const void *data, size_t size);
void OUTLET_monitor(BYTE flags, FTIME rectime, const char *text);
void OUTLET_io_set(const char *name, double val);
void OUTLET_io_set_digital(const char *chans, DWORD val, DWORD mask);
BOOL OUTLET_has_tag(const char *name, const char *tag);
size_t OUTLET_backlog();
