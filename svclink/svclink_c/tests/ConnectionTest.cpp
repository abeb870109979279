// Connection thread pair, its lists and handovers, and the server's
// connection ids as the real registry's detach pulses carry them.
#include "RegistryWorld.hpp"

#include <svclink_c/DSI.h>

#include <plat/neutrino.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Exercises a connection from its record lists up to a full attach. RunningConnection runs the
// blocking start call on a second thread and returns from its constructor once a receiver thread
// id appears or 20 seconds pass, which is why tests assert started() first. Tests that stop the
// connection themselves collect the result, and the destructor then skips its own stop. The later
// tests use a real registry, first with a server record pumped by hand, then with a server in
// another process.
class RunningConnection
{
public:
    RunningConnection()
    {
        DSIConnection_Init(&c);
        result = std::async(std::launch::async, [this] { return DSIConnection_Start(&c); });
        // generous: a loaded CI machine under a sanitizer is slow to start threads
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!started() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~RunningConnection()
    {
        // get() leaves the future invalid, so this is true only if no test has collected the
        // result. Waiting for it here keeps DSIConnection_DeInit from running while the start call
        // still uses c.
        if (result.valid())
        {
            DSIConnection_Stop(&c, 0);
            result.get();
        }
        DSIConnection_DeInit(&c);
    }
    // Read atomically because another thread sets the field while the constructor polls it.
    bool started() { return __atomic_load_n(&c.receiverTid, __ATOMIC_SEQ_CST) != 0; }

    DSIConnection c;
    std::future<int> result;
};

TEST(DSIConnectionTest, ListsRefuseTheSameRecordTwice)
{
    DSIConnection c;
    ASSERT_EQ(0, DSIConnection_Init(&c));
    DSIClientContext a, b;
    DSIClientInit(&a, "Echo", "A", 1, 0);
    DSIClientInit(&b, "Echo", "B", 1, 0);
    EXPECT_EQ(0, DSIConnection_AddClient(&c, &a));
    EXPECT_EQ(0, DSIConnection_AddClient(&c, &b));
    // The refused duplicate must leave the chain untouched: clientNext is still the head a, a
    // links to b, and clientPrev is the tail b.
    EXPECT_EQ(-1, DSIConnection_AddClient(&c, &a));
    EXPECT_EQ(&a, c.clientNext);
    EXPECT_EQ(&b, a.next);
    EXPECT_EQ(nullptr, b.next);
    EXPECT_EQ(&b, c.clientPrev);
    DSIServerContext s;
    DSIServerInit(&s, "Echo", "S", 1, 0);
    EXPECT_EQ(0, DSIConnection_AddServer(&c, &s));
    EXPECT_EQ(-1, DSIConnection_AddServer(&c, &s));
    EXPECT_EQ(nullptr, s.next);
    EXPECT_EQ(0, DSIConnection_RemoveClient(&c, &a));
    EXPECT_EQ(-1, DSIConnection_RemoveClient(&c, &a));
    // With the head gone, b takes its place and its back link is cleared.
    EXPECT_EQ(&b, c.clientNext);
    EXPECT_EQ(nullptr, b.prev);
    EXPECT_EQ(0, DSIConnection_RemoveServer(&c, &s));
    EXPECT_EQ(nullptr, c.serverNext);
    DSIConnection_DeInit(&c);
}

TEST(DSIConnectionTest, StopCodeIsTheResultOfStart)
{
    plat::test::World world;
    world.enter();
    RunningConnection rc;
    ASSERT_TRUE(rc.started());
    char name[64] = {0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The thread id can be visible before the thread has set its name, so the name is polled too.
    while (std::strcmp(name, "DSI_C_receiverThread") != 0 && std::chrono::steady_clock::now() < end)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // it names itself
        ASSERT_EQ(0, plat_thread_get_name(rc.c.receiverTid, name, sizeof name));
    }
    EXPECT_STREQ("DSI_C_receiverThread", name);
    ASSERT_EQ(0, DSIConnection_Stop(&rc.c, 77));
    EXPECT_EQ(77, rc.result.get());
    // Once the start call has returned, the record no longer names a thread or a channel.
    EXPECT_EQ(0, rc.c.receiverTid);
    EXPECT_EQ(-1, rc.c.channel.master);
}

// Messages nobody on the connection takes are still answered.
TEST(DSIConnectionTest, MessagesForUnknownRecordsAreAnswered)
{
    plat::test::World world;
    world.enter();
    RunningConnection rc;
    ASSERT_TRUE(rc.started());
    DSIChannel peer;
    ASSERT_EQ(0, DSIChannelAttach(&peer, 0, 0, rc.c.channel.master, rc.c.channel.sub));
    struct Case
    {
        int command;
        int payload;
    };
    // No client or server was added, so party ids 1 to 4 match nothing. The cases vary the command
    // and the size: 4 bytes, 9000 bytes and an empty payload.
    for (const Case& k : {Case{DSI_CMD_DATA_REQUEST, 4}, Case{DSI_CMD_DATA_RESPONSE, 9000}, Case{15, 0}})
    {
        DSIStream s;
        DSIOpen(&s);
        // The extra byte keeps the vector non-empty when the payload is 0.
        std::vector<char> data(k.payload + 1, 'p');
        DSIWrite(&s, data.data(), k.payload, 1);
        const DSIEventInfo ei = {0, 256, 1, 2};
        EXPECT_EQ(0, DSISend(&s, &peer, k.command, 0, 1, 2, 3, 4, &ei)) << k.command;
        DSIClose(&s);
    }
    // a connect request for a server that is not listed
    struct
    {
        DSIMessageHeader h;
        DSIConnectRequestInfo info;
    } msg;
    std::memset(&msg, 0, sizeof msg);
    msg.h.majorVersion = 4;
    msg.h.command = DSI_CMD_CONNECT_REQUEST;
    msg.h.serverId = {3, 4};
    msg.h.length = 16;
    DSIConnectRequestInfo reply;
    // The refusal shows as a failed send with the reason in errno, not as a filled reply.
    EXPECT_EQ(-1, plat_msg_send(peer.master, &msg, sizeof msg, &reply, sizeof reply));
    EXPECT_EQ(ENOENT, errno);
    // an internal event for nobody comes back with 0
    EXPECT_EQ(0, DSISendInternalEvent(rc.c.channel.master, 12345, 1, 2, 3));
    DSIChannelDetach(&peer);
}

// A receiver whose channel is gone gives up after a run of failures, so that
// stopping the connection does not wait for it.
TEST(DSIConnectionTest, ReceiverEndsOnADeadChannel)
{
    plat::test::World world;
    world.enableSlog("local");
    world.enter();
    // The log level is global to the process, so it is saved here and put back at the end.
    const int level = sDSILogLevel;
    DSISetLogLevel(1);
    RunningConnection rc;
    ASSERT_TRUE(rc.started());
    // Copied now because the closing log line is matched by this id, and stopping the connection
    // resets the field to 0.
    const int tid = rc.c.receiverTid;
    // Takes the channel away behind the connection's back, so each further receive fails with
    // ESRCH.
    ASSERT_EQ(0, plat_channel_destroy(rc.c.channel.master));
    bool ended = false;
    // Polls for at most about 10 seconds (1000 rounds of 10 ms).
    for (int i = 0; i < 1000 && !ended; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const plat::test::SlogRecord& r : world.slog("local"))
            ended = ended ||
                    r.text.find("Receiverthread will be stopped , tid " + std::to_string(tid)) != std::string::npos;
    }
    EXPECT_TRUE(ended);
    int failures = 0;
    for (const plat::test::SlogRecord& r : world.slog("local"))
        failures += r.text.find("ERROR: ReceiverThread MsgReceive failed: errno = " + std::to_string(ESRCH)) !=
                    std::string::npos;
    // Pins the limit exactly: the receiver logs 100 failed receives before it gives up.
    EXPECT_EQ(100, failures);
    const auto t0 = std::chrono::steady_clock::now();
    DSIConnection_Stop(&rc.c, 5);
    EXPECT_EQ(5, rc.result.get());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    DSISetLogLevel(level);
}

