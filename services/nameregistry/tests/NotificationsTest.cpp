// Notifications set through the command set and fired as real pulses to a
// channel of this test process.
#include "Job.hpp"
#include "Log.hpp"
#include "MasterLink.hpp"
#include "NotificationConnectionTable.hpp"
#include "NrTestSupport.hpp"

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <unistd.h>

using namespace nrtest;

namespace
{
const std::uint32_t kNone = 0xFFFFFFFFu;

struct Pulse
{
    int code = -1;
    std::uint32_t value = 0;
};

class NotificationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        Log::settings().strategy = 1;
        core.init(nullptr, nullptr, "/nonexistent.cfg", 0, false, false);
        chid = plat_channel_create(0);
        ASSERT_GE(chid, 0);
    }
    void TearDown() override { plat_channel_destroy(chid); }

    // The next pulse within ms, or code -1.
    Pulse receive(int ms = 2000)
    {
        Pulse p;
        const std::uint64_t ns = static_cast<std::uint64_t>(ms) * 1000000ull;
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
        struct plat_pulse msg;
        if (plat_msg_receive_pulse(chid, &msg, sizeof msg, nullptr) == 0)
        {
            p.code = msg.code;
            p.value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(msg.value.sival_ptr));
        }
        return p;
    }
    void expectPulse(int code, std::uint32_t value)
    {
        const Pulse p = receive();
        EXPECT_EQ(code, p.code);
        EXPECT_EQ(value, p.value);
    }
    void expectNoPulse() { EXPECT_EQ(-1, receive(100).code); }

    void targetHere(Bytes& b, int code, std::uint32_t value)
    {
        target(b, static_cast<std::uint32_t>(code), value, static_cast<std::uint32_t>(chid),
               static_cast<std::uint32_t>(getpid()));
    }
    // Both targets of attachSubHere: code 7, values 1 and 2, in any order.
    void expectBothSubTargets()
    {
        const Pulse first = receive(), second = receive();
        EXPECT_EQ(7, first.code);
        EXPECT_EQ(7, second.code);
        EXPECT_EQ(3u, first.value + second.value);
    }
    Answer attachSubHere(Client& c, const char* name)
    {
        Bytes req;
        version(req);
        targetHere(req, 7, 1);
        targetHere(req, 7, 2);
        descriptor(req, name, 1, 0);
        return c.devctl(DCMD_FND_ATTACH_INTERFACE_EXTENDED_SUB, req);
    }
    Answer notifyAvailable(Client& c, const char* name, std::uint16_t major, std::uint16_t minor, int code,
                           std::uint32_t value)
    {
        Bytes req;
        version(req);
        targetHere(req, code, value);
        descriptor(req, name, major, minor);
        return c.devctl(DCMD_FND_NOTIFY_SERVER_AVAILABLE, req);
    }
    Answer registerServer(Client& c, const char* name, std::uint16_t major, std::uint16_t minor)
    {
        return c.devctl(DCMD_FND_REGISTER_INTERFACE, registerRequest(name, major, minor, 7, 4242));
    }
    Answer unregisterServer(Client& c, std::uint32_t index)
    {
        Bytes req;
        version(req);
        u32(req, 0);
        u32(req, index);
        u32(req, 1000);
        return c.devctl(DCMD_FND_UNREGISTER_INTERFACE, req);
    }
    Answer notifyKeyed(Client& c, std::uint32_t code, std::uint32_t index, std::uint32_t registryId, int pulse,
                       std::uint32_t value)
    {
        Bytes req;
        version(req);
        u32(req, 0);
        u32(req, index);
        u32(req, registryId);
        targetHere(req, pulse, value);
        return c.devctl(code, req);
    }

    plat::test::World world;
    Nameregistry core;
    int chid = -1;
};

TEST_F(NotificationsTest, ServerAvailableFollowsTheVersionRule)
{
    struct Case
    {
        std::uint16_t setMajor, setMinor, regMajor, regMinor;
        bool fires;
    } cases[] = {{1, 4, 1, 3, false}, {1, 4, 1, 4, true}, {1, 4, 1, 7, true}, {1, 4, 2, 0, false}};
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(n);
        char name[16];
        std::snprintf(name, sizeof name, "if.N%d", n++);
        Client client(core), server(core);
        const Answer set = notifyAvailable(client, name, c.setMajor, c.setMinor, 5, 100 + n);
        ASSERT_EQ(0, set.devInfo);
        ASSERT_EQ(4, set.nbytes);
        ASSERT_EQ(0, registerServer(server, name, c.regMajor, c.regMinor).devInfo);
        if (c.fires)
            expectPulse(5, 100 + n);
        else
            expectNoPulse();
        server.close();
        client.close();
    }
}

