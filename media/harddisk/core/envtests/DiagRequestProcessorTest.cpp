// The diagnosis request processor over the hard-disk model: the caches,
// concurrent reads, self-tests and off-line collection, vendor information.
#include "DriveFixture.hpp"

#include <hddmgr_common/HMNameTables.hpp>

#include <cstdio>
#include <future>

namespace
{

using namespace drive_test;
using links::rec;
using NHDDMgrDSI::SDiagJob;
using NHDDMgrDSI::SDiagResponse;
typedef CHDDMgrDiagRequestProcessor D;

// Fills in only what a request needs; the attribute, log and self-test ids default to 0.
SDiagJob job(int request, uint8_t attribute = 0, uint8_t log = 0, uint8_t selfTest = 0)
{
    SDiagJob j;
    j.requestId = request;
    j.attributeId = attribute;
    j.logAddress = log;
    j.selfTestId = selfTest;
    return j;
}

class Diag : public DriveTest
{
protected:
    void SetUp() override
    {
        DriveTest::SetUp();
        diag.init();
        // The ageing test delivers ticks by this id, so a missing timer fails here already.
        ASSERT_GT(diag.timerId(), 0);
    }
    // The one response of the next request.
    SDiagResponse last()
    {
        const auto all = rec().waitResponses(1);
        EXPECT_FALSE(all.empty());
        return all.empty() ? SDiagResponse() : all.back().second;
    }
    // Runs one request and returns its response, whether it is sent from this thread or a later
    // one. The count taken before tells the new response from earlier ones, and the request must
    // add exactly one. If none comes in time, the result is a default response.
    SDiagResponse ask(std::function<void()> request)
    {
        const size_t before = rec().waitResponses(0).size();
        request();
        const auto all = rec().waitResponses(before + 1);
        EXPECT_EQ(all.size(), before + 1);
        return all.size() > before ? all.back().second : SDiagResponse();
    }
    // Pass-through records of the model with this ATA command and feature.
    int ataCount(uint8_t command, int feature = -1)
    {
        // Two hex digits and the terminator. The mask below keeps the feature to two digits as
        // well; a default of -1 prints as FF but is not compared.
        char cmdHex[3];
        char featHex[3];
        std::snprintf(cmdHex, sizeof cmdHex, "%02X", command);
        std::snprintf(featHex, sizeof featHex, "%02X", feature & 0xFF);
        int n = 0;
        for (const std::string& t : devsim::test::logTexts(modelLog()))
        {
            const size_t at = t.find("cdb=");
            // The command is byte 14 of the 16-byte pass-through block and the feature is byte 4.
            // With two digits a byte they start at 28 and 8, so at least 30 digits must follow
            // "cdb=".
            if (t.rfind("pt ", 0) != 0 || at == std::string::npos || t.size() < at + 4 + 30)
                continue;
            const std::string cdb = t.substr(at + 4);
            if (cdb.compare(28, 2, cmdHex) == 0 && (feature < 0 || cdb.compare(8, 2, featHex) == 0))
                ++n;
        }
        return n;
    }
};

// A parameter needs an entry in the attribute sector and in the threshold sector; result 4 stands
// for a missing one. The static parameterAnswer() is then given edited sectors, a case the model
// does not offer.
TEST_F(Diag, SmartParametersFromBothSectors)
{
    const SDiagJob five = job(NHDDMgrDSI::REQUEST_GET_SMART_PARAMETER, 5);
    SDiagResponse r = ask([&] { diag.GetSMARTParameter(&five); });
    EXPECT_EQ(r.result, 1u);
    EXPECT_EQ(r.values, (std::vector<uint32_t>{0x33, 100, 100, 36}));
    EXPECT_EQ(r.data.size(), 6u);
    EXPECT_TRUE(diag.attributeCacheValid());
    // In neither sector.
    const SDiagJob nine = job(NHDDMgrDSI::REQUEST_GET_SMART_PARAMETER, 9);
    r = ask([&] { diag.GetSMARTParameter(&nine); });
    // The second request got its answer without reading again, which the count of 1 in the log
    // confirms.
    EXPECT_EQ(r.result, 4u);
    // Answered from the caches.
    EXPECT_EQ(logged("GetSMARTParameter : update SMART attribute values sector cache"), 1);

    // The model lists every attribute in its threshold sector: 0xC2 is
    // taken out of a copy of it.
    uint8_t attributes[512];
    uint8_t thresholds[512];
    ASSERT_EQ(0, drive.getEideSmartAttributesSector(attributes, sizeof attributes));
    ASSERT_EQ(0, drive.getEideSmartThresholdsSector(thresholds, sizeof thresholds));
    SDiagResponse own;
    D::parameterAnswer(0xC2, attributes, thresholds, own);
    EXPECT_EQ(own.result, 1u);
    EXPECT_EQ(own.values, (std::vector<uint32_t>{0x22, 35, 40, 0}));
    // Walks 30 entries of 12 bytes behind a 2-byte header, from offset 2 to 350. With its id
    // zeroed the entry is no longer found.
    for (size_t at = 2; at < 2 + 30 * 12; at += 12)
        if (thresholds[at] == 0xC2)
            thresholds[at] = 0;
    // The attribute sector still lists 0xC2, so this result comes from the missing threshold
    // alone.
    D::parameterAnswer(0xC2, attributes, thresholds, own);
    EXPECT_EQ(own.result, 4u);
}

// Two requests for the same sector meet while the first read is held in the model. The second must
// join that read instead of starting its own, and both get the same data.
TEST_F(Diag, TwoConcurrentReadsFillTheCacheOnce)
{
    ASSERT_EQ(cmd("hold"), "ok");
    const SDiagJob values = job(NHDDMgrDSI::REQUEST_READ_SMART_ATTRIBUTE_VALUES);
    // Runs on another thread because the call blocks until the model releases the command.
    auto first = std::async(std::launch::async, [&] { diag.doProcessAttributeSector(values, D::ANSWER_SECTOR); });
    ASSERT_TRUE(devsim::test::waitForLog(modelLog(), "held "));
    // Called only after the model has logged the held command, so the first read is surely under
    // way. This call has to return without the data: the release that completes the read comes
    // later on this same thread.
    diag.doProcessAttributeSector(values, D::ANSWER_SECTOR);
    EXPECT_EQ(logged("doProcessAttributeSector : simultaneous SMART attributes read requests"), 1);
    EXPECT_FALSE(diag.attributeCacheValid());
    ASSERT_EQ(cmd("release"), "ok");
    // Waits for the first reader to finish, so the cache is settled before it is checked.
    first.get();
    const auto all = rec().waitResponses(2);
    ASSERT_EQ(all.size(), 2u);
    for (const auto& r : all)
    {
        EXPECT_EQ(r.second.result, 1u);
        EXPECT_EQ(r.second.data.size(), 512u);
    }
    EXPECT_EQ(all[0].second.data, all[1].second.data);
    // One update for two responses shows that the sector was read once.
    EXPECT_EQ(logged("doProcessAttributeSector : try to update SMART Attribute sector cache"), 1);
    EXPECT_TRUE(diag.attributeCacheValid());
}

// The status in the sector changes while a self-test runs, so a kept copy would go stale. The
// request is answered from the sector, but the cache stays invalid until a read finds the test
// ended.
TEST_F(Diag, ASectorOfARunningSelfTestIsNotKept)
{
    SDiagResponse r = ask([&] { diag.executeSelfTest(job(NHDDMgrDSI::REQUEST_EXECUTE_SMART_SELF_TEST, 0, 0, 2)); });
    EXPECT_EQ(r.result, 1u);
    r = ask(
        [&]
        {
            diag.doProcessAttributeSector(job(NHDDMgrDSI::REQUEST_GET_SMART_SELF_TEST_EXECUTION_STATUS),
                                          D::ANSWER_EXECUTION_STATUS);
        });
    EXPECT_EQ(r.result, 1u);
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_EQ(r.values[0], 2u); // in progress
    EXPECT_FALSE(diag.attributeCacheValid());
    // Once it ended, the sector is kept.
    ASSERT_EQ(cmd("advance 600000"), "ok");
    r = ask(
        [&]
        {
            diag.doProcessAttributeSector(job(NHDDMgrDSI::REQUEST_GET_SMART_SELF_TEST_EXECUTION_STATUS),
                                          D::ANSWER_EXECUTION_STATUS);
        });
    // Status 1 with nothing remaining, the same pair that the status byte 0x00 gives in the table
    // test below.
    EXPECT_EQ(r.values, (std::vector<uint32_t>{1, 0}));
    EXPECT_TRUE(diag.attributeCacheValid());
}

// The cache lives for 300 ticks of the processor's timer: 299 leave it valid and the next one
// drops it. The following request then has to read the sector again.
TEST_F(Diag, TheAttributeCacheAgesOut)
{
    const SDiagJob parameter = job(NHDDMgrDSI::REQUEST_GET_SMART_PARAMETER, 1);
    ask([&] { diag.GetSMARTParameter(&parameter); });
    EXPECT_EQ(logged(added("DIAG", diag.timerId(), 1000, 1000)), 1);
    for (int i = 0; i < 299; ++i)
        deliverDiag(diag.timerId());
    EXPECT_TRUE(diag.attributeCacheValid());
    deliverDiag(diag.timerId() + 1); // not its timer
    deliverDiag(diag.timerId());
    EXPECT_FALSE(diag.attributeCacheValid());
    EXPECT_EQ(logged("Invalidated SMART attribute values sector cache..."), 1);
    // Command 0xB0 is ATA SMART and feature 0xD0 reads its data, so this counts reads of the
    // attribute sector.
    const int reads = ataCount(0xB0, 0xD0);
    ask([&] { diag.GetSMARTParameter(&parameter); });
    EXPECT_EQ(ataCount(0xB0, 0xD0), reads + 1);
    EXPECT_EQ(logged("GetSMARTParameter : update SMART attribute values sector cache"), 2);
    // A refresh without a job reads the attribute sector again.
    diag.refreshAttributeSector();
    // The request just before had filled the cache again, so this further read shows that a
    // refresh goes to the drive even when the cache is valid.
    EXPECT_EQ(ataCount(0xB0, 0xD0), reads + 2);
}

// Vendor information is cached after the first request and dropped when access is withdrawn. Once
// access is back, one more IDENTIFY command fetches it again.
TEST_F(Diag, VendorInformationAfterAccessWasWithdrawn)
{
    const SDiagJob vendor = job(NHDDMgrDSI::REQUEST_GET_VENDOR_INFORMATION);
    SDiagResponse r = ask([&] { diag.getVendorInformation(&vendor); });
    EXPECT_EQ(r.result, 1u);
    ASSERT_EQ(r.texts.size(), 3u);
    EXPECT_EQ(r.texts[0].rfind("EIDE TEST DISK", 0), 0u);
    // The capacity is in bytes: 4096 sectors of 512 bytes make 2097152.
    EXPECT_EQ(r.capacity, 4096u * 512u);
    // 0xEC is the ATA IDENTIFY DEVICE command. The count must stay the same over the repeated
    // request, which shows that the cache answered.
    const int identifies = ataCount(0xEC);
    ask([&] { diag.getVendorInformation(&vendor); });
    EXPECT_EQ(ataCount(0xEC), identifies);

    diag.setDriveAccess(false);
    drive.changeUserDriveAccessState(false);
    r = ask([&] { diag.getVendorInformation(&vendor); });
    // Without access the request is still answered, with result 2 and placeholder values, so a
    // client must look at the result before it uses texts or capacity.
    EXPECT_EQ(r.result, 2u);
    EXPECT_EQ(r.texts, (std::vector<std::string>{"UNKNOWN", "UNKNOWN", "UNKNOWN"}));
    EXPECT_EQ(r.capacity, 0x0DEADBEEFBADBEEFull);
    NHDDMgrDSI::TExtensionList list;
    // With no job the information goes into the list instead of a response. Without access that is
    // the model entry alone, with an empty text.
    diag.getVendorInformation(nullptr, &list);
    EXPECT_EQ(list, (NHDDMgrDSI::TExtensionList{{"HDDModel", ""}}));

    // Empties the record, so that the comparison below sees just what the return of access causes.
    rec().take();
    drive.changeUserDriveAccessState(true);
    diag.setDriveAccess(true);
    EXPECT_EQ(rec().take(), (std::vector<std::string>{"job fsm"}));
    r = ask([&] { diag.getVendorInformation(&vendor); });
    EXPECT_EQ(r.result, 1u);
    EXPECT_EQ(r.texts[1].rfind("S1", 0), 0u);
    // One more than before the withdrawal: the old information was not used again.
    EXPECT_EQ(ataCount(0xEC), identifies + 1);
    list.clear();
    diag.getVendorInformation(nullptr, &list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].first, "HDDModel");
    EXPECT_EQ(list[1].first, "HDDSerialNumber");
    EXPECT_EQ(list[2].first, "HDDFirmwareRevision");
    EXPECT_EQ(list[2].second.rfind("F1", 0), 0u);
}