class DSIConnectionIdTest : public sctest::RegistryWorld
{
};

// Connection ids wrap inside 16 bits and skip ids in use, so that the
// registry's detach pulse always names the right connection.
TEST_F(DSIConnectionIdTest, DetachPulseNamesTheConnection)
{
    DSIServerContext server;
    DSIServerInit(&server, "Echo", "Wrap", 1, 0);
    ASSERT_EQ(0, DSIChannelCreate(&server.channel));
    ASSERT_EQ(0, DSIServerRegister(&server));
    const int coid = plat_connect_attach(0, 0, server.channel.master, PLAT_NTO_SIDE_CHANNEL, 0);
    ASSERT_GE(coid, 0);
    DSIChannel clientChannels[4];
    SPartyID clients[4];

    // Plays both sides of one connect: the registry hands out the client id, a raw request carries
    // it to the server's channel, and this thread receives the request and passes it to the server
    // record.
    auto connect = [&](int i)
    {
        SConnectionInfo info;
        ASSERT_EQ(0, SBAttachInterface(DSIGetSBHandle(), "Wrap.Echo", 1, 0, &info));
        clients[i] = info.clientId;
        ASSERT_EQ(0, DSIChannelCreate(&clientChannels[i]));
        struct
        {
            DSIMessageHeader h;
            DSIConnectRequestInfo info;
        } msg;
        std::memset(&msg, 0, sizeof msg);
        msg.h.kind = 0x200;
        msg.h.majorVersion = 4;
        msg.h.command = DSI_CMD_CONNECT_REQUEST;
        msg.h.serverId = server.serverId;
        msg.h.clientId = info.clientId;
        msg.h.length = 16;
        msg.info = {static_cast<std::uint32_t>(clientChannels[i].master),
                    static_cast<std::uint32_t>(clientChannels[i].sub), static_cast<std::uint32_t>(getpid()), 0};
        DSIConnectRequestInfo reply;
        // The send blocks until it is answered, and the answer comes from the handler called
        // below, so it needs a thread of its own.
        std::thread tx([&] { EXPECT_EQ(0, plat_msg_send(coid, &msg, sizeof msg, &reply, sizeof reply)); });
        DSIStream s;
        DSIOpen(&s);
        struct plat_msg_info mi;
        const int rcvid = DSITimedReceive(&s, &server.channel, &mi, 5000);
        ASSERT_GT(rcvid, 0);
        DSIServerHandleConnectRequest(&server, rcvid, &s);
        DSIClose(&s);
        // The sending thread fills reply, so it must have ended before the checks read it.
        tx.join();
        EXPECT_EQ(static_cast<std::uint32_t>(server.channel.master), reply.masterChid);
        EXPECT_EQ(static_cast<std::uint32_t>(server.channel.sub), reply.subChid);
        EXPECT_EQ(static_cast<std::uint32_t>(getpid()), reply.pid);
    };
    auto ids = [&]
    {
        std::vector<std::uint32_t> v;
        for (int i = 0; i < server.connections->count; ++i)
            v.push_back(server.connections->entries[i].connectionId);
        return v;
    };

    // Starts just below the 16-bit limit: the first client gets 65535, and the next gets 1 because
    // 0 is passed over.
    server.lastConnectionId = 65534;
    for (int i = 0; i < 3; ++i)
        connect(i);
    EXPECT_EQ((std::vector<std::uint32_t>{65535, 1, 2}), ids());

    ASSERT_EQ(0, SBDetachInterface(DSIGetSBHandle(), &clients[1]));
    DSIStream s;
    DSIOpen(&s);
    struct plat_msg_info mi;
    // A result of 0 means a pulse arrived; a message would give a positive id to reply to.
    ASSERT_EQ(0, DSITimedReceive(&s, &server.channel, &mi, 5000));
    const struct plat_pulse* p = DSIStreamPulse(&s);
    EXPECT_EQ(DSI_PULSE_CLIENT_DETACHED, p->code);
    // The pulse value packs two 16-bit halves: the server's object id below, the connection id
    // above. For an object id of 5 and connection 1 it would be 0x00010005.
    const std::uint32_t value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p->value.sival_ptr));
    EXPECT_EQ(server.objectId & 0xFFFFu, value & 0xFFFFu);
    EXPECT_EQ(1u, value >> 16);
    DSIServerHandleClientDetach(&server, static_cast<int>(value >> 16));
    // The entries left keep their order, and id 1 is free for the next step.
    EXPECT_EQ((std::vector<std::uint32_t>{65535, 2}), ids());

    server.lastConnectionId = 65534; // 65535 is taken: the next free one is 1
    connect(3);
    EXPECT_EQ((std::vector<std::uint32_t>{65535, 2, 1}), ids());

    // Unregisters while the channel is still there, and frees the record last because the steps
    // before it still use it.
    DSIServerUnregister(&server);
    DSIChannelDestroy(&server.channel);
    for (DSIChannel& c : clientChannels)
        DSIChannelDestroy(&c);
    plat_connect_detach(coid);
    DSIServerFree(&server);
}
} // namespace

