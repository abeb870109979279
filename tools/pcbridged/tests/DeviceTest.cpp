// The device-access service: a served device and the real name registry
// opened from the PC side, with unit clients and servers as processes.
#include "BridgeFixture.hpp"

#include <plat/neutrino.h>
#include <sbclient/SBClient.h>
#include <sbclient/SBRecords.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

using namespace pcbtest;
using plat::test::Process;
using plat::test::World;

namespace
{

std::string hex(Bytes const& b)
{
    std::string t;
    char d[3];
    for (std::uint8_t c : b)
    {
        snprintf(d, sizeof d, "%02x", c);
        t += d;
    }
    return t;
}

// A descriptor of the registry (version, name) at p.
void descriptor(Bytes& b, std::size_t at, char const* name)
{
    b[at] = 1; // major 1, minor 0
    std::memcpy(&b[at + 4], name, std::strlen(name));
}

Bytes registerRecord(char const* name, std::uint32_t pid, std::uint32_t chid)
{
    Bytes b(SB_REGISTER_SIZE, 0);
    b[0] = SB_PROTOCOL_MAJOR;
    descriptor(b, 4, name);
    le32(b, 272, chid);
    le32(b, 276, pid);
    return b;
}

Bytes attachRecord(char const* name)
{
    Bytes b(SB_ATTACH_SIZE, 0);
    b[0] = SB_PROTOCOL_MAJOR;
    descriptor(b, 4, name);
    return b;
}

std::string devctl(std::uint32_t dcmd, Bytes const& data)
{
    char c[16];
    snprintf(c, sizeof c, "0x%08X", dcmd);
    return std::string("devctl ") + c + " " + hex(data);
}

// The answer's data word at offset at (in the hex of the line).
std::uint32_t word(std::string const& line, std::size_t at)
{
    std::size_t const d = line.find("data=");
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
    {
        v = (v << 8) | static_cast<std::uint32_t>(std::stoul(line.substr(d + 5 + 2 * (at + i), 2), nullptr, 16));
    }
    return v;
}
} // namespace

TEST_F(PcBridgeDaemon, ServedDeviceCarriesRequestsUnchanged)
{
    auto dev = spawn({World::binary("plat_rmserver"), "/dev/pcbtest"});
    ASSERT_TRUE(dev->expect("ready"));
    start();
    auto p = spawn({pc(), "device", std::to_string(resPort), "/dev/pcbtest"});
    std::string line;
    ASSERT_TRUE(p->expect("open ", &line));
    ASSERT_EQ(line, "open status=0");
    struct Case
    {
        std::string request;
        std::string answer;
    } const cases[] = {
        {"read 100", "read len=12 data=hello local."},
        {"write abc", "write result=3"},
        // Class 5, command 3: the bytes come back reversed, ret_val their count.
        {"devctl 0xC0080503 6162636465666768", "devctl ret=8 nbytes=8 result=0 data=6867666564636261"},
        // A failed devctl: its errno; the return value's place keeps the
        // request's word.
        {"devctl 0xC0000509 01020304",
         "devctl ret=" + std::to_string(static_cast<int>(0xC0000509u)) + " nbytes=4 result=38 data=01020304"},
        // An unknown request: ENOSYS, and the connection stays.
        {"type 0x999", "type ret=38 nbytes=0 result=0 data="},
        {"read 4", "read len=0 data="},
        {"close", "closed"},
    };
    std::string const text = status();
    EXPECT_NE(text.find("\nResource Manager\n   - Peer: 127.0.0.1:"), std::string::npos) << text;
    EXPECT_NE(text.find("\n   - Path: /dev/pcbtest\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Option String"), std::string::npos) << text;
    for (Case const& c : cases)
    {
        ASSERT_TRUE(p->writeLine(c.request));
        ASSERT_TRUE(p->readLine(line)) << c.request;
        EXPECT_EQ(line, c.answer) << c.request;
    }
    EXPECT_EQ(p->wait(), 0);
}

TEST_F(PcBridgeDaemon, AFailedOpenGivesItsErrno)
{
    ASSERT_EQ(mkdir((world->nodeDir("local") + "/root").c_str(), 0700), 0);
    world->writeFile("local", "root/inside.txt", "x");
    start({"-v", "-r", world->nodeDir("local") + "/root"});
    struct Case
    {
        char const* path;
        char const* flags;
        int status;
    } const cases[] = {
        {"/srv/none-such", "0", ENOENT},
        {"/inside.txt", "0", 0},
        // Real files stay beneath the root.
        {"/../root/inside.txt", "0", EXDEV},
        {"/inside.txt", "3", EINVAL},       // no such access mode
        {"/inside.txt", "0x40000", EINVAL}, // a flag without a meaning here
    };
    for (Case const& c : cases)
    {
        auto p = spawn({pc(), "device", std::to_string(resPort), c.path, "--flags", c.flags});
        std::string line;
        ASSERT_TRUE(p->expect("open ", &line));
        EXPECT_EQ(line, "open status=" + std::to_string(c.status)) << c.path << " " << c.flags;
        if (c.status != 0)
        {
            ASSERT_TRUE(p->readLine(line));
            EXPECT_EQ(line, "closed");
        }
        else
        {
            ASSERT_TRUE(p->writeLine("read 10"));
            ASSERT_TRUE(p->expect("read ", &line));
            EXPECT_EQ(line, "read len=1 data=x");
        }
    }
}