TEST_F(NotificationsTest, ServerAvailableFiresAtOnceForARegisteredServer)
{
    Client server(core), client(core);
    ASSERT_EQ(0, registerServer(server, "a.b", 1, 2).devInfo);
    ASSERT_EQ(0, notifyAvailable(client, "a.b", 1, 1, 9, 77).devInfo);
    expectPulse(9, 77);
    ASSERT_EQ(FNDBadArgument, notifyAvailable(client, "a.b", 0, 0, 9, 77).devInfo);
}

TEST_F(NotificationsTest, ServerAvailableExAnswersTagAndIdPairs)
{
    Client client(core), server(core);
    Bytes req;
    version(req);
    u32(req, 2);
    u32(req, 0xABCD);
    targetHere(req, 4, 1);
    descriptor(req, "x.one", 1, 0);
    u32(req, 0xBEEF);
    targetHere(req, 4, 2);
    descriptor(req, "x.two", 0, 0); // invalid: no notification
    const Answer a = client.devctl(DCMD_FND_NOTIFY_SERVER_AVAILABLE_EX, req);
    EXPECT_EQ(0, a.devInfo);
    ASSERT_EQ(16, a.nbytes);
    EXPECT_EQ(0xABCDu, word(a.data, 0));
    EXPECT_NE(kNone, word(a.data, 4));
    EXPECT_EQ(0xBEEFu, word(a.data, 8));
    EXPECT_EQ(kNone, word(a.data, 12));
    ASSERT_EQ(0, registerServer(server, "x.one", 1, 0).devInfo);
    expectPulse(4, 1);
}

TEST_F(NotificationsTest, ExtendedAttachWaitsForALaterServer)
{
    Client client(core), server(core);
    Bytes req;
    version(req);
    targetHere(req, 6, 61);
    descriptor(req, "late.If", 1, 0);
    const Answer a = client.devctl(DCMD_FND_ATTACH_INTERFACE_EXTENDED, req);
    EXPECT_EQ(0, a.status);
    EXPECT_EQ(FNDUnknownInterface, a.devInfo);
    ASSERT_EQ(40, a.nbytes);
    EXPECT_EQ(Bytes(32, 0), Bytes(a.data.begin(), a.data.begin() + 32));
    EXPECT_NE(0u, word(a.data, 32));
    expectNoPulse();
    ASSERT_EQ(0, registerServer(server, "late.If", 1, 0).devInfo);
    expectPulse(6, 61);

    // Now the server is there: attached, with a disconnect notification.
    const Answer b = client.devctl(DCMD_FND_ATTACH_INTERFACE_EXTENDED, req);
    EXPECT_EQ(FNDOK, b.devInfo);
    EXPECT_EQ(500001u, word(b.data, 16));
    EXPECT_EQ(100001u, word(b.data, 24));
    ASSERT_EQ(0, unregisterServer(server, 500001).devInfo);
    expectPulse(6, 61);
}

TEST_F(NotificationsTest, ExtendedSubAttachSetsBothTargets)
{
    Client client(core), server(core);
    ASSERT_EQ(0, registerServer(server, "s.b", 1, 0).devInfo);
    const Answer a = attachSubHere(client, "s.b");
    EXPECT_EQ(FNDOK, a.devInfo);
    ASSERT_EQ(40, a.nbytes);
    EXPECT_NE(word(a.data, 32), word(a.data, 36));
    server.close();
    expectBothSubTargets();
}

// A link to a master that the test plays: jobs wait until it answers them.
class HeldLink : public MasterLink
{
public:
    ~HeldLink() override
    {
        for (Job* j : jobs)
            Job::destroy(j);
    }
    bool isUp() const override { return true; }
    const char* path() const override { return "/net/a/srv/nameregistry"; }
    void queue(Job* job) override { jobs.push_back(job); }
    int queuedJobs() const override { return static_cast<int>(jobs.size()); }
    std::uint32_t cumulativeJobs() const override { return 0; }
    void stopWorker() override {}
    void startWorker(int) override {}

    // The oldest queued job of that command, taken out of the queue.
    Job* take(std::uint32_t command)
    {
        for (auto it = jobs.begin(); it != jobs.end(); ++it)
            if ((*it)->command == command)
            {
                Job* j = *it;
                jobs.erase(it);
                return j;
            }
        return nullptr;
    }

    std::vector<Job*> jobs;
};

