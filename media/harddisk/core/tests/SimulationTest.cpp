// The simulated SMART attributes on a sector, and the temperature curve:
// its texts, its points and their timing on a clock the test sets.
#include <hddmgr_core/HMTempSimuControl.hpp>
#include <hddmgr_core/SmartDataSimu.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_testkit/Wait.hpp>

#include <corekit/ZyCommandLineOptions.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace
{

using NHddMgrGeneral::CHMTempSimuControl;
using NHddMgrGeneral::CSmartDataSimu;

// A sector with attributes 1, 5 and 194 (values 100, 100, 35).
std::vector<uint8_t> sector()
{
    std::vector<uint8_t> s(512, 0);
    const uint8_t ids[] = {1, 5, 194};
    for (size_t i = 0; i < 3; ++i)
    {
        s[2 + 12 * i] = ids[i];
        s[2 + 12 * i + 3] = i == 2 ? 35 : 100;
        s[2 + 12 * i + 5] = 0xEE;
    }
    return s;
}

class SmartSimu : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        world.enableSlog("local");
        HMCommon::setVerbosity(3);
    }
    void TearDown() override { HMCommon::setVerbosity(1); }
    plat::test::World world;
    std::vector<uint32_t> env;
    CSmartDataSimu simu{[this](uint32_t f) { env.push_back(f); }};
};

