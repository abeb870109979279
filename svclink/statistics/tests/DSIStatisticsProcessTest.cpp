// A client reads and resets another process's counts through DSIStatistics.
#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using plat::test::World;

namespace
{
// "flags:length:name" of each record, for failure messages.
std::string summary(std::string const& bytes)
{
    std::string out;
    std::size_t at = 0;
    while (bytes.size() - at >= 32)
    {
        std::uint32_t length = 0;
        std::uint32_t flags = 0;
        std::memcpy(&length, bytes.data() + at + 12, 4);
        std::memcpy(&flags, bytes.data() + at + 20, 4);
        at += 32;
        std::string name;
        if ((flags & 0x200u) != 0 && bytes.size() - at >= 8)
        {
            std::uint32_t n = 0;
            std::memcpy(&n, bytes.data() + at + 4, 4);
            at += 8;
            name = bytes.substr(at, n);
            at += n;
        }
        at += length;
        out += std::to_string(flags) + ":" + std::to_string(length) + ":" + name.c_str() + " ";
    }
    return out;
}
} // namespace

TEST(DSIStatisticsProcess, ClientReadsAndResetsAnotherProcess)
{
    World world;
    world.enter();
    char const* const registry = "/srv/nameregistry";
    auto nr = world.spawn("local", {World::binary("nameregistry"), "-d", "-p", registry});
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i)
    {
        int const fd = plat_open(registry, O_RDONLY);
        up = fd >= 0;
        if (up)
            plat_close(fd);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(up) << "the name registry did not come up";

    // The server also dumps the requests it receives to its console device.
    std::string const mc = world.dir() + "/mc";
    ASSERT_EQ(0, system(("mkdir -p " + mc + "/navi && touch " + mc + "/navi/M").c_str()));
    std::ofstream(world.dir() + "/filters.txt") << "[DSIFILTERS]\np.Ping REQ ip\n";
    auto server = world.spawn(
        "local", {"svclink_statistics_statpeer", "server", "--mcpath=" + mc, "--dsitp=" + world.dir() + "/filters.txt"},
        {"DSI_FORCE_STATISTICS=1"});
    std::string ready;
    ASSERT_TRUE(server->expect("ready ", &ready));
    std::string const pid = ready.substr(6);

    auto client = world.spawn("local", {"svclink_statistics_statpeer", "client", pid});
    std::vector<std::string> lines;
    std::string line;
    while (client->readLine(line, 20000) && line != "done")
    {
        if (line.compare(0, 5, "ready") != 0)
            lines.push_back(line);
    }
    EXPECT_EQ(0, client->wait());
    ASSERT_EQ(5u, lines.size()) << (lines.empty() ? "" : lines.back());
    // Two pings of 4 request bytes and 8 answer bytes; the statistics
    // service's own traffic is not counted.
    EXPECT_EQ("entry p.Ping 2.1 0x0 2 8", lines[0]);
    EXPECT_EQ("entry p.Ping 2.1 0x80000000 2 16", lines[1]);
    ASSERT_EQ(0u, lines[2].find("stats "));
    EXPECT_EQ("reset", lines[3]);
    ASSERT_EQ(0u, lines[4].find("stats "));
    unsigned long long const before = std::stoull(lines[2].substr(6));
    unsigned long long const after = std::stoull(lines[4].substr(6));
    EXPECT_GT(after, before);
    EXPECT_EQ('1', lines[4].back());
    server->writeLine("");

    // Each ping: a first record with the name, header and event information
    // (flags 0x205, 56 bytes) and a last one with its 4 payload bytes (0x105).
    std::ifstream f(mc + "/navi/M", std::ios::binary);
    std::string const records((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string const all = summary(records);
    std::size_t firsts = 0;
    std::size_t lasts = 0;
    for (std::size_t at = all.find("517:56:p.Ping"); at != std::string::npos; at = all.find("517:56:p.Ping", at + 1))
        ++firsts;
    for (std::size_t at = all.find("261:4: "); at != std::string::npos; at = all.find("261:4: ", at + 1))
        ++lasts;
    EXPECT_GE(firsts, 2u) << all;
    EXPECT_EQ(2u, lasts) << all;
}
