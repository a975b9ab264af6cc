// Directed and broadcast routing, filters on the wire, departures and TCP
// authorisation.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>

#include "server_fixture.h"

using namespace vaktest;

namespace {

// Drives the server with several named clients at once and checks who gets which message, from
// plain delivery through filters, kept copies and departures to the bytes of a package and access
// over TCP. Messages are often told apart by the number that test1() puts in and got_test1() looks
// for. To show that something did not arrive, a test sends a later message as a marker or drains
// for a while, and then looks at what came in. package_of(), put_u16() and newer_test1() build
// packages to be sent raw, sound or damaged.
class Routing : public ServerTest {};

NET_TEST_MsgTest1 test1(int i)
{
    NET_TEST_MsgTest1 t{};
    t.i = i;
    return t;
}

// A timeout of 0, used after a drain or a marker, asks whether the number is already among the
// messages received.
bool got_test1(RawPeer &p, int i, double timeout_s = kDeadline)
{
    return p.wait_for(
        [&](const RxMsg &m) { return m.name == "MSG_TEST_ONE" && m.as<NET_TEST_MsgTest1>().i == i; }, timeout_s);
}

TEST_F(Routing, DirectedGoesToTheNameBroadcastToAllWithSourceStamped)
{
    start_server();
    auto a = peer("A"), b = peer("B"), c = peer("C");
    ASSERT_TRUE(a->send_struct(msg_type("MSG_TEST_ONE"), 0, "B", test1(1)));
    RxMsg m;
    ASSERT_TRUE(b->wait_for_type("MSG_TEST_ONE", kDeadline, &m));
    EXPECT_EQ(m.src, "A");
    EXPECT_EQ(m.dest, "B");

    ASSERT_TRUE(a->send_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_BROADCAST, nullptr, test1(2)));
    for (RawPeer *p : {a.get(), b.get(), c.get()})
        EXPECT_TRUE(got_test1(*p, 2));
    c->drain(0.3);
    EXPECT_FALSE(got_test1(*c, 1, 0)) << "a directed message reached another client";
}

TEST_F(Routing, DirectedToAbsentNameDroppedOrSaved)
{
    start_server();
    auto a = peer("A");
    ASSERT_TRUE(a->send_struct(msg_type("MSG_TEST_ONE"), 0, "LATE", test1(1)));
    ASSERT_TRUE(server().wait_stderr("Unable to find destination \"LATE\""));
    ASSERT_TRUE(a->send_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_SAVE, "LATE", test1(2)));
    ASSERT_TRUE(server().wait_stderr("Unable to find target for message type"));

    // The saved one waits for LATE, at every handshake of that name.
    for (int round = 0; round < 2; round++) {
        auto late = peer("LATE");
        EXPECT_TRUE(got_test1(*late, 2)) << round;
        late->drain(0.3);
        // Number 1 was sent without MSGFLAG_SAVE, so it must be missing in both rounds, while
        // number 2 is replayed again in the second.
        EXPECT_FALSE(got_test1(*late, 1, 0));
    }
}