TEST_F(SmartSimu, ValuesReplaceTheirFieldsAndUnknownIdsChangeNothing)
{
    simu.setValue(5, 5, 0x0000123456789ABCll); // raw, 6 bytes
    simu.setValue(194, 0, 0x1F2A);             // normalised: the low byte
    simu.setValue(1, 9, 0x3377);               // others: raw, 1 byte
    simu.setValue(200, 0, 7);
    EXPECT_EQ(env, (std::vector<uint32_t>{CSmartDataSimu::ENV_SIMULATION_STARTED}));
    std::vector<uint8_t> s = sector();
    simu.modifyAttributeSector(s.data(), s.size());
    EXPECT_EQ(std::vector<uint8_t>(s.begin() + 14 + 5, s.begin() + 14 + 11),
              (std::vector<uint8_t>{0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(s[14 + 3], 100);  // the normalised value stays
    EXPECT_EQ(s[26 + 3], 0x2A); // offset 3
    EXPECT_EQ(s[26 + 5], 0xEE); // no raw set
    EXPECT_EQ(s[2 + 5], 0x77);  // one raw byte
    EXPECT_EQ(s[2 + 6], 0x00);
    std::vector<uint8_t> want = sector();
    want[14 + 5] = 0xBC;
    for (int i = 0; i < 5; ++i)
        want[14 + 6 + i] = uint8_t(0x9A - 0x22 * i);
    want[26 + 3] = 0x2A;
    want[2 + 5] = 0x77;
    EXPECT_EQ(s, want); // attribute 200 wrote nowhere
    EXPECT_EQ(hddmgr_test::logCount(world, "unable to find '0xc8'' simulated attribute!"), 1);

    simu.reset();
    EXPECT_EQ(env.back(), uint32_t(CSmartDataSimu::ENV_SIMULATION_RESET));
    EXPECT_EQ(hddmgr_test::logCount(world, "Reset simulation! (simulation was active for 4 smart attributes)"), 1);
    std::vector<uint8_t> clean = sector();
    simu.modifyAttributeSector(clean.data(), clean.size());
    EXPECT_EQ(clean, sector());
    simu.reset(); // nothing simulated: still told
    EXPECT_EQ(env.size(), 3u);
}

TEST_F(SmartSimu, ASectorSeesAWholeBatchOrNoneOfIt)
{
    std::atomic<bool> sawPart{false};
    std::atomic<bool> stop{false};
    std::thread reader(
        [&]
        {
            while (!stop)
            {
                std::vector<uint8_t> s = sector();
                simu.modifyAttributeSector(s.data(), s.size());
                bool const a = s[2 + 3] == 11;
                bool const b = s[14 + 3] == 22;
                if (a != b)
                    sawPart = true;
            }
        });
    for (int i = 0; i < 200; ++i)
    {
        simu.beginUpdate();
        simu.setNormalizedValue(1, 11);
        std::this_thread::yield();
        simu.setNormalizedValue(5, 22);
        simu.endUpdate();
        simu.beginUpdate();
        simu.setNormalizedValue(1, 100);
        std::this_thread::yield();
        simu.setNormalizedValue(5, 100);
        simu.endUpdate();
    }
    stop = true;
    reader.join();
    EXPECT_FALSE(sawPart);
}

int64_t gNowMs = 0;
int64_t testClock()
{
    return gNowMs;
}

TEST(TempCurve, ParseTable)
{
    CHMTempSimuControl c(testClock);
    ASSERT_TRUE(c.parse("-340:400:10:30"));
    ASSERT_EQ(c.intervals().size(), 1u);
    EXPECT_EQ(c.intervals()[0].start, -340);
    EXPECT_EQ(c.intervals()[0].step, 10);
    EXPECT_EQ(c.intervals()[0].steps, 74);
    EXPECT_EQ(c.intervals()[0].delay, 30);
    EXPECT_EQ(c.intervals()[0].flags, 0u);

    CHMTempSimuControl d(testClock);
    ASSERT_TRUE(d.parse("100:100:0:60,100:200:0:0,50:-10:20:1"));
    ASSERT_EQ(d.intervals().size(), 3u);
    EXPECT_EQ(d.intervals()[0].flags, uint32_t(CHMTempSimuControl::Interval::FG_CONSTANT));
    EXPECT_EQ(d.intervals()[0].steps, 0);
    EXPECT_EQ(d.intervals()[1].flags, uint32_t(CHMTempSimuControl::Interval::FG_NO_DELAY));
    EXPECT_EQ(d.intervals()[1].step, 100);
    EXPECT_EQ(d.intervals()[1].steps, 1);
    EXPECT_EQ(d.intervals()[2].step, -20);
    EXPECT_EQ(d.intervals()[2].steps, 3);

    for (const char* bad : {"0:15:10:5", "-900:0:10:5", "0:10:1:901", "0:10:1:5,", "0:10:-1:5", "0:10:1",
                            "0:10:1:5:", "0:10:1:5x", "", "1234567890:0:0:0", "0:1250:0:0,a"})
    {
        CHMTempSimuControl e(testClock);
        EXPECT_FALSE(e.parse(bad)) << bad;
    }
}

TEST(TempCurve, HeldPointThenTheNextIntervalThenFinished)
{
    CHMTempSimuControl c(testClock);
    ASSERT_TRUE(c.parse("100:100:0:60,100:200:0:0"));
    gNowMs = 1000;
    EXPECT_EQ(c.temperature(), 100);
    gNowMs += 59999;
    EXPECT_EQ(c.temperature(), 100);
    gNowMs += 1;
    EXPECT_EQ(c.temperature(), 100); // the second interval's first point
    EXPECT_EQ(c.temperature(), 200);
    EXPECT_FALSE(c.finished());
    EXPECT_EQ(c.temperature(), 200);
    EXPECT_TRUE(c.finished());
    gNowMs += 3600000;
    EXPECT_EQ(c.temperature(), 200);
}

TEST(TempCurve, DelaysOvershootAndOverdueReads)
{
    CHMTempSimuControl c(testClock);
    ASSERT_TRUE(c.parse("0:60:10:10"));
    gNowMs = 0;
    EXPECT_EQ(c.temperature(), 0);
    gNowMs = 9000; // inside the delay
    EXPECT_EQ(c.temperature(), 0);
    gNowMs = 14000; // between one and two delays: 4 s carried
    EXPECT_EQ(c.temperature(), 10);
    gNowMs = 20500; // the point began at 10 s
    EXPECT_EQ(c.temperature(), 20);
    gNowMs = 29000;
    EXPECT_EQ(c.temperature(), 20);
    gNowMs = 45000; // two delays after 20 s: the next point once, untimed
    EXPECT_EQ(c.temperature(), 30);
    gNowMs = 45001; // then the point after it, timed from here
    EXPECT_EQ(c.temperature(), 40);
    gNowMs = 55000;
    EXPECT_EQ(c.temperature(), 40);
    gNowMs = 55001;
    EXPECT_EQ(c.temperature(), 50);
}

// The option through the base library's reader, in a child that may end.
void initWith(std::vector<std::string> args)
{
    args.insert(args.begin(), "diskwardd");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    ZyPrivate::refillCommandLine(int(args.size()), argv.data());
    HMCommon::setTerminateHook(
        [](int code)
        {
            std::fprintf(stderr, "ended %i\n", code);
            _exit(3);
        });
    CHMTempSimuControl::hmTempSimu_Init();
}

TEST(TempCurveDeath, BadOptionsEndTheProcessWithMinusOne)
{
    const std::vector<std::vector<std::string>> bad = {
        {"-s=0:15:10:5"},
        {"-s=-900:0:10:5"},
        {"-s=0:10:1:901"},
        {"-s=0:10:1:5,"},
        {"-s=0:10:1:5", "--tempsimu-cfg=0:10:1:5"},
        {"-s"},
        {"--tempsimu-cfg"},
    };
    for (const auto& args : bad)
        EXPECT_EXIT(initWith(args), ::testing::ExitedWithCode(3), "ended -1") << args[0];
}

TEST(TempCurve, TheOptionMakesTheProcessControl)
{
    CHMTempSimuControl::setClock(testClock);
    gNowMs = 0;
    std::string a0 = "diskwardd";
    std::string a1 = "--tempsimu-cfg=-200:-180:10:5";
    char* argv[] = {&a0[0], &a1[0], nullptr};
    ZyPrivate::refillCommandLine(2, argv);
    CHMTempSimuControl::hmTempSimu_Init();
    int32_t t = 0;
    ASSERT_TRUE(CHMTempSimuControl::getSimulatedTemperature(t));
    EXPECT_EQ(t, -200);
    gNowMs = 5000;
    ASSERT_TRUE(CHMTempSimuControl::getSimulatedTemperature(t));
    EXPECT_EQ(t, -190);
    CHMTempSimuControl::hmTempSimu_Release();
    EXPECT_FALSE(CHMTempSimuControl::getSimulatedTemperature(t));

    char* none[] = {&a0[0], nullptr};
    ZyPrivate::refillCommandLine(1, none);
    CHMTempSimuControl::hmTempSimu_Init();
    EXPECT_FALSE(CHMTempSimuControl::getSimulatedTemperature(t));
    CHMTempSimuControl::setClock(nullptr);
}

} // namespace