// The vendor request also checks whether SMART is enabled and turns it on if it is not. Feature
// 0xD8 of command 0xB0 is the enable operation, and it must be sent exactly once.
TEST_F(Diag, DisabledSmartOperationsAreEnabled)
{
    ASSERT_EQ(0, drive.ctrlSmartOperations(false));
    const int enables = ataCount(0xB0, 0xD8);
    const SDiagJob vendor = job(NHDDMgrDSI::REQUEST_GET_VENDOR_INFORMATION);
    ask([&] { diag.getVendorInformation(&vendor); });
    EXPECT_EQ(logged("Smart operations are disabled, try to enable them..."), 1);
    EXPECT_EQ(logged("Enabled smart operations"), 1);
    EXPECT_EQ(ataCount(0xB0, 0xD8), enables + 1);
    // A second processor on the same drive makes the check anew and finds SMART enabled by the
    // first. Null for both job and list leaves it nothing to answer.
    CHDDMgrDiagRequestProcessor fresh{gate, drive};
    fresh.getVendorInformation(nullptr, nullptr);
    EXPECT_EQ(logged("Smart operations are enabled"), 1);
}

// An unknown test id is refused with result 5 before anything reaches the drive, so the
// pass-through count does not move.
TEST_F(Diag, SelfTestRequests)
{
    const int before = modelCount("pt ");
    SDiagResponse r = ask([&] { diag.executeSelfTest(job(NHDDMgrDSI::REQUEST_EXECUTE_SMART_SELF_TEST, 0, 0, 4)); });
    EXPECT_EQ(r.result, 5u);
    EXPECT_EQ(modelCount("pt "), before);
    EXPECT_EQ(logged("unknown smart test id 4"), 1);
    // Abort (127), short (1), extended (2).
    const std::pair<int, uint8_t> cases[] = {{1, 127}, {2, 1}, {3, 2}};
    for (const auto& c : cases)
    {
        // Feature 0xD4 is the SMART operation that starts or aborts a self-test. Each known id
        // must send it once.
        const int sent = ataCount(0xB0, 0xD4);
        r = ask([&]
                { diag.executeSelfTest(job(NHDDMgrDSI::REQUEST_EXECUTE_SMART_SELF_TEST, 0, 0, uint8_t(c.first))); });
        EXPECT_EQ(ataCount(0xB0, 0xD4), sent + 1) << c.first;
    }
}