TEST_F(Routing, FiltersLimitBroadcastsButNotDirectedOrServerMessages)
{
    start_server();
    auto sender = peer("S");
    auto sub = peer("SUB");
    NET_SERVER_FilterAdd f{};
    f.target = TRUE;
    f.type_match = -1;
    strcpy(f.metatype_match, "log");
    f.uid = 1;
    ASSERT_TRUE(sub->send_struct(msg_type("NET_SERVER_ADDFILTER"), 0, nullptr, f));
    // Filter requests are handled in order with what follows on the socket.
    ASSERT_TRUE(sub->send_struct(msg_type("MSG_TEST_ONE"), 0, "S", test1(0)));
    ASSERT_TRUE(got_test1(*sender, 0));

    NET_LOG_SwitchFiles sw{};
    sw.switchtime = 1234;
    NET_LOG_NewAverage na{};
    ASSERT_TRUE(sender->send_struct(msg_type("MSG_LOG_NEW_AVERAGE"), MSGFLAG_BROADCAST, nullptr, na));
    NET_NEPH_Status st{};
    ASSERT_TRUE(sender->send_struct(msg_type("MSG_NEPH_STATUS"), MSGFLAG_BROADCAST, nullptr, st));
    ASSERT_TRUE(sender->send_struct(msg_type("MSG_TEST_ONE"), 0, "SUB", test1(5)));
    // Sent last as a marker: once SUB has it, the earlier messages from this sender have been
    // routed, so a count of 0 means held back and not merely late.
    ASSERT_TRUE(sender->send_struct(msg_type("MSG_LOG_SWITCHFILES"), MSGFLAG_BROADCAST, nullptr, sw));
    ASSERT_TRUE(sub->wait_for_type("MSG_LOG_SWITCHFILES"));
    EXPECT_EQ(sub->count_type("MSG_LOG_NEW_AVERAGE"), 1u);
    EXPECT_EQ(sub->count_type("MSG_NEPH_STATUS"), 0u);
    EXPECT_TRUE(got_test1(*sub, 5, 0)) << "directed message held back by a filter";
    EXPECT_TRUE(sender->wait_for_type("MSG_NEPH_STATUS")) << "the unfiltered sender gets its own broadcast";

    // After deleting all filters every broadcast arrives again.
    NET_SERVER_FilterDelete d{};
    d.all = TRUE;
    ASSERT_TRUE(sub->send_struct(msg_type("NET_SERVER_DELETFILTER"), 0, nullptr, d));
    ASSERT_TRUE(sub->send_struct(msg_type("MSG_TEST_ONE"), 0, "S", test1(9)));
    // The deletion travels on SUB's connection and the next broadcast on S's, and order holds only
    // within one connection. Number 9 reaching S shows that the deletion has been handled.
    ASSERT_TRUE(got_test1(*sender, 9));
    ASSERT_TRUE(sender->send_struct(msg_type("MSG_NEPH_STATUS"), MSGFLAG_BROADCAST, nullptr, st));
    EXPECT_TRUE(sub->wait_for_type("MSG_NEPH_STATUS"));
}

TEST_F(Routing, BeforeHandshakeNothingIsRoutedButRegistrationIsKept)
{
    start_server();
    auto watcher = peer("W");
    RawPeer early;
    ASSERT_TRUE(early.connect_unix());
    NET_SERVER_InstrumentInfo ii{};
    strcpy(ii.type, "neph");
    strcpy(ii.tags[0].tag, "aerosol");
    ASSERT_TRUE(early.send_struct(msg_type("MSG_SERVER_INSTRUMENTINFO"), MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr,
                                  ii));
    ASSERT_TRUE(early.send_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_BROADCAST, nullptr, test1(3)));
    watcher->drain(0.5);
    EXPECT_EQ(watcher->count_type("MSG_SERVER_INSTRUMENTINFO"), 0u);
    EXPECT_FALSE(got_test1(*watcher, 3, 0));

    // The stored registration still serves the watcher's tag filter.
    NET_SERVER_FilterAdd f{};
    f.target = TRUE;
    f.type_match = -1;
    strcpy(f.tag_match, "aerosol");
    f.uid = 1;
    ASSERT_TRUE(watcher->send_struct(msg_type("NET_SERVER_ADDFILTER"), 0, nullptr, f));
    ASSERT_TRUE(early.handshake("EARLY"));
    NET_NEPH_Status st{};
    ASSERT_TRUE(early.send_struct(msg_type("MSG_NEPH_STATUS"), MSGFLAG_BROADCAST, nullptr, st));
    // The filter asks for the tag "aerosol", which the sender gave only in the registration sent
    // before its handshake; had that been thrown away, this broadcast would be held back.
    EXPECT_TRUE(watcher->wait_for_type("MSG_NEPH_STATUS"));
}

