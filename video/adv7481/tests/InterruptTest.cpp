// The INT1 thread of the plug-in: SD lock and unlock of the chip's model
// reach the registered listener as pulses, the chip's status is cleared, and
// the context can go while an interrupt is being handled.
#include "PluginFixture.hpp"

#include <devsim/Device.hpp>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <future>
#include <unistd.h>

namespace
{
using advtest::PluginTest;
using advtest::PulseListener;
using vidsim::Adv7481Model;

using advtest::kAstp;
using advtest::kNin1;
using advtest::kNrev;
using advtest::kQsid;

class InterruptTest : public PluginTest
{
protected:
    // The plug-in with a listener (mask all ones, code 5) and its INT1 thread
    // running; the unlock the initialisation left pending is its first pulse.
    void listen()
    {
        start();
        create();
        ASSERT_EQ(0, setI(kNin1, Adv7481Model::kInt1Vector));
        int32_t reg[4] = {listener.coid, -1, 5, -1};
        ASSERT_EQ(0, lib.capture_set_property_p(ctx, kNrev, reg));
        EXPECT_TRUE(slogHas("adv748x:startInt1Thread: start INT1 thread for vector 489"));
        expectPulse(2);
        ASSERT_TRUE(waitRoundEnd("02"));
    }
    void expectPulse(intptr_t value)
    {
        int code = -1;
        intptr_t v = -1;
        ASSERT_TRUE(listener.next(&code, &v)) << "no pulse";
        EXPECT_EQ(5, code);
        EXPECT_EQ(value, v);
    }
    // Selects the camera's input (CVBS 0): the decoder locks.
    void lockCamera()
    {
        ASSERT_EQ(0, setI(kAstp, 0));
        ASSERT_EQ(0, setI(kQsid, 0));
        ASSERT_EQ(0, update());
        expectPulse(1);
    }
    // Waits until the log holds these accesses in this order (others between).
    bool waitAccesses(const std::vector<std::string>& want)
    {
        size_t next = 0;
        for (int i = 0; i < plat::test::scaledTimeout(10000) / 5; ++i)
        {
            for (auto& a : accesses())
                if (next < want.size() && a.text == want[next])
                    ++next;
            if (next == want.size())
                return true;
            usleep(5000);
        }
        return false;
    }
    // The end of an interrupt round that cleared status bits.
    bool waitRoundEnd(const char* status)
    {
        return waitAccesses({std::string("w sdp_main 43=") + status, "w sdp_main 0E=00"});
    }
    // A thread of this process has the name (the kernel keeps 15 characters).
    static bool hasThread(const std::string& name)
    {
        DIR* d = opendir("/proc/self/task");
        bool found = false;
        while (dirent* e = d ? readdir(d) : nullptr)
        {
            std::string comm;
            std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm") >> comm;
            found = found || (!comm.empty() && comm == name.substr(0, 15));
        }
        if (d)
            closedir(d);
        return found;
    }
    PulseListener listener;
};

TEST_F(InterruptTest, ListenerStartsTheThreadOnlyWithAVector)
{
    start();
    create();
    int32_t reg[4] = {listener.coid, -1, 5, -1};
    errno = 0;
    EXPECT_EQ(-1, lib.capture_set_property_p(ctx, kNrev, reg));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_TRUE(slogHas("adv748x:startInt1Thread: event listeners or INT1 vector ID aren't defined"));
    errno = 0;
    EXPECT_EQ(-1, lib.capture_set_property_p(ctx, kNrev, nullptr));
    EXPECT_EQ(EINVAL, errno);
    // Destroying a context without a thread says so.
    lib.capture_destroy_context(ctx);
    ctx = nullptr;
    EXPECT_TRUE(slogHas("adv748x:capture_destroy_context: INT1 thread id is undefined"));
}

TEST_F(InterruptTest, LockAndUnlockReachTheListenerAndTheStatusIsCleared)
{
    listen();
    // The thread set the chip's INT1 output up and unmasked SD lock and unlock.
    EXPECT_EQ(0xC2, chip->reg(Adv7481Model::IO, 0x40));
    EXPECT_EQ(0x01, chip->reg(Adv7481Model::IO, 0x47));
    EXPECT_EQ(0x03, chip->reg(Adv7481Model::SDP_MAIN, 0x44, 0x20));
    EXPECT_TRUE(hasThread("adv7481_INT1_isr"));
    lockCamera();
    EXPECT_TRUE(slogHas("adv748x:adv7481_INT1_isr: INT1 reports: SD LOCK"));
    ASSERT_TRUE(waitRoundEnd("01"));

    accesses();
    chip->setCamera(false);
    expectPulse(2);
    EXPECT_TRUE(slogHas("adv748x:adv7481_INT1_isr: INT1 reports: SD UNLOCK"));
    ASSERT_TRUE(waitRoundEnd("02"));
    // The round: the SDP interrupt in io 0x43, its clear, the SD status and its clear.
    reader.reset();
    std::vector<std::string> round;
    for (auto& a : accesses())
        round.push_back(a.text);
    const std::vector<std::string> want = {"r io 43=01",       "w io 45=01",       "w sdp_main 0E=02",
                                           "r sdp_main 42=02", "w sdp_main 0E=20", "w sdp_main 43=02",
                                           "w sdp_main 0E=00"};
    ASSERT_GE(round.size(), want.size());
    EXPECT_EQ(want, std::vector<std::string>(round.end() - want.size(), round.end()));
    EXPECT_EQ(0, chip->reg(Adv7481Model::SDP_MAIN, 0x42, 0x02));
    EXPECT_EQ(0, chip->reg(Adv7481Model::IO, 0x43) & 1);

    // Plugged again: lock.
    chip->setCamera(true);
    expectPulse(1);
}

TEST_F(InterruptTest, ListenersGetOnlyTheEventsOfTheirMask)
{
    listen();
    PulseListener lockOnly;
    int32_t reg[4] = {lockOnly.coid, -1, 6, 1};
    ASSERT_EQ(0, lib.capture_set_property_p(ctx, kNrev, reg));
    lockCamera();
    int code = 0;
    intptr_t v = 0;
    ASSERT_TRUE(lockOnly.next(&code, &v));
    EXPECT_EQ(6, code);
    EXPECT_EQ(1, v);
    chip->setCamera(false);
    expectPulse(2);
    chip->setCamera(true);
    expectPulse(1);
    // The unlock between never came to the lock-only listener.
    ASSERT_TRUE(lockOnly.next(&code, &v));
    EXPECT_EQ(1, v);
}

TEST_F(InterruptTest, DestroyWhileAnInterruptIsHandledReturns)
{
    listen();
    lockCamera();
    ASSERT_TRUE(waitRoundEnd("01"));
    devsim::Device* sdp = board->device("/dev/i2c/i2c_0/sdp_main_map");
    ASSERT_NE(sdp, nullptr);
    {
        // The SDP map holds the round up after the io clear, the context mutex held.
        std::unique_lock<std::mutex> gate(sdp->mutex());
        chip->setCamera(false);
        ASSERT_TRUE(waitAccesses({"w io 45=01"}));
        auto destroyed = std::async(std::launch::async, [this] { lib.capture_destroy_context(ctx); });
        gate.unlock();
        ASSERT_EQ(std::future_status::ready,
                  destroyed.wait_for(std::chrono::milliseconds(plat::test::scaledTimeout(10000))));
        ctx = nullptr;
    }
    // The transmitter is powered down and every map is closed.
    EXPECT_EQ(0x80, chip->reg(Adv7481Model::IO, 0x00) & 0x80);
    for (devsim::Device* d : board->devices())
        EXPECT_EQ(0u, d->openCount()) << d->path();
}

} // namespace