// Goes through the read-only status requests one after another. Different answer kinds share
// doProcessAttributeSector(), which picks the fields out of the same sector.
TEST_F(Diag, StatusRequests)
{
    SDiagResponse r = ask(
        [&] {
            diag.doProcessAttributeSector(job(NHDDMgrDSI::REQUEST_GET_SMART_SELF_TEST_POLLING_TIME),
                                          D::ANSWER_POLLING_TIME);
        });
    EXPECT_EQ(r.values, (std::vector<uint32_t>{2, 60}));
    r = ask(
        [&]
        {
            diag.doProcessAttributeSector(job(NHDDMgrDSI::REQUEST_GET_OFFLINE_DATA_COLLECTION_TIME),
                                          D::ANSWER_COLLECTION_TIME);
        });
    EXPECT_EQ(r.values, (std::vector<uint32_t>{30}));
    r = ask([&] { diag.GetSMARTReturnStatus(job(NHDDMgrDSI::REQUEST_GET_SMART_RETURN_STATUS)); });
    EXPECT_EQ(r.values, (std::vector<uint32_t>{1}));
    // Brings attribute 5 down to 10, below its threshold of 36 seen in the parameter test, so the
    // return status changes from 1 to 2.
    ASSERT_EQ(cmd("smart 5 10"), "ok");
    r = ask([&] { diag.GetSMARTReturnStatus(job(NHDDMgrDSI::REQUEST_GET_SMART_RETURN_STATUS)); });
    EXPECT_EQ(r.values, (std::vector<uint32_t>{2}));
    EXPECT_EQ(D::returnStatusValue(HddCommonIO::SMART_UNKNOWN), 0u);

    r = ask([&] { diag.ReadDriveDiagnsticStatus(job(NHDDMgrDSI::REQUEST_READ_DRV_DIAGNOSTIC_STATUS)); });
    EXPECT_EQ(r.result, 1u);
    EXPECT_EQ(r.values, (std::vector<uint32_t>{1}));
    EXPECT_EQ(logged("drive diagnostic status is 0x1"), 1);

    // Reads log 6 straight from the drive as the reference; the processor must pass on the same
    // 512 bytes unchanged.
    uint8_t direct[512];
    ASSERT_EQ(0, drive.getEideSmartLogSector(6, direct, sizeof direct));
    r = ask([&] { diag.ReadSMARTLogSector(job(NHDDMgrDSI::REQUEST_READ_SMART_LOG_SECTOR, 0, 6)); });
    EXPECT_EQ(r.result, 1u);
    EXPECT_EQ(r.data, std::vector<uint8_t>(direct, direct + 512));
    r = ask([&] { diag.ReadSMARTAttributeThresholds(job(NHDDMgrDSI::REQUEST_READ_SMART_ATTRIBUTE_THRESHOLDS)); });
    EXPECT_EQ(r.data.size(), 512u);
    EXPECT_EQ(r.data[2], 1); // the first entry's id
}

