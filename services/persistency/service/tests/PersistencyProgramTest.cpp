// The Persistency program in a fresh world with the name registry.
#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;

int const kBound = 30000;

class PersistencyProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.enableSlog("local");
        mWorld.enter();
        mRegistry = fwtest::startNameregistry(mWorld, kBound);
        ASSERT_TRUE(mRegistry != nullptr);
    }

    bool logged(Process const& p, std::string const& needle)
    {
        return fwtest::waitUntil(
            [&]
            {
                for (plat::test::SlogRecord const& r : mWorld.slog("local"))
                    if (r.pid == p.pid() && r.text.find(needle) != std::string::npos)
                        return true;
                return false;
            },
            kBound);
    }

    World mWorld;
    std::unique_ptr<Process> mRegistry;
};

TEST_F(PersistencyProgram, BootsWithItsOptionsAndEndsOnTerminate)
{
    std::unique_ptr<Process> p = mWorld.spawn("local", {World::binary("Persistency"), "--prof=0x3", "--prof3"});
    ASSERT_TRUE(logged(*p, "PersSrvDBG: the command line set default profile to 3"));
    ASSERT_TRUE(logged(*p, "PersSrvDBG: CPersService boot, 8 profiles, 41 slots"));
    ASSERT_TRUE(p->kill(SIGTERM));
    int const status = p->wait(kBound);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}
} // namespace
