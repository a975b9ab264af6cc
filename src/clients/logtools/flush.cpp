// Every program with data log files writes out its buffered lines now.
#include "logtool.h"

int main(int argc, char **argv)
{
    static const LOGTOOL_def def = {"FLUSH", MSG_LOG_FLUSH, nullptr};
    return LOGTOOL_main(argc, argv, &def);
}
