// The SB functions against the real name registry.
#include <sbclient/SBClient.h>

#include <plat/fd.h>
#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
using plat::test::Process;
using plat::test::World;

char const* const kPath = "/srv/nameregistry";

class SBClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        registry = world.spawn("local", {World::binary("nameregistry"), "-d", "-p", kPath});
        // the registry's start-up takes its time on a loaded machine
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (handle < 0 && std::chrono::steady_clock::now() < end)
        {
            handle = SBOpen(kPath);
            if (handle < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_GE(handle, 0);
        chid = plat_channel_create(0);
        ASSERT_GE(chid, 0);
    }
    void TearDown() override
    {
        if (chid >= 0)
            plat_channel_destroy(chid);
        if (handle >= 0)
            SBClose(handle);
    }

    // The next pulse on our channel: code and value, or code -1.
    std::pair<int, std::uint32_t> pulse(int timeoutMs = 3000)
    {
        std::uint64_t ns = static_cast<std::uint64_t>(timeoutMs) * 1000000u;
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
        struct plat_pulse p;
        if (plat_msg_receive_pulse(chid, &p, sizeof p, nullptr) != 0)
            return {-1, 0u};
        return {p.code, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p.value.sival_ptr))};
    }

    World world;
    std::unique_ptr<Process> registry;
    int handle = -1;
    int chid = -1;
};
} // namespace

TEST_F(SBClientTest, RegisterAttachDetachUnregister)
{
    SPartyID server;
    ASSERT_EQ(0, SBRegisterInterface(handle, "main.Svc", 2, 1, chid, &server));
    EXPECT_NE(0u, server.high | server.low);
    // The same name again is refused by the registry.
    SPartyID again;
    EXPECT_EQ(-1, SBRegisterInterface(handle, "main.Svc", 2, 1, chid, &again));
    EXPECT_EQ(EINVAL, errno);

    SConnectionInfo info;
    ASSERT_EQ(0, SBAttachInterface(handle, "main.Svc", 2, 0, &info));
    EXPECT_EQ(2u, info.majorVersion);
    EXPECT_EQ(getpid(), info.pid);
    EXPECT_EQ(chid, info.chid);
    EXPECT_EQ(0u, info.nd);
    EXPECT_EQ(server.low, info.serverId.low);
    EXPECT_EQ(server.high, info.serverId.high);
    EXPECT_NE(0u, info.clientId.low | info.clientId.high);

    std::uint32_t id = 0;
    ASSERT_EQ(0, SBSetClientDetachNotification(handle, &info.clientId, chid, 102, 0xABCDu, &id));
    EXPECT_NE(0u, id);
    ASSERT_EQ(0, SBDetachInterface(handle, &info.clientId));
    EXPECT_EQ(std::make_pair(102, 0xABCDu), pulse());
    // A second detach of the same client is refused.
    EXPECT_EQ(5, SBDetachInterface(handle, &info.clientId));

    ASSERT_EQ(0, SBSetServerDisconnectNotification(handle, &server, chid, 101, 7u, &id));
    ASSERT_EQ(0, SBUnregisterInterface(handle, &server));
    EXPECT_EQ(std::make_pair(101, 7u), pulse());
    EXPECT_EQ(2, SBAttachInterface(handle, "main.Svc", 2, 0, &info)); // FNDUnknownInterface
}

TEST_F(SBClientTest, AvailabilityNotificationFiresOnceTheServerRegisters)
{
    std::uint32_t id = 0;
    ASSERT_EQ(0, SBSetServerAvailableNotification(handle, "main.Later", 1, 0, chid, 100, 77u, &id));
    EXPECT_NE(0u, id);
    EXPECT_EQ(-1, pulse(200).first);
    SPartyID server;
    ASSERT_EQ(0, SBRegisterInterface(handle, "main.Later", 1, 0, chid, &server));
    EXPECT_EQ(std::make_pair(100, 77u), pulse());

    // A cleared notification stays silent.
    ASSERT_EQ(0, SBSetServerDisconnectNotification(handle, &server, chid, 101, 8u, &id));
    ASSERT_EQ(0, SBClearNotification(handle, id));
    ASSERT_EQ(0, SBUnregisterInterface(handle, &server));
    EXPECT_EQ(-1, pulse(300).first);
}