TEST_F(Routing, KilledClientIsAnnouncedTerminatedOneLosesItsKeptMessages)
{
    start_server();
    auto watcher = peer("W");
    // A separate process can be killed outright, so that its connection ends without
    // MSG_SERVER_TERMINATE.
    pid_t child = fork();
    if (child == 0) {
        RawPeer p;
        if (!p.connect_unix() || !p.handshake("DOOMED"))
            _exit(1);
        p.send_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr, test1(1));
        // No client here sends this type, so the child stays connected, for up to 60 seconds,
        // until it is killed.
        p.wait_for_type("NEVER", 60);
        // _exit() ends the child without running the exit handlers or test teardown it inherited
        // with the fork.
        _exit(0);
    }
    // The kill must wait until the server has handled the saved broadcast, or there might be
    // nothing to keep.
    ASSERT_TRUE(got_test1(*watcher, 1));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    RxMsg notice;
    ASSERT_TRUE(watcher->wait_for_type("MSG_NOTIFY_CLIENT_TERMINATE", kDeadline, &notice));
    EXPECT_EQ(notice.src, "DOOMED");
    EXPECT_EQ(notice.flags, MSGFLAG_BROADCAST);
    // Killed, so its saved broadcast stays for late joiners.
    EXPECT_TRUE(got_test1(*peer("LATE1"), 1));

    // An orderly leaver loses its non-persistent kept messages.
    {
        auto leaver = peer("LEAVER");
        ASSERT_TRUE(leaver->send_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr, test1(2)));
        ASSERT_TRUE(leaver->send_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_BROADCAST | MSGFLAG_PERSIST, nullptr,
                                        test1(4)));
        ASSERT_TRUE(got_test1(*watcher, 4));
        ASSERT_TRUE(leaver->send(msg_type("MSG_SERVER_TERMINATE"), 0));
        // The source is checked because the notice about DOOMED has the same type and may still be
        // in the list.
        ASSERT_TRUE(watcher->wait_for([](const RxMsg &m) {
            return m.name == "MSG_NOTIFY_CLIENT_TERMINATE" && m.src == "LEAVER";
        }));
    }
    auto late = peer("LATE2");
    EXPECT_TRUE(got_test1(*late, 4));
    late->drain(0.3);
    EXPECT_FALSE(got_test1(*late, 2, 0));
}

std::string package_of(const void *v, size_t sz, const char *ds)
{
    size_t len = 0;
    // The buffer that NETPACK_package_ds() returns is the caller's to release; the string takes a
    // copy first.
    void *p = NETPACK_package_ds(v, ds, sz, &len);
    std::string out((const char *)p, len);
    free(p);
    return out;
}

template <typename T> std::string package_of(const T &v, const char *ds) { return package_of(&v, sizeof v, ds); }

// Overwrites two bytes in place, low byte first; at + 1 must lie inside the string.
void put_u16(std::string &s, size_t at, unsigned v)
{
    s[at] = (char)(v & 0xFF);
    s[at + 1] = (char)(v >> 8);
}

// The package of a sender whose structure has one more field, "extra", a
// float this side does not know.
std::string newer_test1(int i)
{
    std::string pkg = package_of(test1(i), "NET_TEST_MsgTest1");
    // Three bytes and the 17 of the name come first, so the field count is at offset 20; it goes
    // from 1 to 2.
    const size_t at = 3 + strlen("NET_TEST_MsgTest1");
    put_u16(pkg, at, 2);
    // The field starts with a 2-byte name length, the name and a 2-byte type, 2 + 5 + 2 = 9 bytes.
    // The length is given because the literal holds zero bytes, and the literal is split so that
    // the e of "extra" isn't read as a further hex digit of the zero byte.
    std::string field("\x05\x00" "extra" "\x0d\x00", 9);
    float f = 2.5f;
    field.append((const char *)&f, 4);
    return pkg + field;
}