// The master's attach notification and the answer to the request that set
// it reach an asynchronous slave on separate paths: when the notification
// comes first, both waiting targets still hear of the server.
TEST_F(NotificationsTest, MasterAttachNotificationOvertakingItsAnswerIsKept)
{
    const std::string cfg = world.dir() + "/forward.cfg";
    std::ofstream(cfg) << "[FORWARD]\n*\n";
    HeldLink link;
    Nameregistry slave;
    slave.init(&link, nullptr, cfg.c_str(), 2, true, true);
    slave.handlePulse(Nameregistry::kPulseMasterUp, 0);

    Client client(slave);
    const Answer a = attachSubHere(client, "s.late");
    EXPECT_EQ(FNDUnknownInterface, a.devInfo);
    Job* asked = link.take(DCMD_FND_ATTACH_INTERFACE_EXTENDED_SUB);
    ASSERT_NE(nullptr, asked);
    const std::uint32_t poolId = word(Bytes(asked->data, asked->data + 40), 8);

    slave.handlePulse(Nameregistry::kPulseMasterAttachExtended, static_cast<std::intptr_t>(poolId));
    std::memset(asked->data, 0, 40);
    Wire::putU32(asked->data + 32, 77);
    asked->retVal = FNDUnknownInterface;
    slave.handlePulse(Nameregistry::kPulseJobFinished, reinterpret_cast<std::intptr_t>(asked));

    // The server is there by now: the slave asks again.
    Job* again = link.take(DCMD_FND_ATTACH_INTERFACE_EXTENDED);
    ASSERT_NE(nullptr, again);
    std::memset(again->data, 0, 40);
    Wire::putU32(again->data + 8, 4242);
    Wire::putU32(again->data + 12, 9);
    Wire::putU32(again->data + 16, 500001);
    Wire::putU32(again->data + 20, 1000);
    again->retVal = FNDOK;
    slave.handlePulse(Nameregistry::kPulseJobFinished, reinterpret_cast<std::intptr_t>(again));
    expectBothSubTargets();
}

// A second target that cannot be set takes back the whole attach: no
// attachment and no first notification stay behind the error.
TEST_F(NotificationsTest, ExtendedSubAttachFailingHalfwayLeavesNothing)
{
    for (const bool registered : {true, false})
    {
        SCOPED_TRACE(registered ? "server there" : "server not there");
        Log::settings().strategy = 0; // targets are connected at once: a missing channel fails
        Client client(core), server(core);
        const char* const name = registered ? "u.there" : "u.later";
        if (registered)
        {
            ASSERT_EQ(0, registerServer(server, name, 1, 0).devInfo);
        }
        Bytes req;
        version(req);
        targetHere(req, 9, 1);
        target(req, 9, 2, static_cast<std::uint32_t>(chid + 1000), static_cast<std::uint32_t>(getpid()));
        descriptor(req, name, 1, 0);
        const Answer a = client.devctl(DCMD_FND_ATTACH_INTERFACE_EXTENDED_SUB, req);
        EXPECT_EQ(FNDInternalError, a.devInfo);
        ASSERT_EQ(40, a.nbytes);
        EXPECT_EQ(Bytes(32, 0), Bytes(a.data.begin(), a.data.begin() + 32));
        EXPECT_EQ(kNone, word(a.data, 32));
        EXPECT_EQ(kNone, word(a.data, 36));
        if (registered)
        {
            Bytes detach;
            version(detach);
            u32(detach, 0);
            u32(detach, 100001);
            u32(detach, 1000);
            EXPECT_EQ(FNDInvalidClientID, client.devctl(DCMD_FND_DETACH_INTERFACE, detach).devInfo);
            server.close(); // a disconnect notification left behind would fire now
        }
        else
        {
            ASSERT_EQ(0, registerServer(server, name, 1, 0).devInfo); // and an availability one now
        }
        expectNoPulse();
    }
}

