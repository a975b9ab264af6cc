// Marks used in the payload declarations. The catalogue generator reads the
// headers of this directory as text; for the compiler the marks vanish.
//
// A message row:   NETMSG_DECL(MSG_NAME, NET_Structure_Name or NONE, "entry", ...)
// A structure:     struct NET_GROUP_Name {
//                      TYPE field;          // comment
//                      TYPE field[COUNT];   // comment
//                  };
// One field per line. TYPE is one of BOOL, char, BYTE, short, unsigned short,
// WORD, int, unsigned int, DWORD, LONG32, ULONG32, SIZET32, TIME32, FTIME,
// double, float, STRING (text arrays only), a 32-bit enumeration declared
// here as `enum NAME : DWORD { ... };`, or another structure of net_ds.
#pragma once

#include "consts.h"

#define NETMSG_DECL(...)
