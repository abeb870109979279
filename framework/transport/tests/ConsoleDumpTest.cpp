// The transport's own dumps: the connect request a client sends (header and
// connect information) and the disconnect request of a teardown, read back
// from its multicore console device; and its notification books, listed in
// the system log when every transport trace is on.
#include "TransportTestSupport.hpp"

#include <svclink_tap/MulticoreConsole.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace transport_test;
using plat::test::Process;
using plat::test::World;

namespace consoledump
{
int const kDumpWait = 20000;

// One console record of the device file as the reader on the other core
// sees it.
struct SRecord
{
    std::uint32_t flags;
    std::string name;
    std::uint16_t major;
    std::uint16_t minor;
    std::uint32_t pid;
    tBytes payload;
};

std::vector<SRecord> readRecords(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string const all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<SRecord> records;
    std::size_t at = 0;
    while (at + sizeof(CMulticoreConsole::SRecordHeader) <= all.size())
    {
        CMulticoreConsole::SRecordHeader header;
        std::memcpy(&header, all.data() + at, sizeof header);
        if (std::memcmp(header.magic, "DSI", 3) != 0)
            break;
        at += sizeof header;
        SRecord r = {header.flags, "", 0, 0, header.pid, {}};
        if ((header.flags & CMulticoreConsole::RECORD_FIRST) != 0)
        {
            CMulticoreConsole::SNameBlock block;
            if (at + sizeof block > all.size())
                break;
            std::memcpy(&block, all.data() + at, sizeof block);
            at += sizeof block;
            if (at + block.nameLength > all.size())
                break;
            r.name = std::string(all.data() + at, block.nameLength > 0 ? block.nameLength - 1 : 0);
            r.major = block.first;
            r.minor = block.second;
            at += block.nameLength;
        }
        if (at + header.length > all.size())
            break;
        r.payload.assign(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + header.length));
        at += header.length;
        records.push_back(r);
    }
    return records;
}

void putU32(tBytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The dumped records of command cmd in one direction.
std::vector<SRecord> dumped(std::string const& path, std::uint32_t direction, std::uint32_t cmd)
{
    std::vector<SRecord> out;
    for (SRecord const& r : readRecords(path))
        if ((r.flags & direction) != 0 && r.payload.size() >= DSI::HEADER_SIZE && u32At(r.payload, 24) == cmd)
            out.push_back(r);
    return out;
}

template <class F> bool dumpEventually(F cond)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(kDumpWait));
    while (!cond())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
// The texts pid logged, in order.
std::vector<std::string> slogOf(World const& world, int pid)
{
    std::vector<std::string> texts;
    for (plat::test::SlogRecord const& r : world.slog("local"))
        if (r.pid == pid)
            texts.push_back(r.text);
    return texts;
}

bool logged(World const& world, int pid, std::string const& text)
{
    for (std::string const& t : slogOf(world, pid))
        if (t.find(text) != std::string::npos)
            return true;
    return false;
}
} // namespace consoledump

// The client's connect and teardown dumped under a filter of the given
// directions; the records are read once the client has ended.
struct SDumpRun
{
    std::vector<consoledump::SRecord> connects;        // outgoing connect requests
    std::vector<consoledump::SRecord> disconnects;     // the teardown's, as input
    std::vector<consoledump::SRecord> sentDisconnects; // the same from its sending stream
    std::vector<consoledump::SRecord> wrongWay;        // a connect request as input
    tBytes expectedConnect;
    tBytes expectedDisconnect;
    std::uint32_t pid = 0;
};

