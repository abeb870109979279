// The environment switch against onoff-standin, the life-cycle service's
// stand-in, in a world with a name registry. The 15 s time-out is reached
// by putting the framework's timer clock ahead, not by waiting.
#include <swdljobs/testkit/HuJobsTest.hpp>

#include <swdljobs/ZyJobEnvControl.hpp>

#include <chrono>
#include <sys/wait.h>

namespace
{
using swdljobtest::HuJobsTest;

class EnvControl : public HuJobsTest
{
protected:
    EnvControl() { mNameregistry = true; }
    void startStandin()
    {
        mStandin = world().spawn(mNode, {plat::test::World::binary("onoff-standin"), "--accept=SWDL,Normal",
                                         "--refuse=Off", "--ignore=Sleep"});
        ASSERT_TRUE(mStandin->expect("register"));
    }
    swdljobtest::CRecordingStream* env(std::string const& state)
    {
        return object("", {{"Tag", "ENV"}, {"SetToOperationMode", state}});
    }
    // Milliseconds since the job was posted.
    std::uint64_t sincePost()
    {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - mPosted).count());
    }
    void postEnv(swdljobtest::CRecordingStream* o)
    {
        mPosted = std::chrono::steady_clock::now();
        post(o, "ENV");
    }
    // Before the time-out the job still waits; after it, it has ended.
    void expectTimeoutAt15s(swdljobtest::CRecordingStream* o)
    {
        std::uint64_t const elapsed = sincePost();
        ASSERT_LT(elapsed, 13000u);
        setClockAheadMs(13000u - elapsed);
        EXPECT_TRUE(o->results().empty()) << "ended before 15 s";
        setClockAheadMs(15100u);
        EXPECT_EQ(0x3012, result(o));
    }
    std::unique_ptr<plat::test::Process> mStandin;
    std::chrono::steady_clock::time_point mPosted;
};

TEST_F(EnvControl, AnAcceptedStateEndsWithItsNotification)
{
    startStandin();
    swdljobtest::CRecordingStream* const o = env("SWDL");
    std::string cls;
    post(o, "ENV", &cls);
    EXPECT_EQ(typeid(CZyJobEnvControl).name(), cls);
    EXPECT_EQ(0, result(o));
    EXPECT_TRUE(mStandin->expect("trigger SWDL ok"));
    EXPECT_TRUE(mStandin->expect("notify SWDL"));
    EXPECT_EQ(1, slog("CZyJobEnvControl did switch to SWDL"));
    ASSERT_TRUE(mStandin->writeLine("quit"));
    int const status = mStandin->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(EnvControl, ARefusedStateEndsWith1206)
{
    startStandin();
    swdljobtest::CRecordingStream* const o = env("Off");
    post(o, "ENV");
    EXPECT_EQ(0x1206, result(o));
    EXPECT_TRUE(mStandin->expect("trigger Off refused"));
    EXPECT_EQ(1, slog("CZyJobEnvControl could not switch to Off, error=1206h", true));
}

// An empty or missing "SetToOperationMode" asks for the empty name, which
// the stand-in knows in no list.
TEST_F(EnvControl, AnEmptyTargetRequestsTheEmptyName)
{
    startStandin();
    EXPECT_EQ(0x1206, run(env(""), "ENV"));
    EXPECT_TRUE(mStandin->expect("trigger  refused"));
    EXPECT_EQ(0x1206, run(object("", {{"Tag", "ENV"}}), "ENV"));
    EXPECT_TRUE(mStandin->expect("trigger  refused"));
}

TEST_F(EnvControl, AnIgnoredStateAndAnotherStateTimeOut)
{
    startStandin();
    swdljobtest::CRecordingStream* const o = env("Sleep");
    postEnv(o);
    ASSERT_TRUE(mStandin->expect("trigger Sleep ok"));
    ASSERT_TRUE(mStandin->writeLine("notify Normal"));
    ASSERT_TRUE(mStandin->expect("notify Normal"));
    ASSERT_TRUE(fwtest::waitUntil([this] { return slog("state 'Normal') ignored") == 1; }));
    expectTimeoutAt15s(o);
    EXPECT_EQ(1, slog("CZyJobEnvControl: timeout could not switch to Sleep, error=3012h", true));
}

TEST_F(EnvControl, NoServiceTimesOut)
{
    swdljobtest::CRecordingStream* const o = env("SWDL");
    postEnv(o);
    ASSERT_TRUE(fwtest::waitUntil([this] { return slog("CZyJobEnvControl have to switch to 'SWDL'") == 1; }));
    expectTimeoutAt15s(o);
    EXPECT_EQ(0, slog("we're connected to Env now"));
}

TEST_F(EnvControl, EventsAfterTheEndChangeNothing)
{
    startStandin();
    swdljobtest::CRecordingStream* const refused = env("Off");
    EXPECT_EQ(0x1206, run(refused, "ENV"));
    swdljobtest::CRecordingStream* const accepted = env("SWDL");
    EXPECT_EQ(0, run(accepted, "ENV"));
    ASSERT_TRUE(mStandin->writeLine("notify Off"));
    ASSERT_TRUE(mStandin->expect("notify SWDL"));
    ASSERT_TRUE(mStandin->expect("notify Off"));
    ASSERT_TRUE(mStandin->writeLine("notify SWDL"));
    ASSERT_TRUE(mStandin->expect("notify SWDL"));
    setClockAheadMs(20000u);
    EXPECT_EQ(std::vector<int>{0x1206}, refused->results());
    EXPECT_EQ(std::vector<int>{0}, accepted->results());
    EXPECT_EQ(0, slog("CALLED FINISH MORE THAN ONCE"));
    EXPECT_EQ(0, slog("CZyJobEnvControl: timeout"));
}
} // namespace
