// A message that code under test queued through an injected send hook,
// kept whole for the test to read back.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "consts.h"
#include "msg_list.h"

namespace vaktest {

struct Sent {
    NETMSG_type type;
    DWORD flags;
    std::string dest;
    std::vector<char> data;
    static Sent of(NETMSG_type type, DWORD flags, const void *d, size_t sz, const char *dest)
    {
        return {type, flags, dest ? dest : "", std::vector<char>((const char *)d, (const char *)d + sz)};
    }
    template <class T> T as() const
    {
        T t;
        memcpy(&t, data.data(), sizeof t);
        return t;
    }
};

} // namespace vaktest
