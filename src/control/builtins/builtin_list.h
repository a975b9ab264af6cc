// The rows of the builtin table, in table order. A new builtin is one line
// here (its row name; its declaration is BDCL_<name>) and one file in this
// directory. The including file defines BUILTIN_ROW(name).
BUILTIN_ROW(CONTAMINATION)
BUILTIN_ROW(BYPASS)
BUILTIN_ROW(CUTPOINTS)
BUILTIN_ROW(DISPLAYAGGREGATOR)
BUILTIN_ROW(HUMIDOGRAPH)
BUILTIN_ROW(LOGGING)
BUILTIN_ROW(CONTROL_SKEL)
