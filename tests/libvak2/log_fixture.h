// Helpers of the data log tests: a configuration from text, a scratch log
// directory, reading back the files of a series, and log control messages
// built as the library hands them to its processors.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "conf.h"
#include "log.h"
#include "netpack.h"
#include "vakmsg.h"

namespace logtest {

inline CONF_node *conf_from(const std::string &text)
{
    CONF_node *root = CONF_alloc();
    FILE *f = fmemopen((void *)text.data(), text.size(), "r");
    CONF_load(root, f);
    fclose(f);
    return root;
}

inline std::string make_scratch_dir()
{
    char tmpl[] = "/tmp/vak_logtest_XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? d : "";
}

inline void remove_tree(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            unlink((dir + "/" + n).c_str());
    }
    closedir(d);
    rmdir(dir.c_str());
}

// Names in the directory, sorted (the time suffix sorts in time order).
inline std::vector<std::string> list_dir(const std::string &dir)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return out;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            out.push_back(n);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

inline std::string slurp(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            out.push_back(text.substr(start) + "<no line feed>");
            break;
        }
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// A received message as the library's processors see it.
struct Msg {
    VAKMSG_proc_msg pm;
    Msg(NETMSG_type type, void *payload)
    {
        pm.msg = NETPACK_find_msg_by_type_lib(type);
        pm.dsd = nullptr;
        pm.flags = MSGFLAG_BROADCAST;
        pm.src_name = "VAK-CONTROL";
        pm.dest_name = "";
        pm.pds = payload;
    }
};

} // namespace logtest
