// The builtin table, one row per line of builtin_list.h.
#include "builtins.h"

const BUILTIN_DEFN g_builtin_decls[] = {
#define BUILTIN_ROW(name) {#name, &BDCL_##name},
#include "builtin_list.h"
#undef BUILTIN_ROW
};

const size_t g_n_builtin_decls = sizeof g_builtin_decls / sizeof g_builtin_decls[0];
