// Helpers of the data log tests: a configuration from text, a scratch log
// directory, reading back the files of a series, and log control messages
// built as the library hands them to its processors.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A link that is never connected: what the handlers queue stays in its
// transmit queue for the caller to read.
struct OfflineLink {
    VAKMSG_link lnk;
    OfflineLink()
    {
        memset(&lnk, 0, sizeof lnk);
        lnk.fh = -1;
        pthread_mutex_init(&lnk.mtx, nullptr);
        LL_init(&lnk.tx_queue);
        LL_init(&lnk.cl_lib_cbs);
    }
    ~OfflineLink()
    {
        for (LL_NODE *nd = lnk.tx_queue.head; nd; nd = nd->next)
            NETPACK_msg_free(&((VAKMSG_msgqueue_data *)nd->data)->msg);
        LL_clear(&lnk.tx_queue);
        for (LL_NODE *nd = lnk.cl_lib_cbs.head; nd; nd = nd->next)
            free(((VAKMSG_library_msg_process *)nd->data)->param);
        LL_clear(&lnk.cl_lib_cbs);
        pthread_mutex_destroy(&lnk.mtx);
    }
    OfflineLink(const OfflineLink &) = delete;
    OfflineLink &operator=(const OfflineLink &) = delete;
    // As the library hands a message to the processors registered on it.
    void deliver(VAKMSG_proc_msg *pm)
    {
        for (LL_NODE *nd = lnk.cl_lib_cbs.head; nd; nd = nd->next) {
            VAKMSG_library_msg_process *p = (VAKMSG_library_msg_process *)nd->data;
            p->cb(pm, &lnk, p->param);
        }
    }
    void deliver(Msg &m) { deliver(&m.pm); }
};

} // namespace logtest
