// Declarations of every builtin of the table.
#pragma once

#include "builtin.h"

#define BUILTIN_ROW(name) extern const BUILTIN_DECL BDCL_##name;
#include "builtin_list.h"
#undef BUILTIN_ROW
