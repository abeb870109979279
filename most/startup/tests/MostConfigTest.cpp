// The answers of the MOST configurations, the computed queries and a derived
// configuration that overrides single answers.
#include <most_config/GMostPowerConfig.hpp>
#include <most_config/GMostSubsystemConfig.hpp>

#include <most/ZyMOSTConfig.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace
{
// Checks what the configuration classes answer without any MOST hardware or running service. Each
// test builds its own configuration object, and most compare it against a table of inputs and
// expected answers, so a new case is usually one more row. The tables are checked with EXPECT
// macros, which lets a run report several wrong rows at once. Two pieces of state live outside the
// objects: an environment variable and the configuration pointer held by ZySystemConfig. The tests
// that change them put them back at their end, because later tests in the same process would see
// them too.
TEST(MostSubsystemConfig, ConstantAnswers)
{
    CGMostSubsystemConfig config;
    struct SCase
    {
        // Only used in the failure message, to tell which row went wrong. The numbers have gaps
        // (28, 33 and 43, for example), so a row's index in the table is not its position.
        int position;
        // One common signature lets flags, numbers and a pointer check share the table, as each
        // result is converted to tZyUInt32: false becomes 0, and the comparison with nullptr at
        // position 44 yields 0 or 1. The parameter is a non-const reference, so the lambdas may
        // also call methods that are not const.
        std::function<tZyUInt32(CGMostSubsystemConfig&)> query;
        tZyUInt32 answer;
    };
    // All rows run on the same object in table order. Most expect a constant; positions 5 and 11
    // expect their own argument back (77 and 9), so a constant answer there would fail for any
    // other value. A deliberate change of a default has to be made here as well.
    SCase const cases[] = {
        {2, [](CGMostSubsystemConfig& c) { return c.isScannerOption(); }, 0},
        {3, [](CGMostSubsystemConfig& c) { return c.isShutdownReasonHandling(); }, 0},
        {4, [](CGMostSubsystemConfig& c) { return c.isShutdownReasonReported(); }, 0},
        {5, [](CGMostSubsystemConfig& c) { return c.passThrough5(77); }, 77},
        {10, [](CGMostSubsystemConfig& c) { return c.getValue10(); }, 1},
        {11, [](CGMostSubsystemConfig& c) { return c.deviceScannerHook(9); }, 9},
        {12, [](CGMostSubsystemConfig& c) { return c.getWaitForAnswerTimeout(); }, 200},
        {13, [](CGMostSubsystemConfig& c) { return c.getRescanTime(); }, 650},
        {14, [](CGMostSubsystemConfig& c) { return c.getScannerTimerDelay(); }, 1},
        {15, [](CGMostSubsystemConfig& c) { return c.getValue15(); }, 21},
        {16, [](CGMostSubsystemConfig& c) { return c.getValue16(); }, 21},
        {17, [](CGMostSubsystemConfig& c) { return c.getScannerValue17(); }, 100},
        {18, [](CGMostSubsystemConfig& c) { return c.getScannerValue18(); }, 100},
        {19, [](CGMostSubsystemConfig& c) { return c.isScannerIgnoreFlag(); }, 0},
        {20, [](CGMostSubsystemConfig& c) { return c.getValidationTimeout(); }, 500},
        {21, [](CGMostSubsystemConfig& c) { return c.getValue21(); }, 1000},
        {22, [](CGMostSubsystemConfig& c) { return c.getScannerValue22(); }, 0},
        {23, [](CGMostSubsystemConfig& c) { return c.getValue23(); }, 0},
        {24, [](CGMostSubsystemConfig& c) { return c.getValue24(); }, 5},
        {25, [](CGMostSubsystemConfig& c) { return c.getValue25(); }, 4},
        {26, [](CGMostSubsystemConfig& c) { return c.getValue26(); }, 500},
        {27, [](CGMostSubsystemConfig& c) { return c.getValue27(); }, 0},
        {29, [](CGMostSubsystemConfig& c) { return c.getScannerValue29(); }, 0},
        {30, [](CGMostSubsystemConfig& c) { return c.getScannerValue30(); }, 1},
        {31, [](CGMostSubsystemConfig& c) { return c.getValue31(); }, 0},
        {32, [](CGMostSubsystemConfig& c) { return c.getDelayUnit(5, 6); }, 20},
        {34, [](CGMostSubsystemConfig& c) { return c.getShadowTime(); }, 1250},
        {35, [](CGMostSubsystemConfig& c) { return c.getShadowValue35(); }, 0},
        {36, [](CGMostSubsystemConfig& c) { return c.isCentralRegistryErrorHandling(); }, 0},
        {37, [](CGMostSubsystemConfig& c) { return c.isCentralConflictHandling(); }, 0},
        {38, [](CGMostSubsystemConfig& c) { return c.isCleanUpIgnoredAfterCopy(); }, 1},
        {39, [](CGMostSubsystemConfig& c) { return c.getScannerValue39(); }, 0},
        {40, [](CGMostSubsystemConfig& c) { return c.getValue40(); }, 0},
        {41, [](CGMostSubsystemConfig& c) { return c.getShadowValue41(); }, 1},
        {42, [](CGMostSubsystemConfig& c) { return c.getValue42(); }, 15},
        {44, [](CGMostSubsystemConfig& c) { return c.getSubsystemObject44() != nullptr; }, 0},
        {45, [](CGMostSubsystemConfig& c) { return c.getNetworkMasterInstanceID(); }, 0},
        {46, [](CGMostSubsystemConfig& c) { return c.getValue46(); }, 1},
        {47, [](CGMostSubsystemConfig& c) { return c.getValue47(); }, 1},
        {48, [](CGMostSubsystemConfig& c) { return c.getConflictRetryMax(); }, 3},
        {49, [](CGMostSubsystemConfig& c) { return c.getExternalChangeTimeout(); }, 200},
        {50, [](CGMostSubsystemConfig& c) { return c.isNetworkMaster(); }, 1},
        {52, [](CGMostSubsystemConfig& c) { return c.isNetworkMasterFunctionOffered(); }, 1},
        {55, [](CGMostSubsystemConfig& c) { return c.isSecondNetworkMasterFunctionOffered(); }, 0},
        {56, [](CGMostSubsystemConfig& c) { return c.getValue56(); }, 0},
        {57, [](CGMostSubsystemConfig& c) { return c.getInterruptVector(); }, 103},
        {58, [](CGMostSubsystemConfig& c) { return c.getValue58(); }, 0},
        {59, [](CGMostSubsystemConfig& c) { return c.takeMlbCfgFile("most.cfg"); }, 0},
        {60, [](CGMostSubsystemConfig& c) { return c.getInicClockMode(); }, 0},
        {61, [](CGMostSubsystemConfig& c) { return c.getDspMuteValue(); }, 0},
        {62, [](CGMostSubsystemConfig& c) { return c.isDspMuteFlag(); }, 0},
        {63, [](CGMostSubsystemConfig& c) { return c.getDiagnosisInitial63(); }, 0},
        {64, [](CGMostSubsystemConfig& c) { return c.getDiagnosisInitial64(); }, 0},
        {65, [](CGMostSubsystemConfig& c) { return c.getNetBlockMasterDelay(); }, 10000},
        {66, [](CGMostSubsystemConfig& c) { return c.getNetBlockValue66(); }, 0},
        {68, [](CGMostSubsystemConfig& c) { return c.getValue68(); }, 1},
        {69, [](CGMostSubsystemConfig& c) { return c.getValue69(); }, 1},
        {70, [](CGMostSubsystemConfig& c) { return c.getNetworkManagementValue70(); }, 0},
        {71, [](CGMostSubsystemConfig& c) { return c.isServerStubHidden(); }, 0},
        {72, [](CGMostSubsystemConfig& c) { return c.getValue72(); }, 0},
        {73, [](CGMostSubsystemConfig& c) { return c.getAvailabilityScanPeriod(); }, 10000},
        {75, [](CGMostSubsystemConfig& c) { return c.getNetworkMasterValue75(); }, 0},
        {76, [](CGMostSubsystemConfig& c) { return c.isTakeOverAddedEntry(); }, 1},
        {77, [](CGMostSubsystemConfig& c) { return c.getClientListTracePeriod(); }, 120000},
        {78, [](CGMostSubsystemConfig& c) { return c.isSkipUnresolvedConflicts(); }, 1},
        {79, [](CGMostSubsystemConfig& c) { return c.getScannerValue79(); }, 0},
        {80, [](CGMostSubsystemConfig& c) { return c.getScannerValue80(); }, 3},
        {81, [](CGMostSubsystemConfig& c) { return c.getScannerValue81(); }, 0},
    };
    for (SCase const& c : cases)
    {
        EXPECT_EQ(c.answer, c.query(config)) << "position " << c.position;
    }
    // Compares the characters, not the pointers; EXPECT_EQ on two char pointers would compare
    // addresses.
    EXPECT_STREQ("MOSTSubSystem", config.getServerRoleName().getBuffer());
    EXPECT_EQ(255, config.getBoundary());
    EXPECT_FALSE(config.isUsePersistency());

    // Filled through the reference passed to the call. The loop below compares six texts by index,
    // so the order of the expected texts is part of the check.
    SNetworkMasterFBlockInfo info;
    config.fillNetworkMasterFBlockInfo(info);
    EXPECT_EQ(17u, info.value);
    char const* const texts[6] = {"NetworkMaster", "0.0.0", "0.0.0", "3.0.1", "MOSTCo", ""};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_STREQ(texts[i], info.texts[i].getBuffer()) << i;
    }
}