TEST_F(NotificationsTest, DisconnectAndDetach)
{
    Client server(core), client(core), watcher(core);
    ASSERT_EQ(0, registerServer(server, "a.b", 1, 0).devInfo);
    const Answer att = client.devctl(DCMD_FND_ATTACH_INTERFACE, attachRequest("a.b", 1, 0));
    ASSERT_EQ(0, att.devInfo);

    ASSERT_EQ(0, notifyKeyed(watcher, DCMD_FND_NOTIFY_CLIENT_DETACH, 100001, 1000, 11, 1).devInfo);
    ASSERT_EQ(0, notifyKeyed(watcher, DCMD_FND_NOTIFY_SERVER_DISCONNECT, 500001, 1000, 12, 2).devInfo);
    expectNoPulse();

    // Ids unknown here fire at once.
    const Answer gone = notifyKeyed(watcher, DCMD_FND_NOTIFY_SERVER_DISCONNECT, 500099, 1000, 13, 3);
    EXPECT_EQ(4, gone.nbytes);
    expectPulse(13, 3);
    notifyKeyed(watcher, DCMD_FND_NOTIFY_CLIENT_DETACH, 100099, 1000, 14, 4);
    expectPulse(14, 4);

    Bytes detach;
    version(detach);
    u32(detach, 0);
    u32(detach, 100001);
    u32(detach, 1000);
    ASSERT_EQ(0, client.devctl(DCMD_FND_DETACH_INTERFACE, detach).devInfo);
    expectPulse(11, 1);
    server.close();
    expectPulse(12, 2);
    expectNoPulse();
}

TEST_F(NotificationsTest, ExtendedDisconnectAnswersTwoIds)
{
    Client server(core), watcher(core);
    ASSERT_EQ(0, registerServer(server, "a.b", 1, 0).devInfo);
    Bytes req;
    version(req);
    u32(req, 0);
    u32(req, 500001);
    u32(req, 1000);
    targetHere(req, 15, 1);
    targetHere(req, 15, 2);
    const Answer a = watcher.devctl(DCMD_FND_NOTIFY_EXTENDED_SERVER_DISCONNECT, req);
    EXPECT_EQ(0, a.devInfo);
    ASSERT_EQ(8, a.nbytes);
    EXPECT_EQ(word(a.data, 0) + 1, word(a.data, 4));
}

TEST_F(NotificationsTest, ClearOnlyByTheOwner)
{
    Client server(core), owner(core), other(core);
    const Answer set = notifyAvailable(owner, "c.d", 1, 0, 8, 8);
    Bytes clear;
    version(clear);
    clear.insert(clear.end(), set.data.begin(), set.data.begin() + 4);
    EXPECT_EQ(FNDInvalidNotificationID, other.devctl(DCMD_FND_CLEAR_NOTIFICATION, clear).devInfo);
    EXPECT_EQ(FNDOK, owner.devctl(DCMD_FND_CLEAR_NOTIFICATION, clear).devInfo);
    EXPECT_EQ(FNDInvalidNotificationID, owner.devctl(DCMD_FND_CLEAR_NOTIFICATION, clear).devInfo);
    ASSERT_EQ(0, registerServer(server, "c.d", 1, 0).devInfo);
    expectNoPulse();
}

TEST_F(NotificationsTest, InterfaceListChangeAndMatch)
{
    Client server(core), watcher(core);
    Bytes change;
    version(change);
    targetHere(change, 20, 1);
    ASSERT_EQ(0, watcher.devctl(DCMD_FND_NOTIFY_INTERFACELIST_CHANGE, change).devInfo);

    Bytes match;
    version(match);
    targetHere(match, 21, 2);
    match.resize(276, 0);
    std::memcpy(match.data() + 20, "^nav\\.", 6);
    ASSERT_EQ(0, watcher.devctl(DCMD_FND_NOTIFY_INTERFACELIST_MATCH, match).devInfo);
    expectNoPulse(); // nothing matches yet

    ASSERT_EQ(0, registerServer(server, "media.Player", 1, 0).devInfo);
    expectPulse(20, 1);
    expectNoPulse();
    ASSERT_EQ(0, registerServer(server, "nav.Map", 1, 0).devInfo);
    const Pulse a = receive(), b = receive();
    EXPECT_EQ(41, a.code + b.code);
    // A removal fires the plain entry, and the pattern entries only when
    // the removed name matches them.
    ASSERT_EQ(0, unregisterServer(server, 500001).devInfo);
    expectPulse(20, 1);
    expectNoPulse();

    // A match set while a matching name is registered fires once at once.
    Client late(core);
    ASSERT_EQ(0, late.devctl(DCMD_FND_NOTIFY_INTERFACELIST_MATCH, match).devInfo);
    expectPulse(21, 2);
    // The set of matching names shrinks: both pattern entries hear it.
    ASSERT_EQ(0, unregisterServer(server, 500002).devInfo);
    const Pulse c = receive(), d = receive(), e = receive();
    EXPECT_EQ(62, c.code + d.code + e.code);
    expectNoPulse();

    std::memcpy(match.data() + 20, "(\0", 2);
    EXPECT_EQ(FNDBadArgument, late.devctl(DCMD_FND_NOTIFY_INTERFACELIST_MATCH, match).devInfo);
}

