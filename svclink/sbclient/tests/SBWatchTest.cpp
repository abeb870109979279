// Registry watches against the real name registry, killed and started again.
#include <sbclient/SBClient.h>

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace
{
using plat::test::Process;
using plat::test::World;

char const* const kWatchedPath = "/srv/nameregistry";

class SBWatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        chid = plat_channel_create(PLAT_NTO_CHF_PRIVATE);
        ASSERT_GE(chid, 0);
    }
    void TearDown() override { plat_channel_destroy(chid); }

    // Starts the registry; a handle on it once it answers.
    int start()
    {
        registry = world.spawn("local", {World::binary("nameregistry"), "-d", "-p", kWatchedPath});
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end)
        {
            int const h = SBOpen(kWatchedPath);
            if (h >= 0)
                return h;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << "the name registry did not come up";
        return -1;
    }

    void kill()
    {
        ASSERT_TRUE(registry->kill(SIGKILL));
        registry->wait();
    }

    // Whether the watch's pulse came within ms.
    bool pulsed(int ms)
    {
        std::uint64_t ns = static_cast<std::uint64_t>(ms) * 1000000u;
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
        plat_pulse p;
        if (plat_msg_receive_pulse(chid, &p, sizeof p, nullptr) != 0)
            return false;
        EXPECT_EQ(42, p.code);
        EXPECT_EQ(4711, static_cast<int>(reinterpret_cast<intptr_t>(p.value.sival_ptr)));
        return true;
    }

    World world;
    std::unique_ptr<Process> registry;
    int chid = -1;
};
} // namespace

// The watch stays quiet while the registry runs, tells once per restart, and
// only after the new registry opens; a handle on the old one is dead.
TEST_F(SBWatchTest, TellsOncePerRestartAfterTheRegistryIsBack)
{
    int const old = start();
    ASSERT_GE(old, 0);
    int const id = SBWatchRegistry(kWatchedPath, chid, 42, 4711u);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(SBHandleAlive(old));
    EXPECT_FALSE(pulsed(300)) << "told while nothing happened";

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        kill();
        EXPECT_FALSE(pulsed(400)) << "told while the registry is away";
        int const fresh = start();
        ASSERT_GE(fresh, 0);
        // A try every 2 s at most, measured from the start above.
        auto const begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(pulsed(10000));
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(2500));
        EXPECT_FALSE(pulsed(200)) << "told twice";
        EXPECT_TRUE(SBHandleAlive(fresh));
        SBClose(fresh);
    }
    EXPECT_FALSE(SBHandleAlive(old));
    SBClose(old);

    ASSERT_EQ(0, SBUnwatchRegistry(id));
    kill();
    int const last = start();
    EXPECT_FALSE(pulsed(2500)) << "told after the watch ended";
    SBClose(last);
    EXPECT_EQ(-1, SBUnwatchRegistry(id));
}

// A watch set while no registry runs tells once one has started.
TEST_F(SBWatchTest, WatchSetWhileAwayTellsWhenTheRegistryComes)
{
    int const id = SBWatchRegistry(kWatchedPath, chid, 42, 4711u);
    ASSERT_GT(id, 0);
    EXPECT_FALSE(pulsed(300));
    int const h = start();
    ASSERT_GE(h, 0);
    EXPECT_TRUE(pulsed(10000));
    SBClose(h);
    SBUnwatchRegistry(id);
}

// A registry away for long (the tries are 2 s apart by then): the watch
// tries again as the registry's path is attached, not at its next try.
TEST_F(SBWatchTest, TellsAsTheRegistryComesAfterALongAbsence)
{
    int const old = start();
    ASSERT_GE(old, 0);
    int const id = SBWatchRegistry(kWatchedPath, chid, 42, 4711u);
    ASSERT_GT(id, 0);
    kill();
    // Tries 0.1, 0.3, 0.7, 1.5 and 3.1 s after the loss; the next at 5.1 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    int const fresh = start();
    ASSERT_GE(fresh, 0);
    auto const begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(pulsed(10000));
    auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    EXPECT_LT(took.count(), 800) << "told " << took.count() << " ms after the registry answered";
    SBClose(fresh);
    SBClose(old);
    SBUnwatchRegistry(id);
}
