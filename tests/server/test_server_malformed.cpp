// Bad bytes from one client never stop the server serving the others.
#include <cstring>

#include "server_fixture.h"

using namespace vaktest;

namespace {

// Builds frames by hand, damages them in one way per case and checks that the server carries on.
// Each case uses a fresh connection that sends the bad bytes and then an intact broadcast, while a
// watcher that lives through all cases must receive that broadcast. A second new client then sends
// the watcher a directed message, to show that others are still served.
class Malformed : public ServerTest {};

std::string le16(unsigned v) { return std::string{(char)(v & 0xFF), (char)(v >> 8)}; }
std::string le32(unsigned v)
{
    std::string s;
    for (int i = 0; i < 4; i++)
        s.push_back((char)((v >> (8 * i)) & 0xFF));
    return s;
}
// The header takes 4 + 2 + 4 = 10 bytes, with numbers low byte first: a length of 0xFFFFF goes out
// as FF FF 0F 00.
std::string header(unsigned version, unsigned len) { return std::string("2KAV") + le16(version) + le32(len); }

std::string envelope(const std::string &name, const std::string &ds, const std::string &pkg)
{
    return le32(0) + le16((unsigned)name.size()) + name + le16(0) + le16(0) + le16((unsigned)ds.size()) + ds + pkg;
}

TEST_F(Malformed, BadInputLeavesOtherClientsServed)
{
    start_server();
    NET_SERVER_ClientHandshake hs{};
    strcpy(hs.name, "BAD");
    const std::string handshake = frame_struct(msg_type("MSG_SERVER_CLIENTHANDSHAKE"), 0, nullptr, hs);
    NET_TEST_MsgTest1 t{};
    t.i = 42;
    const std::string good = frame_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_BROADCAST, nullptr, t);
    // Dropping the 10 header bytes leaves the envelope. Its first 7 bytes, laid out as in
    // envelope(), hold the 32-bit word, the name's length and one letter of the name.
    const std::string env_good = good.substr(10);
    struct Case {
        const char *what;
        std::string bytes;
        const char *report; // null: none expected
        bool good_after;    // the good frame that follows is still delivered
    } cases[] = {
        {"garbage", std::string(300, '\x5a'), nullptr, true},
        {"wrong version", header(0x0202, 4) + "abcd", nullptr, true},
        {"oversized length", header(0x0101, 0xFFFFF), "Oversized packet recieved (size specified as 0x000FFFFF bytes)",
         true},
        {"truncated envelope", frame_envelope(env_good.substr(0, 7)), "ran out of data permaturely", true},
        {"unknown name", frame_envelope(envelope("MSG_NOT_THERE", "", "")),
         "Unable to find local type for message type MSG_NOT_THERE", true},
        {"structure mismatch", frame_envelope(envelope("MSG_TEST_ONE", "NET_TEST_Test3", "")),
         "Mismatch on expected local data structure for message MSG_TEST_ONE", true},
    };
    auto watcher = peer("W");
    for (const Case &c : cases) {
        RawPeer bad;
        ASSERT_TRUE(bad.connect_unix());
        ASSERT_TRUE(bad.send_raw(handshake));
        // Waiting for the answer makes sure that the connection is past its handshake before the
        // bad bytes go out.
        ASSERT_TRUE(bad.wait_for_type("MSG_SERVER_SERVERHANDSHAKE")) << c.what;
        // Feed the bad bytes and the good frame one byte per write.
        const std::string all = c.bytes + good;
        for (char ch : all)
            ASSERT_TRUE(bad.send_raw(std::string(1, ch))) << c.what;
        if (c.report) {
            EXPECT_TRUE(server().wait_stderr(c.report)) << c.what << "\n" << server().err();
        }
        if (c.good_after) {
            EXPECT_TRUE(watcher->wait_for([](const RxMsg &m) { return m.name == "MSG_TEST_ONE"; })) << c.what;
        }
        // Without this the good frame's MSG_TEST_ONE would satisfy the wait for the other client's
        // message.
        watcher->received.clear();
        // Another client is served as before.
        auto other = peer(std::string("O-") + c.what);
        ASSERT_TRUE(other->send_struct(msg_type("MSG_TEST_ONE"), 0, "W", t)) << c.what;
        EXPECT_TRUE(watcher->wait_for_type("MSG_TEST_ONE")) << c.what;
        watcher->received.clear();
    }
}

} // namespace
