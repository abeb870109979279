// Temperature and height zones: classification, confirmation by cycle
// ticks, provisional samples, "not available" and the slope rules.
#include <hddmgr_core/TempHeightProcessor.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <gtest/gtest.h>

#include <utility>

namespace
{

using NHddMgrGeneral::CTempHeightProcessor;
using Zone = CTempHeightProcessor::SZone;

const int kHeightCount = 10;
const int kTempCount = 4;

// The compiled-in thresholds with the slope point inside the warning box.
CTempHeightProcessor::SConfig slopeConfig()
{
    CTempHeightProcessor::SConfig c = CTempHeightProcessor::defaultConfig();
    c.slope1Temp = 60;
    c.slope1Height = 3000;
    return c;
}

class TempHeightTest : public ::testing::Test
{
protected:
    void init(const CTempHeightProcessor::SConfig& c = CTempHeightProcessor::defaultConfig())
    {
        p = CTempHeightProcessor();
        p.init(c, kHeightCount, kTempCount);
    }
    // Zone and direction of a state, compared as a pair.
    static std::pair<int, int> z(const Zone& zone) { return {zone.zone, zone.direction}; }
    std::pair<int, int> temp() { return z(p.tempState()); }
    std::pair<int, int> height() { return z(p.heightState()); }
    // What the monitor does each temperature cycle.
    void tempCycle(int32_t value)
    {
        p.tempTick();
        p.tempSample(value);
    }
    CTempHeightProcessor p;
};

TEST_F(TempHeightTest, FirstSamplesAreClassifiedAtOnce)
{
    struct Case
    {
        bool temperature;
        int32_t value;
        int zone, direction;
    };
    const Case cases[] = {
        {true, 805, 1, 0},   {true, 795, 0, 0},  {true, 849, 1, 0},   {true, 850, 2, 0},   {true, 1200, 2, 0},
        {true, -265, 0, 0},  {true, -275, 1, 1}, {true, -300, 2, 1},  {false, 0, 0, 0},    {false, -150, 1, 1},
        {false, -300, 2, 1}, {false, -99, 0, 0}, {false, 5450, 1, 0}, {false, 5650, 2, 0}, {false, 5649, 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.temperature ? "temperature " : "height ") << c.value);
        init();
        EXPECT_EQ(0xFu, p.getUpdateFlags());
        EXPECT_EQ((std::pair<int, int>{-1, 0}), temp());
        EXPECT_EQ((std::pair<int, int>{-1, 0}), height());
        p.clearValueUpdateFlags();
        EXPECT_EQ(0u, p.getUpdateFlags());
        if (c.temperature)
        {
            p.tempSample(c.value);
            EXPECT_EQ(CTempHeightProcessor::UPD_TEMP_VALUE | CTempHeightProcessor::UPD_TEMP_ZONE, p.getUpdateFlags());
            EXPECT_EQ((std::pair<int, int>{c.zone, c.direction}), temp());
            EXPECT_EQ(c.value, p.tempValue());
            EXPECT_EQ(unsigned(CTempHeightProcessor::UPD_TEMP_VALUE), p.getUpdateFlags());
        }
        else
        {
            p.heightSample(c.value);
            EXPECT_EQ(CTempHeightProcessor::UPD_HEIGHT_VALUE | CTempHeightProcessor::UPD_HEIGHT_ZONE,
                      p.getUpdateFlags());
            EXPECT_EQ((std::pair<int, int>{c.zone, c.direction}), height());
            EXPECT_EQ(c.value, p.heightValue());
        }
    }
}

TEST_F(TempHeightTest, ChangeIsConfirmedAfterItsTicksOrCancelled)
{
    init();
    p.tempSample(500);
    temp();
    p.tempSample(820);
    for (int i = 1; i < kTempCount; ++i)
    {
        tempCycle(820);
        EXPECT_EQ(0, temp().first) << "cycle " << i;
        EXPECT_FALSE(p.getUpdateFlags() & CTempHeightProcessor::UPD_TEMP_ZONE);
    }
    p.tempTick();
    EXPECT_TRUE(p.getUpdateFlags() & CTempHeightProcessor::UPD_TEMP_ZONE);
    EXPECT_EQ((std::pair<int, int>{1, 0}), temp());
    EXPECT_EQ(820, p.tempValue());

    // Back in the accepted zone before the count: cancelled.
    init();
    p.tempSample(500);
    temp();
    p.tempSample(820);
    tempCycle(820);
    tempCycle(810);
    tempCycle(700);
    EXPECT_EQ(700, p.tempValue());
    for (int i = 0; i < 2 * kTempCount; ++i)
        p.tempTick();
    EXPECT_EQ(0, temp().first);
    EXPECT_FALSE(p.getUpdateFlags() & CTempHeightProcessor::UPD_TEMP_ZONE);

    // A height change takes its own count of ticks.
    init();
    p.heightSample(1000);
    p.heightSample(-200);
    for (int i = 1; i < kHeightCount; ++i)
        p.heightTick();
    EXPECT_EQ(0, height().first);
    p.heightTick();
    EXPECT_EQ((std::pair<int, int>{1, 1}), height());
}