TEST_F(Routing, PackagesArriveAsTheySentThem)
{
    start_server();
    auto pub = peer("PUB"), sub = peer("SUB");
    NET_IO_MultiReal io{};
    io.curtime = 1.7e9;
    io.n = 3;
    for (int k = 0; k < 3; k++) {
        snprintf(io.chans[k].name, sizeof io.chans[k].name, "T_V%d1", k);
        io.chans[k].val = 20.5 + k;
    }
    NET_AINSIMPLE_Instant ain{};
    ain.start_time = 1.7e9;
    ain.analog_in.n_ch = 2;
    ain.analog_in.ch[1] = -3.25;
    NET_TEST_MsgTest2 big{};
    big.i[16383] = 7;
    struct Case {
        const char *what, *msg, *ds;
        DWORD flags;
        std::string pkg;
    } cases[] = {
        {"flat", "MSG_TEST_ONE", "NET_TEST_MsgTest1", MSGFLAG_BROADCAST, package_of(test1(11), "NET_TEST_MsgTest1")},
        {"nested", "MSG_IO_INSTANT", "NET_IO_MultiReal", MSGFLAG_BROADCAST, package_of(io, "NET_IO_MultiReal")},
        {"nested, directed", "MSG_AINSIMPLE_INSTANT", "NET_AINSIMPLE_Instant", 0,
         package_of(ain, "NET_AINSIMPLE_Instant")},
        {"64 KB", "MSG_TEST_TWO", "NET_TEST_MsgTest2", MSGFLAG_BROADCAST, package_of(big, "NET_TEST_MsgTest2")},
        {"another version", "MSG_TEST_ONE", "NET_TEST_MsgTest1", MSGFLAG_BROADCAST, newer_test1(12)},
        {"kept", "MSG_TEST_ONE", "NET_TEST_MsgTest1", MSGFLAG_BROADCAST | MSGFLAG_SAVE, newer_test1(13)},
    };
    for (const Case &c : cases) {
        // Unchanged passage is expected of packages this check accepts; the next test covers those
        // it rejects.
        ASSERT_TRUE(NETPACK_package_sound(c.pkg.data(), c.pkg.size(), c.ds)) << c.what;
        // Several cases share MSG_TEST_ONE, so an earlier package left here could be taken for
        // this case's.
        sub->received.clear();
        ASSERT_TRUE(pub->send_raw(frame_package(msg_type(c.msg), c.flags, "SUB", c.ds, c.pkg))) << c.what;
        RxMsg m;
        ASSERT_TRUE(sub->wait_for_type(c.msg, kDeadline, &m)) << c.what;
        EXPECT_EQ(m.src, "PUB") << c.what;
        EXPECT_EQ(m.dest, "SUB") << c.what;
        // Compares byte for byte, but prints only sizes on failure, as a package can be 64 KB of
        // binary data.
        EXPECT_TRUE(m.package == c.pkg) << c.what << ": " << m.package.size() << " bytes arrived of " << c.pkg.size();
    }
    // The server kept what it understood of the newer package.
    RxMsg kept;
    // The number is 13 and not 12: of the MSG_TEST_ONE cases only the last was sent with
    // MSGFLAG_SAVE.
    ASSERT_TRUE(peer("LATE")->wait_for_type("MSG_TEST_ONE", kDeadline, &kept));
    EXPECT_EQ(kept.as<NET_TEST_MsgTest1>().i, 13);
}

