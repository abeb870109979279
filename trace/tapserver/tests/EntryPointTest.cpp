// The library's entry points as a host sees them (the library loaded with
// dlopen by a scripted host process).
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(TraceServerLibrary, EntryPointsSeenByTheHost)
{
    plat::test::World world;
    // The library lies in lib/ beside the programs' bin/.
    const std::string bin = plat::test::World::binary("tapserver_host");
    const std::string lib = bin.substr(0, bin.rfind('/')) + "/../lib/libtapserver.so";
    auto host = world.spawn("local", {bin, lib}, {"LIBTAPSERVER_CONFIG=verbosity=0"});
    const char* const want[] = {
        "hidden yes",
        "init3 -1",
        "getsym 0 8",
        "getsym 1 8",
        "cmdcb 84 libtapserver/libtapserver_receiver",
        "init4 0",
        "cmd-null -1",
        "getsym 0 8",
        "getsym 1 8",
        "cmdcb 84 libtapserver/libtapserver_receiver",
        "setcb 0",
        "unknown 0",
        // The hello reply as one frame.
        "data 80 00 0c 00 00 08 00 01 00 01 00 00 00 00 00 cc c1",
    };
    std::string line;
    for (const char* w : want)
    {
        ASSERT_TRUE(host->readLine(line)) << "waiting for " << w;
        EXPECT_EQ(w, line);
    }
    // The stop command returns at once; the server thread says it stopped on
    // its own time, so these two lines come in either order.
    std::multiset<std::string> tail;
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(host->readLine(line)) << "waiting for the stop lines";
        tail.insert(line);
    }
    EXPECT_EQ((std::multiset<std::string>{"stop 0", "notice libtapserver stopped"}), tail);
    ASSERT_TRUE(host->readLine(line)) << "waiting for the status";
    EXPECT_EQ("status 1 usr1 1", line);
    ASSERT_TRUE(host->readLine(line)) << "waiting for the direct stop";
    EXPECT_EQ("stop-direct 1", line);
    EXPECT_EQ(0, host->wait(5000));
}
