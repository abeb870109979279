// The interface and address checks with and without the link-status
// library, through someip-linkcheck: the library is bound once a process.
#include "LibraryLog.hpp"

#include <plat/test/World.hpp>
#include <someip/test/NetLab.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

class LinkStatus : public ::testing::Test
{
protected:
    void SetUp() override { world.enableSlog("local"); }

    // The output lines of one run; lib is the stand-in's folder or empty.
    // Given a lab, the run is in its host 1.
    std::vector<std::string> run(const std::string& lib, const std::string& answers,
                                 const std::vector<std::string>& addresses, const SomeIP::test::NetLab* lab = nullptr)
    {
        std::vector<std::string> argv = {plat::test::World::binary("someip-linkcheck"), "--"};
        argv.insert(argv.end(), addresses.begin(), addresses.end());
        if (lab)
            argv = lab->wrap(1, argv);
        const char* libDir = std::getenv("ZY_LIB_DIR");
        std::vector<std::string> env = {"LINKSTATE_TEST_ANSWERS=" + answers,
                                        "LD_LIBRARY_PATH=" + (lib.empty()
                                                                  ? std::string("/nonexistent")
                                                                  : std::string(libDir ? libDir : ".") + "/" + lib)};
        auto p = world.spawn("local", argv, env);
        std::vector<std::string> out;
        std::string line;
        while (out.size() < addresses.size() && p->readLine(line))
            out.push_back(line);
        EXPECT_EQ(p->wait(), 0);
        return out;
    }

    plat::test::World world;
    someip_test::CLibraryLog log{world};
};

TEST_F(LinkStatus, AnswersOfTheLinkStatusFunction)
{
    // Echoes go to the lab only; its raw socket needs root as well.
    SomeIP::test::NetLab lab(1);
    if (!lab.error().empty())
        GTEST_SKIP() << lab.error();
    // 10.209.0.77 and .78 are lab addresses no host holds: no echo answers,
    // so only 2 makes one up. 127.0.0.5 is not configured (lo holds
    // 127.0.0.1) but answers an echo: the fallback of 0. 10.209.0.1, with no
    // answer given (-1), is found up on eth0.
    const auto out = run("linkstate", "10.209.0.77=2,127.0.0.5=0,127.0.0.1=7,10.209.0.78=1",
                         {"10.209.0.77", "127.0.0.5", "127.0.0.1", "10.209.0.78", "10.209.0.1"}, &lab);
    EXPECT_EQ(out, (std::vector<std::string>{"10.209.0.77 up=1 exists=1 again=1", "127.0.0.5 up=1 exists=1 again=1",
                                             "127.0.0.1 up=0 exists=0 again=0", "10.209.0.78 up=0 exists=0 again=0",
                                             "10.209.0.1 up=1 exists=1 again=1"}));
    EXPECT_TRUE(log.newLines({"Error"}).empty());
}

TEST_F(LinkStatus, WithoutTheLibraryTheFallbacksAnswer)
{
    const bool root = geteuid() == 0;
    // Loopback addresses only: an echo never leaves the machine.
    const auto out = run("", "", {"127.0.0.1", "127.0.0.5"});
    EXPECT_EQ(out, (std::vector<std::string>{std::string("127.0.0.1 up=1 exists=") + (root ? "1" : "0") + " again=1",
                                             std::string("127.0.0.5 up=0 exists=") + (root ? "1" : "0") + " again=0"}));
    EXPECT_EQ(log.newLines({"Error Loading Libray"}).size(), 1u);
}

TEST_F(LinkStatus, ALibraryWithoutTheFunction)
{
    const auto out = run("linkstate-nosym", "127.0.0.1=7", {"127.0.0.1"});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].substr(0, 14), "127.0.0.1 up=1"); // the answer 7 is never asked
    const auto lines = log.newLines({"Error"});
    EXPECT_EQ(lines, std::vector<std::string>{"Error dlsym.."});
}

} // namespace
