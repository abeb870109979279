// The NAL's event channel and its pulse sources, on a fresh world.
#include <most/GQNXChannel.hpp>

#include <plat/fd.h>
#include <plat/interrupt.h>
#include <plat/test/World.hpp>

#include "NalTraces.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using plat::test::World;
using Clock = std::chrono::steady_clock;

namespace
{

struct Recorder : IGQNXPulseHandler
{
    std::vector<CGQNXPulse*> got;
    void onPulse(CGQNXPulse& s) override { got.push_back(&s); }
};

class PulseSources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter("local");
        enableNalTraces();
        channel.create();
        connection.attach(channel);
    }
    void TearDown() override
    {
        connection.removeHandler(&rec);
        connection.detach();
        channel.close();
    }
    // Runs process until n handler calls were made, each call bounded by the
    // channel's 2 s time-out; false when they do not come within 10 calls.
    bool processUntil(size_t n)
    {
        for (int i = 0; i < 10 && rec.got.size() < n; ++i)
            channel.process();
        return rec.got.size() >= n;
    }
    size_t errorLines() const
    {
        size_t n = 0;
        for (const auto& r : world.slog("local"))
            if (r.text.find("CGQNX") != std::string::npos || r.text.find("ChannelEvent") != std::string::npos)
                ++n;
        return n;
    }

    World world;
    CGQNXChannel channel{true};
    CGQNXConnection connection;
    Recorder rec;
};

TEST_F(PulseSources, TimeOutEndsAnIdleWaitQuietly)
{
    auto t0 = Clock::now();
    channel.process();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(ms, 1900);
    EXPECT_LT(ms, 4000);
    EXPECT_TRUE(rec.got.empty());
    EXPECT_EQ(0u, errorLines());
}

TEST_F(PulseSources, CodesFollowRegistrationAndUnknownCodesAreDropped)
{
    Recorder first;
    std::vector<CGQNXPulse*> sources;
    for (int i = 0; i < 4; ++i)
    {
        sources.push_back(new CGQNXPulse(10, i));
        connection.registerSource(sources.back(), i < 3 ? &first : &rec, true);
        EXPECT_EQ(i, sources.back()->getCode());
    }
    ASSERT_EQ(0, sources[1]->send());
    channel.process();
    ASSERT_EQ(1u, first.got.size());
    EXPECT_EQ(sources[1], first.got[0]);
    // Once the first three are gone, code 3 sits at position 0 and is found
    // by search; codes that no source has (77, and a negative one, which is
    // always searched) are dropped without a call.
    connection.removeHandler(&first);
    EXPECT_EQ(1u, channel.getSourceCount());
    ASSERT_EQ(0, plat_msg_send_pulse(connection.getId(), 10, 77, 0));
    ASSERT_EQ(0, plat_msg_send_pulse(connection.getId(), 10, -5, 0));
    ASSERT_EQ(0, sources[3]->send());
    ASSERT_TRUE(processUntil(1));
    EXPECT_EQ(sources[3], rec.got[0]);
    EXPECT_EQ(1u, rec.got.size());
    EXPECT_EQ(1u, first.got.size());
    auto* next = new CGQNXPulse;
    connection.registerSource(next, &rec, true);
    EXPECT_EQ(4, next->getCode()) << "codes are never reused";
}

TEST_F(PulseSources, DeviceWithInputIsHandledWithoutAPulseAndNeverArmedWhileSuspended)
{
    int p[2];
    ASSERT_EQ(0, pipe(p));
    auto* dev = new CGQNXDevice(1);
    dev->setFd(p[0]);
    connection.registerSource(dev, &rec, true);
    // Nothing to read: armed, and the write brings its pulse.
    auto t0 = Clock::now();
    ASSERT_EQ(1, dev->service());
    EXPECT_TRUE(dev->isArmed());
    ASSERT_EQ(1, write(p[1], "x", 1));
    ASSERT_TRUE(processUntil(1));
    EXPECT_FALSE(dev->isArmed()) << "cleared after delivery";
    // Input already there: handled in the same process call.
    channel.process();
    EXPECT_EQ(2u, rec.got.size());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 1500);
    char c;
    ASSERT_EQ(1, read(p[0], &c, 1));
    dev->suspend();
    channel.process(); // times out
    EXPECT_FALSE(dev->isArmed());
    EXPECT_EQ(2u, rec.got.size());
    dev->resume();
    ASSERT_EQ(1, write(p[1], "y", 1));
    ASSERT_TRUE(processUntil(3)) << "the next process after resume handles it";
    close(p[1]);
}

TEST_F(PulseSources, TimerOneShotAndStopWhenNotRunning)
{
    auto* timer = new CGQNXTimer;
    connection.registerSource(timer, &rec, true);
    timer->stop();
    EXPECT_FALSE(timer->isRunning());
    timer->start(20, 0);
    EXPECT_TRUE(timer->isRunning());
    ASSERT_TRUE(processUntil(1));
    channel.process(); // no second expiry within the 2 s time-out
    EXPECT_EQ(1u, rec.got.size());
    timer->start(10, 10);
    ASSERT_TRUE(processUntil(3));
    timer->stop();
    EXPECT_FALSE(timer->isRunning());
    EXPECT_EQ(0u, errorLines());
}

TEST_F(PulseSources, InterruptOncePerRaiseMaskedUntilUnmask)
{
    auto* irq = new CGQNXInterrupt(21);
    connection.registerSource(irq, &rec, true);
    irq->attach();
    ASSERT_TRUE(irq->isAttached());
    EXPECT_EQ(1, plat_interrupt_trigger(21));
    ASSERT_TRUE(processUntil(1));
    EXPECT_EQ(irq, rec.got[0]);
    EXPECT_EQ(1, plat_interrupt_trigger(21)); // held: the line is masked
    channel.process();
    EXPECT_EQ(1u, rec.got.size());
    irq->unmask();
    ASSERT_TRUE(processUntil(2));
    // Removing an interrupt that was never attached touches no attachment:
    // ours stays masked after its last delivery.
    auto* unattached = new CGQNXInterrupt(21);
    CGQNXChannel other(true);
    other.create();
    CGQNXConnection otherConn;
    otherConn.attach(other);
    Recorder none;
    otherConn.registerSource(unattached, &none, true);
    otherConn.removeHandler(&none);
    EXPECT_EQ(1, plat_interrupt_trigger(21));
    channel.process();
    EXPECT_EQ(2u, rec.got.size()) << "still masked";
    irq->unmask();
    ASSERT_TRUE(processUntil(3));
    otherConn.detach();
}

TEST_F(PulseSources, PathSpaceNotificationOnAttachAndDetach)
{
    auto* pm = new CGQNXProcMgr;
    connection.registerSource(pm, &rec, true);
    pm->start();
    auto server = world.spawn("local", {World::binary("plat_rmserver"), "/dev/nal-test"});
    ASSERT_TRUE(server->expect("ready"));
    ASSERT_TRUE(processUntil(1)) << "attach";
    EXPECT_EQ(pm, rec.got[0]);
    server->kill(SIGTERM);
    EXPECT_NE(-1, server->wait());
    ASSERT_TRUE(processUntil(2)) << "detach";
    EXPECT_EQ(0u, errorLines());
}

} // namespace