TEST(MostSubsystemConfig, ScannableAddresses)
{
    CGMostSubsystemDefaultConfig config;
    // The rows sit in pairs on both sides of a limit: 0x02FF is accepted and 0x0300 refused,
    // 0x04FF refused and 0x0500 accepted, 0x0FFC accepted and 0x0FFD refused. The top hex digit
    // counts as well: 0x0101 and 0x2101 pass, while 0xF101 with the same lower digits does not.
    // When a limit moves, both rows of its pair need to move.
    struct
    {
        tZyUInt16 address;
        bool scanned;
    } const cases[] = {{0x0101, true},  {0x0000, false}, {0x1000, false}, {0x0FFC, true},  {0x0FFD, false},
                       {0x0FFF, false}, {0x02FF, true},  {0x0300, false}, {0x03C8, false}, {0x04FF, false},
                       {0x0500, true},  {0xF101, false}, {0x2101, true}};
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.scanned, config.isScannableAddress(c.address)) << std::hex << c.address;
    }
}

TEST(MostSubsystemConfig, DelayFormula)
{
    CGMostSubsystemDefaultConfig config;
    // The first two rows differ only in a and show both outcomes: the sum 69 is below 100, so 100
    // comes back, but it is not below 50, so the answer is 0. The fifth row is chosen so that a
    // wrongly raised a would show: 60 + 3 x 23 - 23 = 106 would exceed 92 and give 106 instead of
    // 0.
    struct
    {
        tZyUInt16 a, c, d;
        tZyUInt8 e, f;
        tZyUInt16 delay;
    } const cases[] = {
        {100, 40, 40, 1, 1, 100}, // no remainder: 2 x 23 + 23 = 69 < 100
        {50, 40, 40, 1, 1, 0},    // 69 is not below 50
        {100, 50, 40, 1, 1, 146}, // remainder 10 of unit 20: a + 2 x 23
        {100, 90, 60, 1, 1, 146}, // remainder 30: a + 3 x 23 - 23; 92 < 146
        {60, 90, 60, 2, 1, 0},    // e differs: a stays; 92 is not below 60
        {100, 10, 0, 1, 1, 100},  // d of 0 divides nothing: 23 < 100
    };
    for (auto const& c : cases)
    {
        // The second argument is 0 for every row, so the table says nothing about its influence on
        // the result.
        EXPECT_EQ(c.delay, config.getDelay(c.a, 0, c.c, c.d, c.e, c.f)) << c.a << " " << c.c << " " << c.d;
    }
}