TEST_F(TempHeightTest, NotAvailableAndTheFirstSampleAfterIt)
{
    init();
    p.tempNotAvailable(); // nothing known yet: nothing to withdraw
    EXPECT_EQ(-1, temp().first);
    p.tempSample(500);
    p.tempSample(820); // pending
    temp();
    p.clearValueUpdateFlags();
    p.tempNotAvailable();
    EXPECT_EQ(CTempHeightProcessor::UPD_TEMP_VALUE | CTempHeightProcessor::UPD_TEMP_ZONE, p.getUpdateFlags() & 0xCu);
    EXPECT_EQ(3, temp().first);
    // The pending change went with it.
    for (int i = 0; i < kTempCount; ++i)
        p.tempTick();
    EXPECT_EQ(3, temp().first);
    p.tempSample(820);
    EXPECT_EQ((std::pair<int, int>{1, 0}), temp());

    // The same for the height; without monitoring nothing happens.
    init();
    p.heightSample(100);
    p.heightNotAvailable();
    EXPECT_EQ(3, height().first);
    p.heightSample(-300);
    EXPECT_EQ((std::pair<int, int>{2, 1}), height());
    CTempHeightProcessor::SConfig off = CTempHeightProcessor::defaultConfig();
    off.heightMonitoring = false;
    init(off);
    height();
    p.heightSample(100);
    p.heightProvisional(100);
    EXPECT_EQ(-1, height().first);
    EXPECT_FALSE(p.getUpdateFlags() & CTempHeightProcessor::UPD_HEIGHT_ZONE);
}

TEST_F(TempHeightTest, ProvisionalSampleUntilARealOne)
{
    init();
    p.tempProvisional(820);
    EXPECT_EQ((std::pair<int, int>{1, 0}), temp());
    // The first real sample replaces a provisional value at once.
    p.tempSample(500);
    EXPECT_TRUE(p.getUpdateFlags() & CTempHeightProcessor::UPD_TEMP_ZONE);
    EXPECT_EQ(0, temp().first);
    // Once a real sample came, provisional ones are ignored.
    p.clearValueUpdateFlags();
    p.tempProvisional(900);
    EXPECT_EQ(0u, p.getUpdateFlags() & 0xCu);
    EXPECT_EQ(500, p.tempValue());
    for (int i = 0; i < kTempCount; ++i)
        p.tempTick();
    EXPECT_EQ(0, temp().first);

    // Two provisional samples: the second is taken as the first was.
    init();
    p.heightProvisional(100);
    p.heightProvisional(-200);
    EXPECT_EQ((std::pair<int, int>{1, 1}), height());
    EXPECT_EQ(-200, p.heightValue());
}

TEST_F(TempHeightTest, SlopeRulesByTheSlopePoint)
{
    struct Case
    {
        int32_t slopeTemp, slopeHeight;
        bool critical, warning;
    };
    const Case cases[] = {{100, 7000, false, false}, {60, 7000, false, false}, {60, 3000, true, true},
                          {82, 3000, true, false},   {60, 5500, true, false},  {-30, 3000, false, false}};
    for (const Case& c : cases)
    {
        CTempHeightProcessor::SConfig cfg = CTempHeightProcessor::defaultConfig();
        cfg.slope1Temp = c.slopeTemp;
        cfg.slope1Height = c.slopeHeight;
        init(cfg);
        EXPECT_EQ(c.critical, p.criticalRuleOn()) << c.slopeTemp << "/" << c.slopeHeight;
        EXPECT_EQ(c.warning, p.warningRuleOn()) << c.slopeTemp << "/" << c.slopeHeight;
    }
    // With one quantity unmonitored the rules stay as they start.
    CTempHeightProcessor::SConfig one = CTempHeightProcessor::defaultConfig();
    one.tempMonitoring = false;
    init(one);
    EXPECT_TRUE(p.criticalRuleOn());
    EXPECT_TRUE(p.warningRuleOn());
}

