#pragma once

#include "netds_decl.h"

// Console-to-console text messages.

struct NETDS_MESSAGE_OneMessage {
    FTIME time_sent;         // sender's current time
    STRING contents[2048];   // the text
};