TEST(MostSubsystemConfig, StaticSubnetsFollowTheEnvironment)
{
    // Both states are set explicitly, as the variable may already be present in the environment
    // the test was started from.
    for (bool direct : {false, true})
    {
        if (direct)
        {
            // The last argument 1 makes setenv replace a value that is already there.
            setenv("V850_MOSTSUBNET_OMAP_DIRECT_REGISTRATION", "", 1);
        }
        else
        {
            unsetenv("V850_MOSTSUBNET_OMAP_DIRECT_REGISTRATION");
        }
        // Built anew in each turn and only after the environment was changed, so the expected rows
        // hold whether the variable is read at construction or at the query.
        CGMostSubsystemConfig config;
        TZyVector<SStaticSubnetEntry> const& subnets = config.getStaticSubnets();
        // ASSERT rather than EXPECT: it leaves the test on a wrong size, before the loop below
        // indexes entries that do not exist.
        ASSERT_EQ(3u, subnets.size());
        struct
        {
            tZyUInt16 address;
            tZyUInt8 start, second, direct;
            // Only the second and third subnet follow the variable, with direct converted to 0 or
            // 1; the first one expects 0 in both turns. The secondary route and the final flag are
            // the same for all three, so they are compared with literals in the loop instead of
            // having a column.
            tZyUInt32 primary;
        } const rows[] = {{0x1000, 0, 1, 0, 2}, {0x3000, 1, 0, direct, 0}, {0x5000, 1, 0, direct, 0}};
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(rows[i].address, subnets[i].subnetAddress);
            EXPECT_EQ(rows[i].start, subnets[i].startProperty);
            EXPECT_EQ(rows[i].second, subnets[i].secondFlag);
            EXPECT_EQ(rows[i].direct, subnets[i].directRegistration) << i << " direct " << direct;
            EXPECT_EQ(rows[i].primary, subnets[i].primaryRoute);
            EXPECT_EQ(2u, subnets[i].secondaryRoute);
            EXPECT_EQ(1, subnets[i].finalFlag);
        }
    }
    // The last turn leaves the variable set, and the environment belongs to the whole process, so
    // it is removed for the tests that follow.
    unsetenv("V850_MOSTSUBNET_OMAP_DIRECT_REGISTRATION");
}

