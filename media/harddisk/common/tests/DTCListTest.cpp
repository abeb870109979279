// The DTC list, the report entries with their environment bytes, the hex
// dump and the name tables.
#include <hddmgr_common/DTCList.hpp>
#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>
#include <hddmgr_testkit/Wait.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace NHddMgrGeneral;

// Copies the buffer's bytes into a vector, so that EXPECT_EQ can compare them with an expected
// list and print both when they differ.
std::vector<uint8_t> bytesOf(const CZyBuffer& b)
{
    return std::vector<uint8_t>(b.getData(), b.getData() + b.getSize());
}

// An item whose segments carry other than its declared size.
class CSplitItem : public CEnvDataItem
{
public:
    // The declared size goes to the base class while the parts are kept as given, so nothing here
    // forces their sum to agree with it. That mismatch is what the invalid item of the tests below
    // is built on.
    CSplitItem(uint16_t id, int size, std::vector<std::vector<uint8_t>> parts)
        : CEnvDataItem(id, size), mParts(std::move(parts))
    {
    }
    // Hands out part n as one segment. The pointer leads into mParts, so it holds while the item
    // lives.
    SEnvSegment segment(unsigned n) const override
    {
        // A null segment of length 0 marks the end for a caller that counts n upwards.
        if (n >= mParts.size())
            return SEnvSegment{nullptr, 0};
        return SEnvSegment{mParts[n].data(), uint16_t(mParts[n].size())};
    }

private:
    std::vector<std::vector<uint8_t>> mParts;
};

// Pins the table that the index functions, the definitions, the entries and the data slots share:
// position i must mean the same DTC in all of them.
TEST(DTCList, TwelveRowsWithIdVersionAndInitialResult)
{
    struct Row
    {
        const char* name;
        uint32_t id;
        uint16_t major, minor;
        int32_t result;
    };
    // The order is part of the expectation, since row i is compared with index i. HDD_SAFE_MODE is
    // the one row that starts INACTIVE rather than PASSED.
    const Row rows[] = {
        {"HDD_MALFUNC_STARTUP", 0x04B20004u, 1, 1, DTC_RESULT_PASSED},
        {"HDD_MALFUNC_RUNTIME", 0x04B20003u, 1, 0, DTC_RESULT_PASSED},
        {"PARTITION_CHECK_FAILURE", 0x04B20006u, 1, 1, DTC_RESULT_PASSED},
        {"PARTITION_FORMAT_FAILURE", 0x04B20007u, 1, 0, DTC_RESULT_PASSED},
        {"CRITICAL_TEMP", 0x04B20050u, 1, 0, DTC_RESULT_PASSED},
        {"CRITICAL_SMART", 0xC4B2C0C0u, 1, 0, DTC_RESULT_PASSED},
        {"CRITICAL_HEIGHT", 0x04B200A0u, 1, 0, DTC_RESULT_PASSED},
        {"REALLOCATED_SECTORS_COUNT", 0x04B20005u, 1, 0, DTC_RESULT_PASSED},
        {"PENDING_SECTORS_COUNT", 0x04B20008u, 1, 0, DTC_RESULT_PASSED},
        {"BITFLIP_DETECTION", 0x04B20009u, 1, 0, DTC_RESULT_PASSED},
        {"HDD_FAILURE", 0x04B20001u, 1, 0, DTC_RESULT_PASSED},
        {"HDD_SAFE_MODE", 0x04B2BC63u, 1, 0, DTC_RESULT_INACTIVE},
    };
    SDTCList& list = getDTCList();
    // Two calls must give the same object, so a caller that changes the list changes it for the
    // other callers too.
    EXPECT_EQ(&list, &getDTCList());
    // An ASSERT, because the loop below indexes twelve elements and must not run on a shorter
    // list.
    ASSERT_EQ(12u, list.count);
    for (unsigned i = 0; i < 12; ++i)
    {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(r.name, getDTCNameByIndex(i));
        EXPECT_STREQ(r.name, getDTCName(r.id));
        EXPECT_EQ(r.id, list.definitions[i].id);
        EXPECT_EQ(r.major, list.definitions[i].versionMajor);
        EXPECT_EQ(r.minor, list.definitions[i].versionMinor);
        EXPECT_EQ(r.id, list.entries[i].dtcId);
        EXPECT_EQ(r.major, list.entries[i].versionMajor);
        EXPECT_EQ(r.minor, list.entries[i].versionMinor);
        EXPECT_EQ(r.result, list.entries[i].testResult);
        // Before a first update no entry refers to environment data and the buffers are empty.
        EXPECT_EQ(nullptr, list.entries[i].envData);
        EXPECT_EQ(0u, list.data[i].buffer.getSize());
    }
}

