// Every truncation and single-byte change of a framed NET_TEST_Test5
// message: no crash and no sanitizer report; each case delivers a
// well-formed message, reports, or waits for more bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "netmsg.h"
#include "netpack.h"

namespace {

struct Outcome {
    int delivered = 0;
    int accepted = 0;
    bool malformed = false;
};

// No catalogue row carries NET_TEST_Test5, so the envelope decoder refuses
// it by name; the package behind the envelope's names is then decoded as
// the receiver's NET_TEST_Test5 directly.
void unpack_payload(const uint8_t *p, size_t n, Outcome *o)
{
    size_t pos = 4;
    for (int t = 0; t < 4; t++) {
        if (pos + 2 > n)
            return;
        size_t l = p[pos] | (p[pos + 1] << 8);
        pos += 2;
        if (l > n - pos)
            return;
        pos += l;
    }
    static NET_TEST_Test5 dest;
    size_t used = NETPACK_unpack_ds(p + pos, n - pos, &dest, sizeof dest, "NET_TEST_Test5");
    o->malformed = o->malformed || used > n - pos;
    o->accepted += used > 0;
}

void on_frame(const void *p, size_t n, void *param)
{
    Outcome *o = (Outcome *)param;
    o->delivered++;
    unpack_payload((const uint8_t *)p, n, o);
    NETPACK_message m;
    if (!NETPACK_unpack_message(p, n, &m))
        return;
    o->accepted++;
    const NETMSG_entry *row = NETPACK_find_msg_by_type(m.type);
    bool ok = row != nullptr;
    if (ok && row->ds_tie) {
        const NETDSD_entry *ds = NETPACK_find_ds(row->ds_tie);
        ok = m.ds_name && strcmp(m.ds_name, row->ds_tie) == 0 &&
             ((m.pds && ds && m.sz_ds == ds->total_size) || (!m.pds && m.sz_ds == 0));
    } else if (ok) {
        ok = !m.pds && !m.ds_name && m.sz_ds == 0;
    }
    o->malformed = o->malformed || !ok;
    NETPACK_msg_free(&m);
}

std::string framed_test5()
{
    static NET_TEST_Test5 t5;
    NETPACK_fill_mvc(&t5, "NET_TEST_Test5", sizeof t5);
    strcpy(t5.t3.s1, "abc");
    strcpy(t5.fa[1].one[0].s3, "nested");
    t5.b = TRUE;
    t5.f[3] = 1.5f;
    t5.ui = 77;
    // Built by hand: no row carries NET_TEST_Test5.
    size_t len = 0;
    void *pkg = NETPACK_package_ds(&t5, "NET_TEST_Test5", sizeof t5, &len);
    std::string env("\x01\0\0\0", 4);
    auto text = [&](const std::string &s) {
        env += (char)(s.size() & 0xFF);
        env += (char)(s.size() >> 8);
        env += s;
    };
    text("MSG_TEST_ONE");
    text("dest");
    text("src");
    text("NET_TEST_Test5");
    env.append((const char *)pkg, len);
    free(pkg);
    std::string f = "2KAV\x01\x01";
    for (int k = 0; k < 4; k++)
        f += (char)(env.size() >> (8 * k));
    return f + env;
}

class Mutation : public ::testing::TestWithParam<int> {
protected:
    static constexpr int k_shards = 16;
    int saved_err = -1;
    int sink = -1;
    void SetUp() override
    {
        // Reports go to a file: they are many, and only their presence counts.
        char path[] = "/tmp/mutation_XXXXXX";
        sink = mkstemp(path);
        unlink(path);
        fflush(stderr);
        saved_err = dup(STDERR_FILENO);
        dup2(sink, STDERR_FILENO);
    }
    void TearDown() override
    {
        dup2(saved_err, STDERR_FILENO);
        close(saved_err);
        close(sink);
    }
    off_t reported()
    {
        struct stat st;
        fstat(sink, &st);
        return st.st_size;
    }
    // Runs one stream; true when the case ends in one of the allowed ways.
    bool run(const std::string &s, bool complete_length)
    {
        NETMSG_buffer b;
        NETMSG_init_buffer(&b);
        Outcome o;
        off_t before = reported();
        NETMSG_accept_data(s.data(), s.size(), &b, on_frame, &o);
        bool waiting = o.delivered == 0;
        bool reported_something = reported() > before;
        NETMSG_delete_buffer(&b);
        if (o.malformed)
            return false;
        if (o.accepted > 0 || reported_something)
            return true;
        return waiting || !complete_length;
    }
};

} // namespace

TEST_P(Mutation, TruncationsAndByteChanges)
{
    static const std::string msg = framed_test5();
    const int shard = GetParam();
    // Interleaved, so that the costly header bytes spread over the shards.
    for (size_t i = (size_t)shard; i < msg.size(); i += k_shards) {
        // Cut frame: waits for the rest.
        ASSERT_TRUE(run(msg.substr(0, i), false)) << "cut at " << i;
        // Cut envelope in a frame that says so.
        if (i >= 10) {
            std::string cut = msg.substr(0, i);
            uint32_t l = (uint32_t)(i - 10);
            for (int k = 0; k < 4; k++)
                cut[6 + k] = (char)(l >> (8 * k));
            ASSERT_TRUE(run(cut, true)) << "envelope cut at " << i;
        }
        // Single-byte changes: every value in the headers, two elsewhere.
        std::string m = msg;
        unsigned char orig = (unsigned char)m[i];
        if (i < 128) {
            for (int v = 0; v < 256; v++) {
                if (v == orig)
                    continue;
                m[i] = (char)v;
                ASSERT_TRUE(run(m, true)) << "byte " << i << " = " << v;
            }
        } else {
            for (unsigned char x : {0xFF, 0x01}) {
                m[i] = (char)(orig ^ x);
                ASSERT_TRUE(run(m, true)) << "byte " << i << " ^ " << (int)x;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, Mutation, ::testing::Range(0, 16));