TEST_F(SBClientTest, RegisterManyAndTheTransportForms)
{
    SFNDInterfaceDescription d[3];
    std::memset(d, 0, sizeof d);
    char const* names[3] = {"a.One", "a.Two", "a.One"};
    for (int i = 0; i < 3; ++i)
    {
        d[i].majorVersion = 1;
        std::strcpy(d[i].name, names[i]);
    }
    SPartyID parties[3];
    ASSERT_EQ(0, SBRegisterInterfaceEx(handle, d, 3, chid, parties));
    EXPECT_NE(0xFFFFFFFFu, parties[0].low);
    EXPECT_NE(0xFFFFFFFFu, parties[1].low);
    EXPECT_EQ(0xFFFFFFFFu, parties[2].low); // a name that exists fails alone
    EXPECT_EQ(0xFFFFFFFFu, parties[2].high);

    SPartyID tcp;
    ASSERT_EQ(0, SBRegisterInterfaceTCP(handle, "a.Net", 1, 0, 0x7F000001u, 4711u, &tcp));
    STCPConnectionInfo t;
    ASSERT_EQ(0, SBAttachInterfaceTCP(handle, "a.Net", 1, 0, &t));
    EXPECT_EQ(4711u, t.port);
    EXPECT_EQ(tcp.low, t.serverId.low);

    SPartyID many[2];
    ASSERT_EQ(0, SBRegisterInterfaceExTCP(handle, d, 2, 0x7F000001u, 4712u, many));
    ASSERT_EQ(0, SBAttachInterfaceTCP(handle, "a.Two", 1, 0, &t));
    EXPECT_EQ(4712u, t.port);
    EXPECT_EQ(many[1].low, t.serverId.low);

    SPartyID ipc;
    ASSERT_EQ(0, SBRegisterInterfaceIPC(handle, "a.Chip", 1, 0, 9, &ipc));
    SIPCConnectionInfo i;
    ASSERT_EQ(0, SBAttachInterfaceIPC(handle, "a.Chip", 1, 0, &i));
    EXPECT_EQ(9u, i.ipcChannel);
    EXPECT_EQ(ipc.low, i.serverId.low);
}

TEST_F(SBClientTest, ArgumentsThatCannotBeSent)
{
    std::string const tooLong(256, 'n');
    SPartyID p;
    SConnectionInfo info;
    std::uint32_t id;
    struct Case
    {
        char const* what;
        std::function<int()> call;
        int err;
    };
    Case const cases[] = {
        {"256-byte name", [&] { return SBRegisterInterface(handle, tooLong.c_str(), 1, 0, chid, &p); }, ENAMETOOLONG},
        {"name and _tcp too long",
         [&] { return SBRegisterInterfaceTCP(handle, tooLong.substr(0, 252).c_str(), 1, 0, 1u, 1u, &p); },
         ENAMETOOLONG},
        {"attach with a 256-byte name", [&] { return SBAttachInterface(handle, tooLong.c_str(), 1, 0, &info); },
         ENAMETOOLONG},
        {"notify with a 256-byte name",
         [&] { return SBSetServerAvailableNotification(handle, tooLong.c_str(), 1, 0, chid, 100, 1u, &id); },
         ENAMETOOLONG},
        {"negative count", [&] { return SBRegisterInterfaceEx(handle, nullptr, -1, chid, &p); }, EINVAL},
        {"closed handle", [&] { return SBRegisterInterface(-1, "a.b", 1, 0, chid, &p); }, EBADF},
        {"no output", [&] { return SBAttachInterface(handle, "a.b", 1, 0, nullptr); }, EINVAL},
        {"unknown group", [&] { return SBRegisterGroupInterface(handle, "a.G", 1, 0, chid, "no-such-group-here", &p); },
         EINVAL},
    };
    for (Case const& c : cases)
    {
        errno = 0;
        EXPECT_EQ(-1, c.call()) << c.what;
        EXPECT_EQ(c.err, errno) << c.what;
    }
    std::uint16_t channel = 0;
    // Without configured IPC channels the registry has none to give.
    EXPECT_LT(SBGetIPCChannel(handle, &channel), 0);
    std::uint16_t major = 0, minor = 9;
    EXPECT_EQ(0, SBGetDSIVersion(&major, &minor));
    EXPECT_EQ(4u, major);
    EXPECT_EQ(0u, minor);
}