namespace
{
class DSIClientAttachTest : public sctest::RegistryWorld
{
};

// The synchronous attach waits for the server, connects, and the record's
// own channels then receive the server's answers.
TEST_F(DSIClientAttachTest, AttachWaitsForTheServerAndConnects)
{
    DSIClientContext client;
    DSIClientInit(&client, "Echo", "Test", 1, 0);
    // The attach blocks until a server exists, so it runs on another thread while this one starts
    // the server.
    std::future<int> attached = std::async(std::launch::async, [&] { return DSIClientAttach(&client); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // no server yet
    std::unique_ptr<plat::test::Process> server = world.spawn("local", {"svclink_c_peer", "server"});
    ASSERT_TRUE(server->expect("ready"));
    ASSERT_EQ(std::future_status::ready, attached.wait_for(std::chrono::seconds(10)));
    ASSERT_EQ(0, attached.get());
    EXPECT_TRUE(client.serverId.low != 0 || client.serverId.high != 0);
    EXPECT_GT(client.serverChannel.master, 0);

    DSIStream s;
    DSIOpen(&s);
    DSIWriteString2(&s, "sync");
    // The caller's own request id comes back as the result, and the response must carry the same
    // 3.
    EXPECT_EQ(3, DSIClientSendRequest(&client, 1, 3, &s));
    struct plat_msg_info mi;
    // The response is a separate message on the client's own channel, not the reply to the
    // request's send.
    const int rcvid = DSITimedReceive(&s, &client.channel, &mi, 5000);
    ASSERT_GT(rcvid, 0);
    // Releases the server, which waits in its send; the message is already in s and can be read
    // afterwards.
    plat_msg_reply(rcvid, 0, nullptr, 0);
    DSIEventInfo ei;
    ASSERT_EQ(16, DSIRead(&s, &ei, 16, 4));
    EXPECT_EQ(0x80000001u, ei.updateId);
    EXPECT_EQ(3u, ei.requestId);
    char* text = nullptr;
    // The length counts the terminator: four letters plus one. The string is allocated for the
    // caller, who frees it.
    EXPECT_EQ(5, DSIReadString(&s, &text));
    EXPECT_STREQ("sync", text);
    std::free(text);
    DSIClose(&s);
    DSIClientDetach(&client);
    server->writeLine("quit");
    EXPECT_TRUE(server->expect("exit 43"));
}
} // namespace