// With the drive gone each request still gets its response, with result 10. The failed sector read
// carries no data and leaves the cache invalid, so a later request has to try the drive again.
TEST_F(Diag, AGoneDriveIsNotAccessible)
{
    ASSERT_EQ(cmd("pin off"), "ok");
    SDiagResponse r = ask([&] { diag.GetSMARTReturnStatus(job(NHDDMgrDSI::REQUEST_GET_SMART_RETURN_STATUS)); });
    EXPECT_EQ(r.result, 10u);
    EXPECT_EQ(r.values, (std::vector<uint32_t>{0}));
    EXPECT_EQ(logged("GetSMARTReturnStatus : failed with <DRIVE_NOT_ACCESSIBLE>"), 1);
    r = ask([&]
            { diag.doProcessAttributeSector(job(NHDDMgrDSI::REQUEST_READ_SMART_ATTRIBUTE_VALUES), D::ANSWER_SECTOR); });
    EXPECT_EQ(r.result, 10u);
    EXPECT_TRUE(r.data.empty());
    EXPECT_FALSE(diag.attributeCacheValid());
}

TEST(DiagTables, StatusBytes)
{
    // The top bit is ignored, so 0x82 gives 2 just as 0x02 does. Other high bits are not: 0x43
    // gives 0 and not 3. Codes without a meaning of their own, such as 0x07, also give 0.
    const std::pair<uint8_t, uint32_t> offline[] = {{0x00, 1}, {0x01, 0}, {0x02, 2}, {0x03, 3}, {0x04, 4}, {0x05, 5},
                                                    {0x06, 6}, {0x07, 0}, {0x82, 2}, {0x0A, 0}, {0x43, 0}};
    for (const auto& c : offline)
        EXPECT_EQ(D::offlineStatus(c.first), c.second) << int(c.first);
    struct Case
    {
        uint8_t byte;
        uint32_t status, remaining;
    };
    // The high digit holds the status and the low digit the part remaining. The latter counts only
    // while a test runs: 0xF7 gives status 2 with 7 remaining, but 0x17 gives 3 with 0. Unassigned
    // codes such as 0x85 give 0 for both.
    const Case selfTest[] = {{0x00, 1, 0}, {0x17, 3, 0}, {0x20, 4, 0}, {0x30, 5, 0}, {0x40, 9, 0}, {0x50, 6, 0},
                             {0x60, 7, 0}, {0x70, 8, 0}, {0x85, 0, 0}, {0xE0, 0, 0}, {0xF7, 2, 7}};
    for (const Case& c : selfTest)
    {
        // Preset to a value no case expects, so an output left unwritten fails the check.
        uint32_t status = 99;
        uint32_t remaining = 99;
        D::selfTestStatus(c.byte, status, remaining);
        EXPECT_EQ(status, c.status) << int(c.byte);
        EXPECT_EQ(remaining, c.remaining) << int(c.byte);
    }
    // Success gives 1, -1 gives the result for a drive that is not accessible, and the positive
    // errors tried here both give 2.
    const std::pair<int, uint32_t> results[] = {{0, 1}, {-1, 10}, {1, 2}, {5, 2}};
    for (const auto& c : results)
        EXPECT_EQ(D::resultOf(c.first), c.second) << c.first;
    const std::pair<int, uint32_t> returns[] = {
        {HddCommonIO::SMART_GOOD, 1}, {HddCommonIO::SMART_BAD, 2}, {HddCommonIO::SMART_UNKNOWN, 0}};
    for (const auto& c : returns)
        EXPECT_EQ(D::returnStatusValue(c.first), c.second) << c.first;
}

