// The station's monitor log: every monitor message, as a data log series.
#pragma once

#include "conf.h"
#include "net_ds/log.h"
#include "netpack.h"

BOOL MONITOR_init(CONF_node *conf);
// For every routed broadcast; FALSE: neither deliver nor keep it.
BOOL MONITOR_message_filter(const NETPACK_message *msg);
// The broadcasts whose payload the hook reads.
BOOL MONITOR_reads_payload(NETMSG_type type);
void MONITOR_write_msg(const NET_LOG_MonitorMessage *mm);
// The server's own report, as a monitor record stamped now.
void MONITOR_report(const char *text);
void MONITOR_cleanup();