TEST_F(NotificationsTest, ClosingAConnectionRemovesEverythingItMade)
{
    Client server(core), client(core), watcher(core);
    ASSERT_EQ(0, registerServer(server, "a.b", 1, 0).devInfo);
    ASSERT_EQ(0, registerServer(server, "a.c", 1, 0).devInfo);
    ASSERT_EQ(0, client.devctl(DCMD_FND_ATTACH_INTERFACE, attachRequest("a.b", 1, 0)).devInfo);
    ASSERT_EQ(0, notifyAvailable(server, "z.z", 1, 0, 3, 3).devInfo);
    ASSERT_EQ(0, notifyKeyed(watcher, DCMD_FND_NOTIFY_SERVER_DISCONNECT, 500002, 1000, 30, 1).devInfo);
    EXPECT_EQ(1, core.clientCount());

    server.close();
    expectPulse(30, 1);
    EXPECT_EQ(0, core.servers().size());
    EXPECT_EQ(0, core.clientCount()); // the attachment to its server went too
    CZyOTextStream stream;
    core.printStatus(stream);
    const std::string report(stream.data(), stream.length());
    EXPECT_EQ(std::string::npos, report.find("Server Connect Notifications"));
    EXPECT_NE(std::string::npos, report.find("   Servers: 0|2 , cached : 0"));
}

TEST_F(NotificationsTest, RetainedByTheGroupRuleStaysInactive)
{
    Client server(core), client(core);
    client.info->uid = 54321;
    ASSERT_EQ(0, notifyAvailable(client, "secure.If", 1, 0, 3, 3).devInfo);
    Bytes req = registerRequest("secure.If", 1, 0, 7, 4242);
    u32(req, 54321);
    u32(req, 0);
    ASSERT_EQ(0, server.devctl(DCMD_FND_REGISTER_INTERFACE_GROUPID, req).devInfo);
    expectNoPulse();
    CZyOTextStream stream;
    core.printStatus(stream);
    const std::string report(stream.data(), stream.length());
    EXPECT_NE(std::string::npos, report.find("secure.If 1.0 [INACTIVE]\n")) << report;

    // Now the group rule refuses the notification at once.
    EXPECT_EQ(FNDAccessDenied, notifyAvailable(client, "secure.If", 1, 0, 3, 3).devInfo);
}

TEST(NotificationConnectionTable, PooledStrategySharesPulseConnections)
{
    plat::test::World world;
    world.enter();
    const int chid = plat_channel_create(0);
    ASSERT_GE(chid, 0);
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    {
        Log::settings().strategy = 2;
        NotificationConnectionTable table(0);
        const int a = table.open(NotificationConnectionTable::PULSE, 0, pid, static_cast<std::uint32_t>(chid));
        const int b = table.open(NotificationConnectionTable::PULSE, 0, pid, static_cast<std::uint32_t>(chid));
        ASSERT_GE(a, 0);
        EXPECT_EQ(a, b);
        EXPECT_EQ(1, table.pulseEntries());
        table.release(a);
        EXPECT_EQ(1, table.pulseEntries());
        table.release(b);
        EXPECT_EQ(0, table.pulseEntries());
    }
    {
        Log::settings().strategy = 1;
        NotificationConnectionTable table(0);
        const int a = table.open(NotificationConnectionTable::PULSE, 0, pid, static_cast<std::uint32_t>(chid));
        const int b = table.open(NotificationConnectionTable::PULSE, 0, pid, static_cast<std::uint32_t>(chid));
        ASSERT_GE(a, 0);
        EXPECT_NE(a, b);
        table.send(a, 10, 1, 5, 6);
        const std::uint64_t ns = 2000000000ull;
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
        struct plat_pulse msg;
        ASSERT_EQ(0, plat_msg_receive_pulse(chid, &msg, sizeof msg, nullptr));
        EXPECT_EQ(5, msg.code);
        table.release(a);
        table.release(b);
    }
    plat_channel_destroy(chid);
}

TEST(NotificationConnectionTable, UnreachableTcpTargetFails)
{
    Log::settings().sendTimeoutMs = 300;
    NotificationConnectionTable table(5000);
    // Port 1 on the loopback refuses at once.
    EXPECT_LT(table.open(NotificationConnectionTable::TCP, 0x7F000001u, 0xFFFFFFFFu, htons(1)), 0);
    EXPECT_EQ(0, table.socketEntries());
    Log::settings().sendTimeoutMs = 10000;
}
} // namespace
