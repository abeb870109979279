// The manager's servers with the real core in this process (the state
// machine, the job processor and the partition handler over hdd-model) and
// hddmgr-probe processes as clients, through the name registry.
#include "Fixture.hpp"

#include <hddmgr_common/HMNameTables.hpp>
#include <hddmgr_core/DSIJob.hpp>
#include <hddmgr_core/DSIThread.hpp>
#include <hddmgr_core/EnvironmentLinks.hpp>

#include <testkit/FrameworkTest.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{

using plat::test::Process;
using plat::test::World;
const int kWait = 30000;

// A command written to a probe becomes a DSI request, then a job or a direct refusal, and the
// response comes back as a line of text that the tests compare.
class ServiceTest : public fsm_test::FsmTest
{
protected:
    void SetUp() override
    {
        FsmTest::SetUp();
        NHDDMgrDSI::CHDDMgrDSIManager::resetForTests();
        NHDDMgrDSI::CDSIJobManager::resetForTests();
        registry = fwtest::startNameregistry(world);
        ASSERT_NE(registry, nullptr);
    }
    void TearDown() override
    {
        // The probes leave while the servers still run, then the DSI thread stops before the base
        // fixture takes the core down. The manager and the job pool are reset last, after both.
        for (auto& p : probes)
        {
            p->writeLine("quit");
            EXPECT_TRUE(p->expect("exit 0", nullptr, kWait));
        }
        probes.clear();
        NHDDMgrDSI::stopDSIThread();
        FsmTest::TearDown();
        NHDDMgrDSI::CHDDMgrDSIManager::resetForTests();
        NHDDMgrDSI::CDSIJobManager::resetForTests();
    }
    // A probe connected to the three interfaces.
    Process& probe()
    {
        // Held by pointer, so the returned reference stays valid when a later probe makes the
        // vector grow.
        probes.push_back(world.spawn("local", {World::binary("hddmgr-probe")}));
        Process& p = *probes.back();
        EXPECT_TRUE(p.expect("ready", nullptr, kWait));
        std::vector<std::string> want = {"connected DSYSHDDMgr", "connected DSYSHDDMgrDiag",
                                         "connected DSYSHDDMgrDebug"};
        std::string line;
        // The three connections may be reported in any order, so each line seen is struck off and
        // other lines are ignored. A timeout ends the loop with names left over, which fails the
        // expectation.
        while (!want.empty() && p.readLine(line, kWait))
            want.erase(std::remove(want.begin(), want.end(), line), want.end());
        EXPECT_TRUE(want.empty());
        return p;
    }
    // The first line after the command that starts with a response's or an
    // attribute's name; "sent" lines and the other updates are passed.
    std::string answer(Process& p, const std::string& command, const std::string& prefix)
    {
        // Lines are matched by prefix, not by command, so a response still outstanding from an
        // earlier command would be taken for this one. Commands without a response go through
        // writeLine instead.
        p.writeLine(command);
        std::string line;
        EXPECT_TRUE(p.expect(prefix, &line, kWait)) << command;
        return line;
    }
    // The model's SMART READ LOG pass-throughs (ATA 0xB0, feature 0xD5).
    int readLogs()
    {
        int n = 0;
        for (const std::string& t : devsim::test::logTexts(devsim::test::logPath(world, "local", "hdd-model")))
        {
            // The CDB is logged as hex, two digits a byte: digits 28 and 29 are byte 14, the ATA
            // command, and digits 8 and 9 are byte 4, the feature, of a 16-byte pass-through. The
            // length is tested first because compare throws when its start lies beyond the end of
            // the string.
            const size_t at = t.find("cdb=");
            if (t.rfind("pt ", 0) == 0 && at != std::string::npos && t.size() >= at + 4 + 30 &&
                t.compare(at + 4 + 28, 2, "B0") == 0 && t.compare(at + 4 + 8, 2, "D5") == 0)
                ++n;
        }
        return n;
    }