void runDumpedClient(std::string const& directions, SDumpRun& run)
{
    using consoledump::dumped;
    using consoledump::kDumpWait;
    using consoledump::putU32;
    World world;
    world.enter();
    std::unique_ptr<Process> registry = startNameregistry(world);
    ASSERT_NE(nullptr, registry);
    // The client's console device and its filter for Srv.Echo.
    std::string const root = world.dir() + "/mc";
    ASSERT_EQ(0, ::mkdir(root.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((root + "/navi").c_str(), 0755));
    std::string const device = root + "/navi/M";
    std::ofstream(device).flush();
    std::string const filters = world.dir() + "/filters.txt";
    std::ofstream(filters) << "[DSIFILTERS]\nSrv.Echo * " << directions << "\n";

    std::unique_ptr<Process> server = world.spawn("local", {World::binary("fwt_server")});
    ASSERT_TRUE(server->expect("ready", nullptr, kDumpWait));
    std::unique_ptr<Process> client =
        world.spawn("local", {World::binary("fwt_client"), "--dsitp=" + filters}, {"MULTICORE_PATH=" + root});
    ASSERT_TRUE(client->expect("ready", nullptr, kDumpWait));
    ASSERT_TRUE(client->writeLine("new"));
    ASSERT_TRUE(client->expect("0 connected", nullptr, kDumpWait));
    ASSERT_TRUE(client->writeLine("ids"));
    std::string line;
    ASSERT_TRUE(client->expect("ids server ", &line, kDumpWait));
    std::istringstream ids(line);
    std::string word;
    std::uint32_t serverLow = 0, serverHigh = 0, clientLow = 0, clientHigh = 0, master = 0, sub = 0;
    ids >> word >> word >> serverLow >> serverHigh >> word >> clientLow >> clientHigh >> word >> master >> sub;
    ASSERT_FALSE(ids.fail()) << line;

    // kind 0x200, version 4.0, the parties, command, flags, length, reserved
    auto header = [&](std::uint32_t cmd, std::uint32_t length)
    {
        tBytes b = {0x00, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
        for (std::uint32_t v : {serverLow, serverHigh, clientLow, clientHigh, cmd, 0u, length, 0u})
            putU32(b, v);
        return b;
    };
    run.expectedConnect = header(9u, 16u);
    // own master and sub channel, own pid, this node as the server's sees it
    for (std::uint32_t v : {master, sub, static_cast<std::uint32_t>(client->pid()), 0u})
        putU32(run.expectedConnect, v);
    run.expectedDisconnect = header(10u, 0u);
    run.pid = static_cast<std::uint32_t>(client->pid());

    ASSERT_TRUE(client->writeLine("del 0"));
    ASSERT_TRUE(client->expect("deleted 0", nullptr, kDumpWait));
    // "deleted" says the disconnect was queued to the sender thread; an end
    // before the sender took it discards it unsent. Quit once it is dumped.
    bool const out = directions.find('o') != std::string::npos;
    bool const in = directions.find('i') != std::string::npos;
    EXPECT_TRUE(consoledump::dumpEventually(
        [&]
        {
            return (!out || !dumped(device, CMulticoreConsole::MODE_OUTPUT, 10u).empty()) &&
                   (!in || !dumped(device, CMulticoreConsole::MODE_INPUT, 10u).empty());
        }));
    ASSERT_TRUE(client->writeLine("quit"));
    EXPECT_TRUE(client->expect("exit 0", nullptr, kDumpWait));
    run.connects = dumped(device, CMulticoreConsole::MODE_OUTPUT, 9u);
    run.disconnects = dumped(device, CMulticoreConsole::MODE_INPUT, 10u);
    run.wrongWay = dumped(device, CMulticoreConsole::MODE_INPUT, 9u);
    run.sentDisconnects = dumped(device, CMulticoreConsole::MODE_OUTPUT, 10u);
}

TEST(TransportConsoleDump, TheConnectRequestAndTheDisconnectOfAClientByDirection)
{
    struct Case
    {
        char const* directions;
        bool connect;    // the connect request and the sent disconnect are dumped (output)
        bool disconnect; // the teardown dumps its disconnect as input
    } const cases[] = {{"io", true, true}, {"o", true, false}, {"i", false, true}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.directions);
        SDumpRun run;
        runDumpedClient(c.directions, run);
        if (::testing::Test::HasFatalFailure())
            return;
        EXPECT_TRUE(run.wrongWay.empty());
        EXPECT_EQ(c.connect ? 1u : 0u, run.sentDisconnects.size());
        ASSERT_EQ(c.connect ? 1u : 0u, run.connects.size());
        if (c.connect)
        {
            EXPECT_EQ(run.expectedConnect, run.connects[0].payload);
            EXPECT_EQ("Srv.Echo", run.connects[0].name);
            EXPECT_EQ(1u, run.connects[0].major);
            EXPECT_EQ(0u, run.connects[0].minor);
            EXPECT_EQ(run.pid, run.connects[0].pid);
            EXPECT_NE(0u, run.connects[0].flags & CMulticoreConsole::RECORD_LAST);
        }
        ASSERT_EQ(c.disconnect ? 1u : 0u, run.disconnects.size());
        if (c.disconnect)
        {
            EXPECT_EQ(run.expectedDisconnect, run.disconnects[0].payload);
            EXPECT_EQ("Srv.Echo", run.disconnects[0].name);
            EXPECT_EQ(0u, run.disconnects[0].flags & CMulticoreConsole::MODE_OUTPUT);
        }
    }
}

TEST(TransportConsoleDump, TheNotificationBooksAreListedAfterEveryChange)
{
    using consoledump::logged;
    World world;
    world.enableSlog("local");
    world.enter();
    std::unique_ptr<Process> registry = startNameregistry(world);
    ASSERT_NE(nullptr, registry);
    std::unique_ptr<Process> client = world.spawn("local", {World::binary("fwt_client")}, {"FWT_TRACE=1"});
    ASSERT_TRUE(client->expect("ready", nullptr, consoledump::kDumpWait));
    int const pid = client->pid();

    // No server yet: the import waits for it under component id 1.
    ASSERT_TRUE(client->writeLine("new"));
    ASSERT_TRUE(client->expect("client 0", nullptr, consoledump::kDumpWait));
    ASSERT_TRUE(consoledump::dumpEventually(
        [&] { return logged(world, pid, "DSI BASE: 1 server available notifications active"); }));
    // the book's lines follow its count line
    EXPECT_TRUE(consoledump::dumpEventually([&] { return logged(world, pid, "DSI BASE: 0) 1 -> 0x"); }));

    // The server comes: the wait is forgotten, its disconnect is watched.
    std::unique_ptr<Process> server = world.spawn("local", {World::binary("fwt_server")});
    ASSERT_TRUE(server->expect("ready", nullptr, consoledump::kDumpWait));
    ASSERT_TRUE(client->expect("0 connected", nullptr, consoledump::kDumpWait));
    // The connect's detail trace names the role and version it connected.
    EXPECT_TRUE(
        consoledump::dumpEventually([&] { return logged(world, pid, "DSI BASE: handleConnectRequest Srv.Echo 1.0"); }));
    ASSERT_TRUE(consoledump::dumpEventually(
        [&] { return logged(world, pid, "DSI BASE: 1 server disconnect notifications active"); }));
    EXPECT_TRUE(logged(world, pid, "DSI BASE: 0 server available notifications active"));
    EXPECT_TRUE(consoledump::dumpEventually(
        [&]
        {
            bool entry = false;
            for (std::string const& t : consoledump::slogOf(world, pid))
                entry = entry || (t.find("DSI BASE: 0) 0x") != std::string::npos &&
                                  t.find(" -> 0x") != std::string::npos && t.find(", 0x") != std::string::npos);
            return entry;
        }));

    ASSERT_TRUE(client->writeLine("quit"));
    EXPECT_TRUE(client->expect("exit 0", nullptr, consoledump::kDumpWait));
}

TEST(TransportConsoleDump, WithLevelOneTheTeardownAlsoWritesItsDisconnectToTheDumpFile)
{
    using consoledump::kDumpWait;
    World world;
    world.enter();
    std::unique_ptr<Process> registry = startNameregistry(world);
    ASSERT_NE(nullptr, registry);
    std::unique_ptr<Process> server = world.spawn("local", {World::binary("fwt_server")});
    ASSERT_TRUE(server->expect("ready", nullptr, kDumpWait));
    // The dump files go to the client's working directory: the world's.
    char old[4096];
    ASSERT_NE(nullptr, ::getcwd(old, sizeof old));
    ASSERT_EQ(0, ::chdir(world.dir().c_str()));
    std::unique_ptr<Process> client = world.spawn("local", {World::binary("fwt_client"), "--dsitrace=1"});
    ASSERT_EQ(0, ::chdir(old));
    ASSERT_TRUE(client->expect("ready", nullptr, kDumpWait));
    ASSERT_TRUE(client->writeLine("new"));
    ASSERT_TRUE(client->expect("0 connected", nullptr, kDumpWait));
    ASSERT_TRUE(client->writeLine("ids"));
    std::string line;
    ASSERT_TRUE(client->expect("ids server ", &line, kDumpWait));
    std::istringstream ids(line);
    std::string word;
    std::uint32_t serverLow = 0, serverHigh = 0, clientLow = 0, clientHigh = 0;
    ids >> word >> word >> serverLow >> serverHigh >> word >> clientLow >> clientHigh;
    ASSERT_FALSE(ids.fail()) << line;
    ASSERT_TRUE(client->writeLine("del 0"));
    ASSERT_TRUE(client->expect("deleted 0", nullptr, kDumpWait));
    auto streamFiles = [&world]
    {
        std::vector<std::string> files;
        if (DIR* const dir = ::opendir(world.dir().c_str()))
        {
            for (dirent* e = ::readdir(dir); e != nullptr; e = ::readdir(dir))
                if (std::string(e->d_name).rfind("DSIStream", 0) == 0)
                    files.push_back(e->d_name);
            ::closedir(dir);
        }
        return files;
    };
    // "deleted" says the disconnect was queued to the sender thread; an end
    // before the sender took it discards it unsent. Quit once it is written
    // (a header of 40 bytes).
    EXPECT_TRUE(consoledump::dumpEventually(
        [&]
        {
            std::vector<std::string> const files = streamFiles();
            struct stat st;
            return files.size() == 1 && ::stat((world.dir() + "/" + files[0]).c_str(), &st) == 0 && st.st_size >= 40;
        }));
    ASSERT_TRUE(client->writeLine("quit"));
    EXPECT_TRUE(client->expect("exit 0", nullptr, kDumpWait));

    // Level 1 alone dumps nothing of the requests: the file holds the
    // disconnect, a bare header whose segment length is 0.
    std::vector<std::string> const files = streamFiles();
    ASSERT_EQ(1u, files.size());
    std::ifstream in(world.dir() + "/" + files[0], std::ios::binary);
    tBytes const got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tBytes expected = {0x00, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
    for (std::uint32_t v : {serverLow, serverHigh, clientLow, clientHigh, 10u, 0u, 0u, 0u})
        consoledump::putU32(expected, v);
    EXPECT_EQ(expected, got);
}
