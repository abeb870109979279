// The name-registry client class against the real registry.
#include "TransportTestSupport.hpp"

#include <transport/ZyDSITables.hpp>
#include <transport/ZyNameregistry.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

using namespace transport_test;
using plat::test::Process;
using plat::test::World;

namespace
{
typedef CZyDSICommunicationData::sExportEntry tEntry;

class NameregistryWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        chid = plat_channel_create(0);
        sub = plat_channel_create(0);
        ASSERT_GE(chid, 0);
        ASSERT_GE(sub, 0);
    }
    void TearDown() override
    {
        nr.CloseSBHandle();
        plat_channel_destroy(chid);
        plat_channel_destroy(sub);
    }
    void startRegistry()
    {
        registry = startNameregistry(world);
        ASSERT_NE(nullptr, registry);
    }
    // A peer process: its answer line's two numbers.
    std::unique_ptr<Process> peer(char const* what, char const* name, SPartyID& id)
    {
        std::unique_ptr<Process> p = world.spawn("local", {World::binary("fw_transport_nrpeer"), what, name});
        std::string line;
        EXPECT_TRUE(p->readLine(line, 20000));
        unsigned low = 0, high = 0;
        EXPECT_EQ(2, std::sscanf(line.c_str(), "%*s %u %u", &low, &high)) << line;
        id = makeParty(high, low);
        return p;
    }
    // The next pulse on a channel: code and value, code -1 on time-out.
    static std::pair<int, std::uint32_t> pulse(int channel, int timeoutMs = 20000)
    {
        std::uint8_t buffer[64];
        int const r = ZyChannelAccess::receivePulse(channel, buffer, sizeof buffer, timeoutMs);
        if (r != 0)
            return {-1, 0u};
        struct plat_pulse p;
        std::memcpy(&p, buffer, sizeof p);
        return {p.code, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p.value.sival_ptr))};
    }
    int openErrors()
    {
        int n = 0;
        for (auto const& r : world.slog("local"))
            if (r.text.find("DSI: Error opening servivenameregistry (/srv/nameregistry)") != std::string::npos)
                ++n;
        return n;
    }

    World world;
    std::unique_ptr<Process> registry;
    CZyNameregistry nr;
    int chid = -1;
    int sub = -1;
};
} // namespace

TEST_F(NameregistryWorld, WithoutARegistryEveryCallFailsAndRetriesTheOpen)
{
    tEntry e("a.X", CZyComponentAddress(2, 0), 1, 0, "a.X");
    SZyDSIImportEntry row("a.X", 0, 1, 0, nullptr, nullptr);
    SConnectionInfo info;
    EXPECT_EQ(-1, nr.GetSBHandle());
    EXPECT_FALSE(nr.registerComponent(e, chid));
    EXPECT_FALSE(nr.attachInterface(row, info));
    EXPECT_EQ(0u, nr.setServerAvailableNotification(row, chid, 1u));
    EXPECT_EQ(-1, nr.getIPCChannel());
    // Each call tried the open again and logged its failure.
    int const logged = openErrors();
    EXPECT_EQ(5, logged);
    // Nothing to withdraw: no call at all.
    nr.unregisterComponent(e);
    EXPECT_EQ(logged, openErrors());

    startRegistry();
    EXPECT_GE(nr.GetSBHandle(), 1);
    EXPECT_TRUE(nr.registerComponent(e, chid));
    EXPECT_FALSE(DSI::isNull(e.serverID));
}

TEST_F(NameregistryWorld, BatchWithANameAnotherProcessHolds)
{
    startRegistry();
    SPartyID theirs;
    std::unique_ptr<Process> other = peer("register", "b.Taken", theirs);
    tEntry a("b.One", CZyComponentAddress(2, 0), 1, 0, "b.One");
    tEntry taken("b.Taken", CZyComponentAddress(2, 1), 1, 0, "b.Taken");
    tEntry c("b.Two", CZyComponentAddress(2, 2), 1, 0, "b.Two");
    CZyNameregistry::tExportEntries const list = {&a, &taken, &c};
    ASSERT_TRUE(nr.registerComponents(list, chid));
    EXPECT_FALSE(DSI::isNull(a.serverID));
    EXPECT_FALSE(DSI::isNull(c.serverID));
    EXPECT_NE(a.serverID, c.serverID);
    // Not the all-ones answer: a zero id, nothing to withdraw later.
    EXPECT_TRUE(DSI::isNull(taken.serverID));
}