    std::unique_ptr<Process> registry;
    std::vector<std::unique_ptr<Process>> probes;
};

TEST_F(ServiceTest, MainRequestsAreAnsweredByTheirJobsOrAtOnce)
{
    toReady();
    Process& p = probe();
    // Each answer starts with the response id and the result, 1 for a request that was carried out
    // and 5 in the refused cases here. /mnt/data passed as a device path is refused although it is
    // a known mount point, and a write access of 0 seconds is refused like one for an unknown
    // path.
    const std::pair<const char*, const char*> cases[] = {
        {"check /mnt/none 0", "responseCheckPartition 0x80000002 5 22"},
        {"format /mnt/data 1", "responseFormatPartition 0x80000003 5 22"},
        {"remount /dev/none 2 1", "responseRemountPartition 0x80000001 5 22"},
        {"remount /mnt/data 7 0", "responseRemountPartition 0x80000001 5 "},
        {"writeaccess /mnt/data 0 nav 0", "responseWriteAccess 0x80000006 5 0"},
        {"writeaccess /mnt/none 0 nav 10", "responseWriteAccess 0x80000006 5 0"},
        {"fsinfo /mnt/none", "responseGetPartitionFSInfo 0x80000000 5 0"},
        {"fsinfo", "responseGetPartitionFSInfo 0x80000000 1 1 /mnt/data,ext4,1,"},
        {"fsinfo /mnt/data", "responseGetPartitionFSInfo 0x80000000 1 1 /mnt/data,ext4,1,"},
        {"height 300", "responseSetHeight 0x80000005 1"},
        {"drivestate 1", "responseSetDriveState 0x80000004 5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer(p, c.first, "response").rfind(c.second, 0), 0u) << c.first;
    EXPECT_EQ(logged("requestRemountPartition : path=</mnt/data>, mount mode=<!UNKNOWN!>, isDevicePath='FALSE'"), 1);
}

TEST_F(ServiceTest, AScriptGivenAtStartWaitsForItsInterfaces)
{
    // No server yet: without waiting, one command is answered at once.
    std::unique_ptr<Process> impatient = world.spawn("local", {World::binary("hddmgr-probe"), "--wait", "0"});
    impatient->writeLine("diag.vendor");
    std::string line;
    EXPECT_TRUE(impatient->expect("error ", &line, kWait));
    EXPECT_EQ(line, "error not connected: diag.vendor");
    impatient->writeLine("quit");
    EXPECT_TRUE(impatient->expect("exit 0", nullptr, kWait));
    // The script is read before the proxies connect; each command is sent
    // once its interface is there and gets its answer.
    probes.push_back(world.spawn("local", {World::binary("hddmgr-probe")}));
    Process& p = *probes.back();
    p.writeLine("diag.vendor");
    p.writeLine("fsinfo /mnt/data");
    ASSERT_TRUE(p.expect("ready", nullptr, kWait));
    toReady();
    // The two interfaces answer in either order.
    std::vector<std::string> want = {"responseGetVendorInformation 0x80000000 1 ",
                                     "responseGetPartitionFSInfo 0x80000000 "};
    while (!want.empty() && p.readLine(line, kWait))
        want.erase(
            std::remove_if(want.begin(), want.end(), [&](const std::string& w) { return line.rfind(w, 0) == 0; }),
            want.end());
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(want.empty()) << want.front();
}

TEST_F(ServiceTest, DiagRequestsAnswerTheirResponseIds)
{
    toReady();
    Process& p = probe();
    // The response ids run on from 0x80000000 in the order of the table, the thirteenth being
    // 0x8000000c. A parameter answer repeats the asked attribute id, as with 250, even when its
    // other fields are zero.
    const std::pair<const char*, const char*> cases[] = {
        // The identify strings keep their padding; 65536 sectors of 512 bytes.
        {"diag.vendor", "responseGetVendorInformation 0x80000000 1 'TEST DISK    "},
        {"diag.parameter 250", "responseGetSMARTParameter 0x80000001 4 250 0 0 0 0 0"},
        {"diag.returnstatus", "responseGetSMARTReturnStatus 0x80000002 "},
        {"diag.selftest 1", "responseExecuteSMARTSelfTest 0x80000003 "},
        {"diag.values", "responseReadSMARTAttributeValues 0x80000004 1 512"},
        {"diag.thresholds", "responseReadSMARTAttributeThresholds 0x80000005 1 512"},
        {"diag.log 256", "responseReadSMARTLogSector 0x80000006 2 0"},
        {"diag.diagstatus", "responseReadDriveDiagnosticStatus 0x80000007 "},
        {"diag.offline", "responseExecuteOfflineDataCollection 0x80000008 "},
        {"diag.offlinestatus", "responseGetOfflineDataCollectionStatus 0x80000009 "},
        {"diag.offlinetime", "responseGetOfflineDataCollectionTime 0x8000000a "},
        {"diag.selfteststatus", "responseGetSMARTSelfTestExecutionStatus 0x8000000b "},
        {"diag.pollingtime", "responseGetSMARTSelfTestPollingTime 0x8000000c "},
    };
    for (const auto& c : cases)
    {
        const std::string line = answer(p, c.first, "response");
        EXPECT_EQ(line.rfind(c.second, 0), 0u) << c.first << ": " << line;
    }
    // 65536 sectors times 512 bytes give 33554432. Serial and firmware are padded with blanks to
    // 20 and 8 characters.
    EXPECT_NE(answer(p, "diag.vendor", "response").find("'S1                  ' 'F1      ' 33554432"),
              std::string::npos);
    // A sector above 255 never reaches the drive.
    EXPECT_EQ(readLogs(), 0);
    EXPECT_EQ(answer(p, "diag.log 1", "response").rfind("responseReadSMARTLogSector 0x80000006 ", 0), 0u);
    // The count going from 0 to 1 for sector 1 also shows that the zero before was not due to a
    // log filter that matches nothing.
    EXPECT_EQ(readLogs(), 1);
}

TEST_F(ServiceTest, DebugRequestsAndTheirOneWayKin)
{
    toReady();
    Process& p = probe();
    // No response of its own: the next line is the temperature's.
    p.writeLine("debug.printconfig");
    EXPECT_EQ(answer(p, "debug.temperature 400", "response"), "responseSetTemperature 0x80000002 1");
    EXPECT_EQ(logged("DebugRequestPrintConfiguration"), 1);
    EXPECT_EQ(answer(p, "debug.height 700", "response"), "responseDebugSetHeight 0x80000001 1");
    EXPECT_EQ(answer(p, "debug.drivestate 9", "response"), "responseDebugSetDriveState 0x80000003 5");
    p.writeLine("debug.smart");
    p.writeLine("debug.verbosity 3");
    // The two commands before it have no response, so the answer to this later one marks the point
    // from which the log can be counted.
    EXPECT_EQ(answer(p, "debug.drivestate 5", "response"), "responseDebugSetDriveState 0x80000003 1");
    EXPECT_EQ(logged("Added <REQUEST_SIMU_SMART_ATTRIBUTES> DSI request to queue"), 1);
}

TEST_F(ServiceTest, DebugModeReachesAListenerOnlyOnceTheCorePublishesIt)
{
    // start() rather than toReady() holds the core in Initializing, before it has published the
    // debug mode.
    start();
    ASSERT_TRUE(waitState(fsm_test::Initializing));
    Process& p = probe();
    // The library sends a listener valid values only: nothing until then.
    p.writeLine("notify");
    // This request serves as a fence: its response ends the loop below, and a DebugMode line
    // caused by the notify would have to appear before it.
    p.writeLine("fsinfo /mnt/none");
    std::string line;
    while (p.readLine(line, kWait) && line.rfind("response", 0) != 0)
        EXPECT_NE(line.rfind("DebugMode", 0), 0u) << line;
    raise({NHddMgrGeneral::trigExitEarlyStartup});
    EXPECT_TRUE(p.expect("DebugMode 2 1", &line, kWait));
}

TEST_F(ServiceTest, InDummyModeDebugModeIsThereAtOnce)
{
    fsm_test::SOptions o;
    o.dummy = true;
    start(o);
    Process& p = probe();
    EXPECT_EQ(answer(p, "notify", "DebugMode"), "DebugMode 2 2");
}

TEST_F(ServiceTest, AttributeUpdatesFromTheCore)
{
    toReady();
    Process& p = probe();
    p.writeLine("notify");
    // The updates that follow the registration are read off up to this one, so that the lists
    // gathered below start with the test's own values.
    EXPECT_TRUE(p.expect("PartitionTableState ", nullptr, kWait));
    // Equal values while valid send nothing; after an invalidation the
    // same value is sent again.
    NHddMgrGeneral::publishAttribute(NHDDMgrDSI::ATTR_DUMMY_MODE, 1);
    NHddMgrGeneral::publishAttribute(NHDDMgrDSI::ATTR_DUMMY_MODE, 1);
    NHddMgrGeneral::invalidateAttribute(NHDDMgrDSI::ATTR_DUMMY_MODE);
    NHddMgrGeneral::invalidateAttribute(NHDDMgrDSI::ATTR_DUMMY_MODE);
    NHddMgrGeneral::publishAttribute(NHDDMgrDSI::ATTR_DUMMY_MODE, 1);
    NHddMgrGeneral::publishAttribute(NHDDMgrDSI::ATTR_DUMMY_MODE, 0);
    std::vector<std::string> seen;
    std::string line;
    while (p.readLine(line, kWait))
    {
        if (line.rfind("DummyMode ", 0) == 0)
            seen.push_back(line);
        if (line == "DummyMode 2 0")
            break;
    }
    // Six calls give four lines: 1 is sent and its repeat is not; the invalidation is sent as
    // validity 1 with the old value and its repeat is not; then 1 goes out again although the
    // value is unchanged, and 0 as a real change.
    EXPECT_EQ(seen, (std::vector<std::string>{"DummyMode 2 1", "DummyMode 1 1", "DummyMode 2 1", "DummyMode 2 0"}));
    // A partition list equal field by field to the last one sends nothing.
    std::vector<NHddMgrGeneral::SPartitionInfo> list(1);
    list[0].device = "/dev/x";
    list[0].mountPoint = "/mnt/x";
    list[0].checkStatus = 3;
    NHddMgrGeneral::CPartitionAttributePublisher::publishPartitions(list);
    NHddMgrGeneral::CPartitionAttributePublisher::publishPartitions(list);
    list[0].checkStatus = 4;
    NHddMgrGeneral::CPartitionAttributePublisher::publishPartitions(list);
    seen.clear();
    while (p.readLine(line, kWait))
    {
        // Filtering on /dev/x keeps out lists that name the core's real partition first. The check
        // status is the eighth field, so three calls with 3, 3 and 4 give two lines.
        if (line.rfind("Partitions 2 1 /dev/x", 0) == 0)
            seen.push_back(line);
        if (line == "Partitions 2 1 /dev/x,/mnt/x,0,1,1,1,0,4,0,0")
            break;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Partitions 2 1 /dev/x,/mnt/x,0,1,1,1,0,3,0,0",
                                              "Partitions 2 1 /dev/x,/mnt/x,0,1,1,1,0,4,0,0"}));
    // The partition-table state is not one the interface invalidates.
    NHddMgrGeneral::invalidateAttribute(NHDDMgrDSI::ATTR_PARTITION_TABLE_STATE);
    // A refused invalidation sends the client nothing, so the log is the place to see it; it is
    // polled because the event is handled on the DSI thread.
    EXPECT_TRUE(plat::test::waitUntil([&] { return logged("Event type 2, invalid attribute id 10") == 1; },
                                      plat::test::scaledTimeout(kWait)));
    // A partial overview replaces only the values of its mask.
    NHddMgrGeneral::SStateOverview o;
    o.first = 7;
    o.third = 9;
    NHddMgrGeneral::CPartitionAttributePublisher::publishStateOverview(o, 0x4);
    unsigned v[4] = {};
    // Mask 0x4 is bit 2, the third value. 9 has to arrive there while the 7 in the first value is
    // left out. The loop passes overviews without the 9, since the core may send its own as well.
    do
        ASSERT_TRUE(p.expect("StateOverview 2 ", &line, kWait));
    while (std::sscanf(line.c_str(), "StateOverview 2 %u %u %u %u", &v[0], &v[1], &v[2], &v[3]) != 4 || v[2] != 9);
    EXPECT_NE(v[0], 7u);
}

