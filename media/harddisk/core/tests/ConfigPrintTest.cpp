// The service configuration's values and its print.
#include <hddmgr_core/ConfigPrint.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_testkit/Wait.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <string>

namespace
{

using NHddMgrConfigurationData::CConfigData;
using NHddMgrConfigurationData::configData;

class ConfigPrint : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        world.enableSlog("local");
    }
    // The system log keeps a message on one line, its line breaks as blanks.
    int logCount(std::string part)
    {
        for (char& ch : part)
            if (ch == '\n')
                ch = ' ';
        return hddmgr_test::logCount(world, part);
    }

    plat::test::World world;
};

TEST(ConfigData, CompiledInValues)
{
    const CConfigData& c = configData();
    EXPECT_EQ(32000, c.hddWaitMs());
    EXPECT_EQ(33000, c.partitionsWaitMs());
    EXPECT_STREQ("/dev/hd0", c.eideMountPoint);
    EXPECT_EQ(2000, c.persistencyWaitMs);
    EXPECT_EQ(5000, c.powerModePollMs);
    EXPECT_STREQ("ErrorMemory", c.usedErrorMemoryRole);
    const int sm[] = {c.smStartupInfoTimeoutMs, c.smKeyChangeTimeoutMs, c.smTempRaiseTimeoutMs,
                      c.smPowerSwitchTimeoutMs, c.smPowerCycleDelayMs,  c.smBootPowerCycleExtraMs,
                      c.smMaxBootPowerCycles};
    const int expected[] = {8000, 6000, 900000, 10000, 5000, 28000, 10};
    for (size_t i = 0; i < sizeof sm / sizeof sm[0]; ++i)
        EXPECT_EQ(expected[i], sm[i]) << i;
}

TEST(ConfigData, ArgumentsJoinedUpToNinetyEightCharacters)
{
    const std::string a49(49, 'a');
    const std::string b48(48, 'b');
    const std::string b49(49, 'b');
    struct
    {
        std::vector<const char*> params;
        std::string joined;
    } const cases[] = {
        {{"ext4", "e2fsck", "e2fsck", "-p", "x", nullptr}, "e2fsck -p x"},
        {{"ext4", "t", a49.c_str(), b48.c_str(), nullptr}, a49 + " " + b48}, // 98 in all
        {{"ext4", "t", a49.c_str(), b49.c_str(), "z", nullptr}, a49},        // 99 would not fit
        {{"ext4", "t", a49.c_str(), "", b49.c_str(), nullptr}, a49 + " "},   // stops at the first that does not fit
        {{"ext4", "t", nullptr}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.joined, NHddMgrGeneral::joinUtilArguments(c.params.data())) << c.joined;
    EXPECT_EQ("", NHddMgrGeneral::joinUtilArguments(nullptr));
}

TEST_F(ConfigPrint, SixSectionsOfTheCompiledInConfiguration)
{
    NHddMgrGeneral::printConfiguration(configData(), false, true);
    const char* const parts[] = {
        "HDDMgr configuration version 1.0.1. It consists of 6 sections\n(see below)",
        "Dummy mode :              'DISABLED'\nTemperature monitoring :  'ENABLED'",
        "EIDE driver mountpoint :  '/dev/hd0'\nEIDE driver mountpt wait timeout : '32'\nPark heads on exit : 'TRUE'",
        "Critical temperature threshold, min/max [degrees] : '-30/85'\nWarning temperature threshold, min/max "
        "[degrees] : '-27/80'",
        "Critical height threshold, min/max [metres] : '-300/5650'\nWarning height threshold, min/max [metres] : "
        "'-100/5450'\nSlope1Height : '7000'\nHeight update timeout [seconds] : '60'\nheightCritValReportInterval : "
        "'10'\nSMART polling interval : '600'\n",
        "Please look at subsections 3.1-3.4 for the information",
        "Section 3.1 :\nDevice : '/dev/hd0t177'\nMountpoint : '/mnt/data'\nPartition type : 'ext4'\nExtended mount "
        "parameters : 'none'\nMount flags : '0X21'\nMount-specific error : '117'\nAutomatism flags : '0X1'",
        "Section 4 : Please look at subsections 4.1-4.2 for the partition check commands for each FS type\nPartition "
        "checking process relative priority : '0'",
        "Section 4.2\nFS type : 'ext4'\nCheck command : 'e2fsck'\nCheck command 'OK' status=0, specific "
        "error=1\nArguments : 'e2fsck -p '",
        "Section 5.2\nFS type : 'ext4'\nFormat command : 'mke2fs'\nFormat command 'OK' status=0, specific "
        "error=0\nArguments : 'mke2fs -q -F -t ext4 '",
        " HDDMgr SI:                <HDDMgr>\n",
        "Rolenames of SI used by HddMgr :\n DSYSErrorMemoryAppClient SI : <ErrorMemory>",
    };
    for (const char* p : parts)
        EXPECT_EQ(1, logCount(p)) << p;
}

TEST_F(ConfigPrint, EmptyTablesAndDummyMode)
{
    CConfigData c = configData();
    const NHddMgrConfigurationData::SPartitionParams noParts[] = {{nullptr, nullptr, nullptr, nullptr, 0, 0, 0}};
    const NHddMgrConfigurationData::SUtilParams noUtils[] = {{0, 0, nullptr}};
    c.partitionParams = noParts;
    c.checkUtils = noUtils;
    c.formatUtils = nullptr;
    NHddMgrGeneral::printConfiguration(c, true, false);
    EXPECT_EQ(1, logCount("Dummy mode :              'ENABLED'"));
    EXPECT_EQ(1, logCount("Park heads on exit : 'FALSE'"));
    EXPECT_EQ(1, logCount("Section 3 : There are no configured partitions"));
    EXPECT_EQ(1, logCount("Section 4 : No partition check commands defined"));
    EXPECT_EQ(1, logCount("Section 5 : No partition format commands defined"));
}

} // namespace
