// Every program with data log files (and the server's monitor log) starts
// new files as of now.
#include <cstring>
#include <ctime>

#include "logtool.h"
#include "net_ds/log.h"

namespace {

size_t switch_now(void *buf, size_t sz)
{
    NET_LOG_SwitchFiles sf;
    if (sz < sizeof sf)
        return 0;
    sf.switchtime = (TIME32)time(NULL);
    memcpy(buf, &sf, sizeof sf);
    return sizeof sf;
}

} // namespace

int main(int argc, char **argv)
{
    static const LOGTOOL_def def = {"SWITCHFILES", MSG_LOG_SWITCHFILES, switch_now};
    return LOGTOOL_main(argc, argv, &def);
}