TEST_F(NameregistryWorld, AttachDetachUnregisterAndServerAvailable)
{
    startRegistry();
    SZyDSIImportEntry row("c.Late", 0, 1, 0, nullptr, nullptr);
    std::uint32_t const handle = nr.setServerAvailableNotification(row, chid, 0x1234u);
    EXPECT_NE(0u, handle);
    tEntry e("c.Late", CZyComponentAddress(2, 0), 1, 0, "c.Late");
    ASSERT_TRUE(nr.registerComponent(e, chid));
    EXPECT_EQ(std::make_pair(0, 0x1234u), pulse(chid));

    SConnectionInfo info;
    ASSERT_TRUE(nr.attachInterface(row, info));
    EXPECT_EQ(e.serverID, info.serverId);
    EXPECT_EQ(chid, info.chid);
    EXPECT_EQ(0, nr.detachInterface(info.clientId));
    EXPECT_NE(0, nr.detachInterface(info.clientId));
    nr.unregisterComponent(e);
    EXPECT_TRUE(DSI::isNull(e.serverID));
    EXPECT_FALSE(nr.attachInterface(row, info));
}

TEST_F(NameregistryWorld, ExtendedDisconnectAndDetachFireOnBothChannels)
{
    startRegistry();
    // A server in another process, and our notification for its end.
    SPartyID server;
    std::unique_ptr<Process> srv = peer("register", "d.Server", server);
    std::uint32_t second = 0u;
    std::uint32_t const first = nr.setExtendedServerDisconnectNotification(server, chid, sub, 0x51u, &second);
    EXPECT_NE(0u, first);
    EXPECT_NE(0u, second);
    EXPECT_NE(first, second);
    srv->kill(SIGKILL);
    EXPECT_EQ(std::make_pair(1, 0x51u), pulse(chid));
    EXPECT_EQ(std::make_pair(1, 0x51u), pulse(sub));

    // A client in another process of our server.
    tEntry e("d.Ours", CZyComponentAddress(2, 0), 1, 0, "d.Ours");
    ASSERT_TRUE(nr.registerComponent(e, chid));
    SPartyID client;
    std::unique_ptr<Process> cl = peer("attach", "d.Ours", client);
    std::uint32_t const detach = nr.setExtendedClientDetachNotification(client, chid, sub, 0x52u, nullptr);
    EXPECT_NE(0u, detach);
    cl->kill(SIGKILL);
    EXPECT_EQ(std::make_pair(2, 0x52u), pulse(chid));
    EXPECT_EQ(std::make_pair(2, 0x52u), pulse(sub));
}

TEST_F(NameregistryWorld, MatchListAndMatchChange)
{
    startRegistry();
    tEntry a("media.Player", CZyComponentAddress(2, 0), 1, 0, "media.Player");
    tEntry b("media.Tuner", CZyComponentAddress(2, 1), 2, 1, "media.Tuner");
    tEntry c("nav.Map", CZyComponentAddress(2, 2), 1, 0, "nav.Map");
    ASSERT_TRUE(nr.registerComponents({&a, &b, &c}, chid));
    SFNDInterfaceDescription list[16];
    int count = -1;
    ASSERT_TRUE(nr.getMatchInterfaceList("^media\\.", list, 16, count));
    ASSERT_EQ(2, count);
    EXPECT_STREQ("media.Player", list[0].name);
    EXPECT_STREQ("media.Tuner", list[1].name);
    EXPECT_EQ(2u, list[1].majorVersion);
    EXPECT_EQ(1u, list[1].minorVersion);
    EXPECT_FALSE(nr.getMatchInterfaceList("^media\\.", list, 1, count));
    EXPECT_FALSE(nr.getMatchInterfaceList("(", list, 16, count));
    EXPECT_EQ(0, count);
    ASSERT_TRUE(nr.getMatchInterfaceList("^none$", list, 16, count));
    EXPECT_EQ(0, count);

    // Set while a match exists: it fires at once, and on a new match.
    EXPECT_NE(0u, nr.setInterfaceMatchChangeNotification("^nav\\.", chid, 0x77u));
    EXPECT_EQ(std::make_pair(4, 0x77u), pulse(chid));
    tEntry d("nav.Route", CZyComponentAddress(2, 3), 1, 0, "nav.Route");
    ASSERT_TRUE(nr.registerComponent(d, chid));
    EXPECT_EQ(std::make_pair(4, 0x77u), pulse(chid));
}

TEST_F(NameregistryWorld, IPCChannelFailsAsMinusOne)
{
    startRegistry();
    // This registry has no IPC channels configured.
    EXPECT_EQ(-1, nr.getIPCChannel());
}