TEST_F(TempHeightTest, SlopeRaisesBothZones)
{
    // Compiled in, 75 degC at 4000 m is normal for both.
    init();
    p.heightSample(4000);
    p.tempSample(750);
    EXPECT_EQ(0, height().first);
    EXPECT_EQ(0, temp().first);

    // Below the critical line but above the warning line: both warning.
    init(slopeConfig());
    p.heightSample(4000);
    height();
    p.tempSample(750);
    EXPECT_TRUE(p.getUpdateFlags() & CTempHeightProcessor::UPD_HEIGHT_ZONE);
    EXPECT_EQ((std::pair<int, int>{1, 0}), height());
    EXPECT_EQ((std::pair<int, int>{1, 0}), temp());
    // Above the critical line, once confirmed: both critical.
    p.tempSample(780);
    for (int i = 1; i < kTempCount; ++i)
        tempCycle(780);
    EXPECT_EQ(1, temp().first);
    p.tempTick();
    EXPECT_EQ((std::pair<int, int>{2, 0}), temp());
    EXPECT_EQ((std::pair<int, int>{2, 0}), height());
    // Below the slope point neither rule applies.
    init(slopeConfig());
    p.heightSample(2900);
    p.tempSample(840);
    EXPECT_EQ(0, height().first);
    EXPECT_EQ((std::pair<int, int>{1, 0}), temp());
}

TEST_F(TempHeightTest, ReevaluationEndsAPendingChange)
{
    init(slopeConfig());
    p.heightSample(4000);
    p.tempSample(750); // both warning by the slope
    ASSERT_EQ((std::pair<int, int>{1, 0}), height());
    // 5000 m at 75 degC lies above the critical line: pending.
    p.heightSample(5000);
    EXPECT_EQ((std::pair<int, int>{1, 0}), height());
    EXPECT_EQ(4000, p.heightValue());
    // The temperature falls below the slope point and is confirmed: 4000 m
    // and 5000 m are then both normal, so the height's change ends.
    p.tempSample(500);
    for (int i = 1; i < kTempCount; ++i)
        tempCycle(500);
    p.clearValueUpdateFlags();
    p.tempTick();
    EXPECT_EQ(0, temp().first);
    EXPECT_EQ(CTempHeightProcessor::UPD_HEIGHT_VALUE | CTempHeightProcessor::UPD_HEIGHT_ZONE,
              p.getUpdateFlags() & 0x3u);
    EXPECT_EQ(0, height().first);
    EXPECT_EQ(5000, p.heightValue());
    for (int i = 0; i < kHeightCount; ++i)
        p.heightTick();
    EXPECT_EQ(0, height().first);
    EXPECT_FALSE(p.getUpdateFlags() & CTempHeightProcessor::UPD_HEIGHT_ZONE);
}

void initWith(int which)
{
    CTempHeightProcessor::SConfig c = CTempHeightProcessor::defaultConfig();
    if (which == 0)
        c.maxWarnHeight = c.maxCritHeight;
    if (which == 1)
        c.minCritHeight = 0;
    if (which == 2)
        c.minWarnTemp = c.maxWarnTemp;
    if (which == 3)
        c.minCritTemp = -20;
    CTempHeightProcessor p;
    p.init(c, kHeightCount, kTempCount);
}

TEST(TempHeightDeath, ThresholdsOutOfOrderAreFatal)
{
    HMCommon::setDebugOutput(HMCommon::DBG_OUT_CONSOLE);
    EXPECT_EXIT(initWith(0), ::testing::ExitedWithCode(255), "mCfg.maxCritHeight > mCfg.maxWarnHeight");
    EXPECT_EXIT(initWith(1), ::testing::ExitedWithCode(255), "mCfg.minWarnHeight > mCfg.minCritHeight");
    EXPECT_EXIT(initWith(2), ::testing::ExitedWithCode(255), "mCfg.maxCritTemp > mCfg.maxWarnTemp");
    EXPECT_EXIT(initWith(3), ::testing::ExitedWithCode(255), "mCfg.minWarnTemp > mCfg.minCritTemp");
    HMCommon::setDebugOutput(HMCommon::DBG_OUT_SLOG);
    initWith(-1);
}

} // namespace
