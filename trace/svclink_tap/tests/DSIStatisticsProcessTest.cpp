// A client reads and resets another process's counts through DSIStatistics.
#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using plat::test::World;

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

    auto server = world.spawn("local", {"svclink_tap_statpeer", "server"}, {"DSI_FORCE_STATISTICS=1"});
    std::string ready;
    ASSERT_TRUE(server->expect("ready ", &ready));
    std::string const pid = ready.substr(6);

    auto client = world.spawn("local", {"svclink_tap_statpeer", "client", pid});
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
}