TEST_F(ServiceTest, AFullPoolOrTheTerminationIsAnsweredAtOnce)
{
    toReady();
    Process& p = probe();
    // Every job of the pool in flight.
    std::vector<NHDDMgrDSI::CDSIJob*> held;
    // The jobs are created and not released, which leaves no free one for a client request;
    // JOB_CNT keeps this right if the pool size changes.
    for (int i = 0; i < NHDDMgrDSI::CDSIJobManager::JOB_CNT; ++i)
        held.push_back(NHDDMgrDSI::CDSIJobManager::createJob(0, NHDDMgrDSI::REQUEST_SET_HEIGHT, 2, -1));
    const std::pair<const char*, const char*> cases[] = {
        {"remount /mnt/data 2 0", "responseRemountPartition 0x80000001 2 11"},
        {"check /mnt/data 0", "responseCheckPartition 0x80000002 2 11"},
        {"format /dev/hd0t1 1", "responseFormatPartition 0x80000003 2 11"},
        {"drivestate 3", "responseSetDriveState 0x80000004 2"},
        {"height 10", "responseSetHeight 0x80000005 2"},
        {"fsinfo", "responseGetPartitionFSInfo 0x80000000 2 0"},
        {"writeaccess /mnt/data 0 nav 10", "responseWriteAccess 0x80000006 2 0"},
        {"diag.vendor", "responseGetVendorInformation 0x80000000 2 'UNKNOWN' 'UNKNOWN' 'UNKNOWN' 0"},
        {"diag.parameter 9", "responseGetSMARTParameter 0x80000001 2 9 0 0 0 0 0"},
        {"diag.pollingtime", "responseGetSMARTSelfTestPollingTime 0x8000000c 2 0 0"},
        {"debug.temperature 100", "responseSetTemperature 0x80000002 2"},
    };
    // Compared in full, unlike the other tables: the answer to a request without a job has fixed
    // contents, with zeros or UNKNOWN in place of data and the attribute id 9 still echoed.
    for (const auto& c : cases)
        EXPECT_EQ(answer(p, c.first, "response"), c.second) << c.first;
    EXPECT_EQ(logged("DSI job queue is full!"), int(sizeof cases / sizeof cases[0]));
    // One-way requests are only logged: the next line is the height's.
    p.writeLine("debug.printconfig");
    EXPECT_EQ(answer(p, "debug.height 1", "response"), "responseDebugSetHeight 0x80000001 2");
    EXPECT_EQ(logged("Unable to print configuration, HddMgr is overloaded!"), 1);
    // The pool is free again after this, so the later refusal can come only from the termination.
    for (NHDDMgrDSI::CDSIJob* j : held)
        NHDDMgrDSI::CDSIJobManager::releaseJob(j);

    NHDDMgrDSI::CDSIJobManager::reportTermination();
    EXPECT_EQ(answer(p, "height 10", "response"), "responseSetHeight 0x80000005 2");
    EXPECT_EQ(logged("client request during HddMgr termination"), 1);
}

} // namespace