TEST(DTCList, NamesOfUnknownIdsAndOfTestResults)
{
    EXPECT_STREQ("UNKNOWN", getDTCName(0x04B20002u));
    EXPECT_STREQ("UNKNOWN", getDTCName(0));
    // 0 to 3 are the named results. 7 and -1 lie on either side of that range and must give a
    // printable name instead of reading outside the table.
    const std::pair<int32_t, const char*> results[] = {{0, "PASSED"},  {1, "FAILED"},  {2, "INACTIVE"},
                                                       {3, "ABORTED"}, {7, "UNKNOWN"}, {-1, "UNKNOWN"}};
    for (const auto& r : results)
        EXPECT_STREQ(r.second, getDTCTestResultName(r.first)) << r.first;
}

TEST(DTCList, OnOffStateLookupIsCaseSensitive)
{
    const char* const names[] = {"Unloaded", "Operable", "FullyOperable", "Shutdown", "PrepareShutdown", "Error"};
    for (int i = 0; i < 6; ++i)
    {
        // Starts at -1, which is no valid state, so a lookup that returns true without storing the
        // index is caught.
        int index = -1;
        EXPECT_TRUE(getOnOffStateIndex(names[i], index)) << names[i];
        EXPECT_EQ(i, index);
        EXPECT_STREQ(names[i], getOnOffStateName(i));
    }
    // The match is on the whole string and its case: "Operable " fails for its trailing blank
    // although "Operable" is a state.
    for (const char* bad : {"fullyoperable", "FULLYOPERABLE", "Operable ", "", "Running"})
    {
        // 42 is a marker: a failed lookup must leave the caller's index as it was.
        int index = 42;
        EXPECT_FALSE(getOnOffStateIndex(bad, index)) << bad;
        EXPECT_EQ(42, index);
    }
    int index = 42;
    EXPECT_FALSE(getOnOffStateIndex(nullptr, index));
    // Six states have the indexes 0 to 5, so 6 is the first one without a name. This function
    // answers it with null, not with a text such as "UNKNOWN".
    EXPECT_EQ(nullptr, getOnOffStateName(6));
}

TEST(DTCList, RequestAndAttributeNames)
{
    using namespace NHDDMgrDSI;
    // 31 and 11 are the first numbers past the two tables and the negative ones lie before them.
    // Both sides must give the marker text.
    const std::pair<int, const char*> requests[] = {{0, "REQUEST_REMOUNT_PARTITION"},
                                                    {15, "REQUEST_SIMU_PARTITIONS_MOUNT_STATE"},
                                                    {16, "REQUEST_GET_VENDOR_INFORMATION"},
                                                    {28, "REQUEST_READ_DRV_DIAGNOSTIC_STATUS"},
                                                    {30, "REQUEST_GET_VERSION_INFO"},
                                                    {31, "!UNKNOWN_REQUEST!"},
                                                    {-1, "!UNKNOWN_REQUEST!"}};
    for (const auto& r : requests)
        EXPECT_STREQ(r.second, getRequestName(r.first)) << r.first;
    const std::pair<int, const char*> attributes[] = {{0, "DSYSHDDMgr::Temperature"},
                                                      {4, "DSYSHDDMgr::Partitions & DSYSHDDMgr::PartitionInfo"},
                                                      {8, "DSYSErrorMemoryAppClientService::DTC_INFO_VIRTUAL"},
                                                      {10, "DSYSHDDMgr::PartitionTableState"},
                                                      {11, "!UNKNOWN_ATTRIBUTE!"},
                                                      {-3, "!UNKNOWN_ATTRIBUTE!"}};
    for (const auto& a : attributes)
        EXPECT_STREQ(a.second, getAttributeName(a.first)) << a.first;
}