TEST_F(PcBridgeDaemon, RegistryRecordsNameTheProxyChannels)
{
    auto registry = spawn({World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"});
    ASSERT_TRUE(waitForPath("/srv/nameregistry"));
    start({"-vvvvv"});
    // A PC server (pid 900, chid 7) behind a proxy channel.
    auto server = spawn({pc(), "serve", std::to_string(chanPort), "--pid", "900", "--chid", "7", "--node", "4660"});
    std::string line;
    ASSERT_TRUE(server->expect("proxy ", &line));
    int ppid = 0, pchid = 0, st = 0;
    ASSERT_EQ(sscanf(line.c_str(), "proxy pid=%d chid=%d status=%d", &ppid, &pchid, &st), 3);
    // A unit server of this process.
    int const ownChid = plat_channel_create(0);
    ASSERT_GE(ownChid, 0);
    int const h = SBOpen("/srv/nameregistry");
    ASSERT_GE(h, 0);
    SPartyID party;
    ASSERT_EQ(SBRegisterInterface(h, "unit.Thing", 1, 0, ownChid, &party), 0);

    auto dev = spawn({pc(), "device", std::to_string(resPort), "/srv/nameregistry#nameregistry", "--node", "42"});
    ASSERT_TRUE(dev->expect("open ", &line));
    ASSERT_EQ(line, "open status=0");
    std::string const text = status();
    EXPECT_NE(text.find("\n   - Path: /srv/nameregistry\n   - Option String: nameregistry\n"), std::string::npos)
        << text;
    // The PC registers its server by its own ids.
    ASSERT_TRUE(dev->writeLine(devctl(SB_DCMD_REGISTER_INTERFACE, registerRecord("pc.Echo", 900, 7))));
    ASSERT_TRUE(dev->expect("devctl ", &line));
    EXPECT_EQ(line.substr(0, 35), "devctl ret=0 nbytes=280 result=0 da") << line;

    // A unit client finds the proxy channel and reaches the PC server.
    auto client = spawn({World::binary("pcbridge_client"), "--registry", "pc.Echo"});
    ASSERT_TRUE(client->expect("found ", &line));
    EXPECT_EQ(line, "found nd=0 pid=" + std::to_string(ppid) + " chid=" + std::to_string(pchid));
    ASSERT_TRUE(client->expect("attached"));
    ASSERT_TRUE(client->writeLine("send hello 8"));
    ASSERT_TRUE(server->expect("message ", &line));
    ASSERT_TRUE(client->expect("status ", &line));
    EXPECT_EQ(line, "status 0 errno 0 reply hello###");

    // Attach answers: a unit server's node is named by the bridge's node
    // word; the PC's own server comes back with its PC ids.
    struct Attach
    {
        char const* name;
        std::uint32_t nd;
        std::uint32_t pid;
        std::uint32_t chid;
    } const attaches[] = {
        {"unit.Thing", 42, static_cast<std::uint32_t>(getpid()), static_cast<std::uint32_t>(ownChid)},
        {"pc.Echo", 4660, 900, 7},
    };
    for (Attach const& a : attaches)
    {
        ASSERT_TRUE(dev->writeLine(devctl(SB_DCMD_ATTACH_INTERFACE, attachRecord(a.name))));
        ASSERT_TRUE(dev->expect("devctl ", &line));
        ASSERT_EQ(line.substr(0, 35), "devctl ret=0 nbytes=264 result=0 da") << line;
        EXPECT_EQ(word(line, 4), a.nd) << a.name;
        EXPECT_EQ(word(line, 8), a.pid) << a.name;
        EXPECT_EQ(word(line, 12), a.chid) << a.name;
    }

    // A count of 50 with the data of two entries: two are walked.
    Bytes ex(2 * 280, 0);
    le32(ex, 4, 50);
    le32(ex, 20, 7);
    le32(ex, 24, 900);
    le32(ex, 280 + 20, 1);
    le32(ex, 280 + 24, 1);
    ASSERT_TRUE(dev->writeLine(devctl(0xC0080505u, ex)));
    ASSERT_TRUE(dev->expect("devctl ", &line));
    // Passed unchanged and not logged.
    ASSERT_TRUE(dev->writeLine(devctl(0x0000051Fu, Bytes{1, 2, 3, 4})));
    ASSERT_TRUE(dev->expect("devctl ", &line));
    EXPECT_EQ(line.substr(line.find("data=")), "data=01020304");
    int set = 0, notSet = 0;
    for (auto const& r : world->slog("local"))
    {
        set += r.text == "ResMgrThread -> DCMD_FND_NOTIFY_SERVER_AVAILABLE_EX set";
        notSet += r.text == "ResMgrThread -> DCMD_FND_NOTIFY_SERVER_AVAILABLE_EX not set";
        EXPECT_EQ(r.text.find("0x0000051F"), std::string::npos) << r.text;
    }
    EXPECT_EQ(set, 1);
    EXPECT_EQ(notSet, 1);
    EXPECT_TRUE(daemon->running());
    SBClose(h);
    plat_channel_destroy(ownChid);
}
