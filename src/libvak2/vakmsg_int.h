// Shared by the server link and its services; not for programs.
#pragma once

#include "vakmsg.h"

void VAKMSG_lock(VAKMSG_link *lnk);
void VAKMSG_unlock(VAKMSG_link *lnk);
// Queues one of the library's own messages, with the payload structure of
// its catalogue row; the caller holds the mutex.
void VAKMSG_queue_own(VAKMSG_link *lnk, NETMSG_type type, DWORD flags, const void *pds, size_t sz_ds);
// Registry upkeep inside the receive callback (mutex held).
void VAKMSG_registry_record(VAKMSG_link *lnk, const char *name, const NET_SERVER_InstrumentInfo *ii);
void VAKMSG_registry_drop(VAKMSG_link *lnk, const char *name);
