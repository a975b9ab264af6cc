// Kept copies of saved messages, replayed to late joiners, and the state
// file that carries the persistent ones across a restart.
#pragma once

#include <cstdio>

#include "conf.h"
#include "ll.h"
#include "netpack.h"

struct MSGSAVE_msg {
    DWORD flags;
    char dest_name[32];
    char src_name[32];
    NETMSG_type type;
    unsigned ds_size;
    void *ds_ptr;
    char *ds_name;
};

extern LL_TYPE g_saved_messages;
extern char g_state_file[256];

BOOL MSGSAVE_init(CONF_node *conf);
void MSGSAVE_add(const NETPACK_message *msg);
// Appends copies (NETPACK_message records) for a client that just hand-shook.
void MSGSAVE_proc_queue(const char *dest_name, LL_TYPE *tx_queue);
void MSGSAVE_disconnect(const char *name);
void MSGSAVE_write_state();
void MSGSAVE_read_state();
// The records of an open state file into the list, as MSGSAVE_read_state
// reads them; the caller closes the file.
void MSGSAVE_read_state_from(FILE *svf);
// This instance serves the bus: the state file is its own to rewrite.
void MSGSAVE_own_state();
// Writes the state file when this instance owns it, then frees all.
void MSGSAVE_cleanup();