// A configuration of another variant overrides single answers; the mode
// queries follow the base library's configuration.
class CFewerRetries : public CGMostSubsystemConfig
{
public:
    // The override keyword matters: if the base signature changed, for example by losing its
    // const, the compiler would reject this line instead of leaving an unrelated method and the
    // base answer of 3.
    tZyInt32 getConflictRetryMax() const override { return 1; }
};

// Supplies nothing but the variant 0, which is enough to turn the mode queries from extended to
// plain once it is registered.
class CPlainVariant : public CZyMOSTConfig
{
public:
    tZyUInt32 getMOSTVariant() const override { return 0; }
};

TEST(MostSubsystemConfig, DerivedAnswersAndSettableMaster)
{
    CFewerRetries derived;
    // The queries go through a reference to the base class, so the answer 1 proves virtual
    // dispatch. The timeout of 200 shows that an answer which is not overridden stays as it was.
    CGMostSubsystemConfig& config = derived;
    EXPECT_EQ(1, config.getConflictRetryMax());
    EXPECT_EQ(200u, config.getExternalChangeTimeout());
    // A fresh object answers true here (position 50 in the first table), so setting false is what
    // makes the change visible. Both getters have to follow the setter.
    config.setNetworkMaster(false);
    EXPECT_FALSE(config.isNetworkMaster());
    EXPECT_FALSE(config.isNetworkMasterField());

    // Holds only while no other configuration has been registered, so these two checks must come
    // before setMOSTConfig.
    EXPECT_TRUE(config.isMOSTConfigModeExtended());
    EXPECT_FALSE(config.isMOSTConfigModePlain());
    CPlainVariant plain;
    // Takes the address of a local object. The same config object now gives the opposite mode
    // answers, so they are looked up at each query and not fixed at construction.
    ZySystemConfig::setMOSTConfig(&plain);
    EXPECT_FALSE(config.isMOSTConfigModeExtended());
    EXPECT_TRUE(config.isMOSTConfigModePlain());
    // Must happen before the function ends: plain is destroyed there, and a pointer left
    // registered would dangle for later tests.
    ZySystemConfig::setMOSTConfig(nullptr);
}

TEST(MostPowerConfig, ForcedPowerOnAlwaysTrue)
{
    // The base class reports the value handed to its constructor, so FORCED_FALSE is passed to
    // contrast with the derived class below, which takes no argument and answers FORCED_TRUE.
    CGMostPowerDefaultConfig base(CGMostPowerDefaultConfig::FORCED_FALSE);
    EXPECT_EQ(CGMostPowerDefaultConfig::FORCED_FALSE, base.getForcedPowerOn());
    EXPECT_FALSE(base.isSlaveWakeable());
    EXPECT_EQ(CGMostPowerDefaultConfig::POWER_MASTER, base.getDeviceMode());

    CGMostPowerConfig config;
    EXPECT_EQ(CGMostPowerDefaultConfig::FORCED_TRUE, config.getForcedPowerOn());
}
} // namespace