// Gives each test a list and a DTCData of its own, so changes made here don't reach the shared
// object of getDTCList().
class DTCReportEntryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        world.enableSlog("local");
        // Needed for the results to be reported as set: with active at 0 the update gives
        // INACTIVE, as a test below shows.
        data.active = 1;
        entry = list.entries[DTC_HDD_MALFUNC_RUNTIME];
    }
    plat::test::World world;
    SDTCList list;
    DTCData data;
    DTCReportEntry entry{};
};

TEST_F(DTCReportEntryTest, TwoItemsGiveTheirIdsSizesAndBytes)
{
    const uint8_t four[4] = {0x78, 0x56, 0x34, 0x12};
    const uint8_t two[2] = {0xAA, 0x55};
    CEnvDataItem a(0x4251, 4), b(0x0001, 2);
    a.setPayload(four);
    b.setPayload(two);
    // Items form a chain through next, and the order of the chain is the order of the bytes in the
    // buffer.
    a.next = &b;
    data.envData = &a;
    data.flags = DTC_FG_ENV_DATA;
    ASSERT_TRUE(data.setFailed());
    EXPECT_TRUE(updateDTCInfoReportEntry(data, entry));
    EXPECT_EQ(DTC_RESULT_FAILED, entry.testResult);
    // The entry points at the buffer inside data instead of holding a copy, so data must outlive
    // the use of the entry, and a later update changes what the entry shows.
    ASSERT_EQ(&data.buffer, entry.envData);
    // u16 id, u16 size and the payload per item: 8 + 6 bytes.
    const std::vector<uint8_t> want = {0x51, 0x42, 0x04, 0x00, 0x78, 0x56, 0x34,
                                       0x12, 0x01, 0x00, 0x02, 0x00, 0xAA, 0x55};
    EXPECT_EQ(want, bytesOf(data.buffer));
    // The second update without a change sends nothing.
    EXPECT_FALSE(updateDTCInfoReportEntry(data, entry));
    EXPECT_EQ(nullptr, entry.envData);
    EXPECT_EQ(DTC_RESULT_FAILED, entry.testResult);
    // A change reports again, with the bytes as they are now.
    ASSERT_TRUE(data.setPassed());
    // The result ends as FAILED, just as it was last reported. The passage through PASSED is
    // enough to make the update report again.
    ASSERT_TRUE(data.setFailed());
    // Item b now has no payload and is left out together with its header: 14 bytes shrink to the 8
    // of item a.
    b.resetPayload();
    EXPECT_TRUE(updateDTCInfoReportEntry(data, entry));
    EXPECT_EQ((std::vector<uint8_t>{0x51, 0x42, 0x04, 0x00, 0x78, 0x56, 0x34, 0x12}), bytesOf(data.buffer));
}

TEST_F(DTCReportEntryTest, WithoutEnvironmentDataOrInactive)
{
    // Without the flag or without items: no buffer, but sent once.
    CEnvDataItem a(2, 1);
    const uint8_t one = 4;
    a.setPayload(&one);
    data.envData = &a;
    data.setFailed();
    EXPECT_TRUE(updateDTCInfoReportEntry(data, entry));
    EXPECT_EQ(nullptr, entry.envData);
    data.flags = DTC_FG_ENV_DATA;
    data.envData = nullptr;
    // Returns true again although neither setFailed nor setPassed ran since the call before.
    // Compare the test above, where a repeated call after sent environment data returns false.
    EXPECT_TRUE(updateDTCInfoReportEntry(data, entry));
    EXPECT_EQ(nullptr, entry.envData);
    // An inactive DTC reports INACTIVE and never asks to be sent.
    data.active = 0;
    data.flags = 0;
    // The entry's result comes from the active flag here, whatever data.testResult holds.
    EXPECT_FALSE(updateDTCInfoReportEntry(data, entry));
    EXPECT_EQ(DTC_RESULT_INACTIVE, entry.testResult);
    // setPassed and setFailed leave INACTIVE alone.
    data.testResult = DTC_RESULT_INACTIVE;
    EXPECT_FALSE(data.setFailed());
    EXPECT_FALSE(data.setPassed());
    EXPECT_EQ(DTC_RESULT_INACTIVE, data.testResult);
}