// A package unpacking finds damaged is reported as before and goes on in
// the form the server could read of it.
TEST_F(Routing, DamagedPackagesAreReadAndPackedAgain)
{
    start_server();
    auto pub = peer("PUB"), sub = peer("SUB");
    const std::string whole = package_of(test1(21), "NET_TEST_MsgTest1");
    std::string bad_type = whole;
    // Skips the count (2), the field name's length (2) and the name "i" (1) from offset 20 on, so
    // the type code at offset 25 becomes 99.
    put_u16(bad_type, 3 + strlen("NET_TEST_MsgTest1") + 2 + 2 + 1, 99);
    NET_IO_MultiReal io{};
    io.n = 1;
    std::string other_nested = package_of(io, "NET_IO_MultiReal");
    // Both names have 11 characters, so the length stored with the name stays right and only the
    // identity is wrong.
    other_nested.replace(other_nested.find("NET_IO_Real"), 11, "NET_TDL_Avg");
    struct Case {
        const char *what, *msg, *ds;
        std::string pkg;
        const char *report;
    } cases[] = {
        {"short", "MSG_TEST_ONE", "NET_TEST_MsgTest1", whole.substr(0, whole.size() - 2),
         "Structure \"NET_TEST_MsgTest1\" ran out of data prematurely"},
        {"unknown type", "MSG_TEST_ONE", "NET_TEST_MsgTest1", bad_type,
         "BUG: Unknown type (99) in package \"NET_TEST_MsgTest1\" field \"i\""},
        {"trailing bytes", "MSG_TEST_ONE", "NET_TEST_MsgTest1", whole + "xyz",
         "Trailing garbage on message MSG_TEST_ONE \"NULL\" -> \"NULL\", 3 bytes"},
        {"a nested element of another structure", "MSG_IO_INSTANT", "NET_IO_MultiReal", other_nested,
         "ERROR: Type (\"NET_IO_Real\") passed for unpacking destination doesn't match the type the package "
         "identifies itself as (\"NET_TDL_Avg\")"},
    };
    for (const Case &c : cases) {
        sub->received.clear();
        ASSERT_FALSE(NETPACK_package_sound(c.pkg.data(), c.pkg.size(), c.ds)) << c.what;
        ASSERT_TRUE(pub->send_raw(frame_package(msg_type(c.msg), MSGFLAG_BROADCAST, nullptr, c.ds, c.pkg)));
        EXPECT_TRUE(server().wait_stderr(c.report)) << c.what << "\n" << server().err();
        RxMsg m;
        ASSERT_TRUE(sub->wait_for_type(c.msg, kDeadline, &m)) << c.what;
        EXPECT_TRUE(NETPACK_package_sound(m.package.data(), m.package.size(), c.ds)) << c.what;
        EXPECT_NE(m.package, c.pkg) << c.what;
    }
}

TEST_F(Routing, TcpOnlyFromAuthorisedAddresses)
{
    start_server("Global;IP;Authorize;127.0.0.1,255.255.255.255\nGlobal;IP;ListenAddress;127.0.0.1,8567\n");
    ASSERT_TRUE(server().wait_stderr("Listening on remote socket"));
    RawPeer ok;
    ASSERT_TRUE(ok.connect_tcp("127.0.0.1", 8567, "127.0.0.1"));
    EXPECT_TRUE(ok.handshake("REMOTE"));
    EXPECT_TRUE(server().wait_stderr("Accepted remote network connection from 127.0.0.1"));

    RawPeer refused;
    // Connecting succeeds since the system completes the connection before the server sees the
    // source address; the refusal shows as a close afterwards.
    ASSERT_TRUE(refused.connect_tcp("127.0.0.1", 8567, "127.0.0.2"));
    EXPECT_TRUE(refused.wait_closed());
    EXPECT_TRUE(server().wait_stderr("Rejected network connection from 127.0.0.2"));
}

TEST_F(Routing, NoTcpWithoutAuthorisation)
{
    start_server("Global;IP;ListenAddress;127.0.0.1,8567\n");
    // A served local client proves that the server is up, so the failed connection isn't one made
    // too early.
    auto a = peer("A");
    EXPECT_FALSE(tcp_connect("127.0.0.1", 8567, 0.5).ok());
}

} // namespace