// A drive that lacks a capability answers 11 for it and runs the other.
class DiagCapability : public Diag, public ::testing::WithParamInterface<std::pair<int, bool>>
{
protected:
    // Appends the capability byte under test to the common disk description, for example
    // "offline-capability 0x4B".
    std::string disk() const override
    {
        char line[64];
        std::snprintf(line, sizeof line, "offline-capability 0x%02X\n", GetParam().first);
        return std::string(kDisk) + line;
    }
};

TEST_P(DiagCapability, AMissingCapabilityIsNotSupported)
{
    const bool selfTests = GetParam().second;
    SDiagResponse r = ask([&] { diag.executeSelfTest(job(NHDDMgrDSI::REQUEST_EXECUTE_SMART_SELF_TEST, 0, 0, 2)); });
    // Each drive supports exactly one of the two operations, so one request gives 1 and the other
    // 11, and the two expectations are mirror images.
    EXPECT_EQ(r.result, selfTests ? 1u : 11u);
    r = ask([&] { diag.executeOfflineDataCollection(job(NHDDMgrDSI::REQUEST_EXECUTE_OFFLINE_DATA_COLLECTION)); });
    EXPECT_EQ(r.result, selfTests ? 11u : 1u);
    EXPECT_EQ(logged(selfTests ? "Off-line data collection is not supported by HDD!"
                               : "Requested SMART self-test is not supported by HDD!"),
              1);
}

// The two bytes differ only in bits 3 and 4. 0x4B has bit 3 set and runs the off-line collection;
// 0x53 has bit 4 set and runs the self-tests.
INSTANTIATE_TEST_SUITE_P(Drives, DiagCapability,
                         ::testing::Values(std::make_pair(0x4B, false), std::make_pair(0x53, true)));

} // namespace