TEST_F(DTCReportEntryTest, InvalidItemIsOverwrittenAndEmptyItemSkipped)
{
    // An empty first item, an item whose segments give 3 of its 4 bytes,
    // then a good two-segment item of 3 bytes.
    CEnvDataItem empty(0x4206, 28);
    // The parts add up to 2 + 1 = 3 bytes against a declared 4, which makes the item invalid.
    CSplitItem bad(0x0004, 4, {{1, 2}, {3}});
    CSplitItem good(0x4207, 3, {{0xC1, 0xC2}, {0xC3}});
    empty.next = &bad;
    bad.next = &good;
    data.envData = &empty;
    data.flags = DTC_FG_ENV_DATA;
    data.setFailed();
    EXPECT_TRUE(updateDTCInfoReportEntry(data, entry));
    // 7 bytes remain: id 0x4207 and size 3, low byte first, then the two segments joined. The good
    // item starts at offset 0, where the invalid one would have stood.
    EXPECT_EQ((std::vector<uint8_t>{0x07, 0x42, 0x03, 0x00, 0xC1, 0xC2, 0xC3}), bytesOf(data.buffer));
    EXPECT_EQ(1, hddmgr_test::logCount(world, "updateDTCInfoReportEntry : ERROR: Environment data are invalid!"));
    // An invalid last item leaves nothing of itself behind.
    good.next = nullptr;
    // The old link from bad to good has to go before good is linked to bad, or the chain would
    // become a ring without an end.
    bad.next = nullptr;
    empty.next = &good;
    good.next = &bad;
    data.setPassed();
    data.setFailed();
    EXPECT_TRUE(updateDTCInfoReportEntry(data, entry));
    // Here no later item overwrites the invalid one, so the buffer's size itself must exclude it.
    EXPECT_EQ((std::vector<uint8_t>{0x07, 0x42, 0x03, 0x00, 0xC1, 0xC2, 0xC3}), bytesOf(data.buffer));
}

TEST(DTCHexDump, WritesWhileMoreThanFourCharactersRemain)
{
    CZyBuffer buffer;
    const uint8_t bytes[5] = {0x00, 0x0f, 0xa5, 0xff, 0x10};
    buffer.copyTo(bytes, 5, 0);
    struct Case
    {
        size_t length;
        int written;
        const char* text;
    };
    // A byte takes three characters. With length 16, four bytes use 12 and leave 4, which is not
    // more than four, so the fifth is dropped. With 17, 5 are left and it is written, giving 15.
    const Case cases[] = {{14, 12, "00 0f a5 ff "},
                          {16, 12, "00 0f a5 ff "},
                          {17, 15, "00 0f a5 ff 10 "},
                          {64, 15, "00 0f a5 ff 10 "},
                          {5, 3, "00 "},
                          {4, 0, ""},
                          {1, 0, ""}};
    for (const Case& c : cases)
    {
        // Filled with x, so a missing terminator shows up as a wrong text.
        std::vector<char> text(c.length, 'x');
        EXPECT_EQ(c.written, hexDump(text.data(), text.size(), buffer)) << c.length;
        EXPECT_STREQ(c.text, text.data()) << c.length;
    }
    // An empty buffer must still write the terminator and so replace the old text.
    char text[8] = "zzz";
    EXPECT_EQ(0, hexDump(text, sizeof text, CZyBuffer()));
    EXPECT_STREQ("", text);
}

TEST(DTCListDeath, PayloadSizeMustFitSixteenBits)
{
    // EXPECT_EXIT matches its pattern against the standard error of the child process, so the
    // message must go there and not to the system log.
    HMCommon::setDebugOutput(HMCommon::DBG_OUT_CONSOLE);
    // 70000 cut to 16 bits is 4464, which no longer equals the argument. The child ends with -1,
    // seen by the parent as 255.
    EXPECT_EXIT(CEnvDataItem(1, 70000), ::testing::ExitedWithCode(255),
                "payloadSize >= 0 && payloadSize == mEnvDataLen");
    EXPECT_EXIT(CEnvDataItem(1, -1), ::testing::ExitedWithCode(255), "payloadSize >= 0");
    HMCommon::setDebugOutput(HMCommon::DBG_OUT_SLOG);
    // The largest size that fits must be accepted unchanged.
    CEnvDataItem max(1, 65535);
    EXPECT_EQ(65535, max.size());
}

} // namespace
