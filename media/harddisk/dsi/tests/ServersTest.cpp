// The three servers as init builds them, with the job hand-off and the path
// lookup of a test core: which requests become which jobs, what the jobs
// carry, and which are answered without one.
#include <hddmgr_dsi/SGHDDMgr.hpp>
#include <hddmgr_dsi/SGHDDMgrDebug.hpp>
#include <hddmgr_dsi/SGHDDMgrDiag.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>
#include <hddmgr_core/DSIJob.hpp>
#include <hddmgr_core/HDDMgrDSIManager.hpp>
#include <hddmgr_core/WALogic.hpp>
#include <hddmgr_testkit/DsiRequest.hpp>
#include <hddmgr_testkit/Wait.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace NHDDMgrDSI;

// Jobs the servers handed over, in the order of the requests. The fixture owns them until
// releaseQueued gives them back. The vector outlives a single test, so SetUp clears it.
std::vector<CDSIJob*> gQueued;
bool gAccept = true;

// Takes the place of the job processor's queue. A true answer means the job now belongs to
// gQueued; a false one means it is already back in the pool, so the server must not touch it after
// a refusal.
bool queueJob(CDSIJob& job)
{
    if (!gAccept)
    {
        // As the job processor does with a full queue.
        CDSIJobManager::releaseJob(&job);
        return false;
    }
    gQueued.push_back(&job);
    return true;
}

// Knows one partition, index 0, under one device path and one mount path; the flag decides which
// of the two counts. "/mnt/data" with byDevice true therefore gives -1, which the invalid device
// path case relies on.
int partitionOfPath(const char* path, bool byDevice)
{
    return std::strcmp(path, byDevice ? "/dev/hd0t177" : "/mnt/data") == 0 ? 0 : -1;
}

CDSIIStream received(const std::vector<uint8_t>& payload, uint32_t updateId)
{
    return hddmgr_test::receivedRequest(payload, updateId);
}

class Servers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        world.enableSlog("local");
        HMCommon::setVerbosity(3);
        // Both managers keep state outside the fixture, so they are reset ahead of init; jobs or
        // services of an earlier test would otherwise show in busy() and in the lookups below.
        CHDDMgrDSIManager::resetForTests();
        CDSIJobManager::resetForTests();
        gQueued.clear();
        gAccept = true;
        SDSIManagerConfig c;
        c.hddMgrRole = c.hddMgrDebugRole = c.hddMgrDiagRole = c.onOffRole = c.versionInfoClientRole =
            c.errorMemoryAppClientRole = "HDDMgr";
        c.usedErrorMemoryRole = "ErrorMemory";
        // The manager gets pointers to fixture members, so TearDown resets it while these members
        // still exist.
        c.hddMgrValues = &values;
        c.hddMgrDebugValues = &debugValues;
        c.queueJob = &queueJob;
        c.partitionOfPath = &partitionOfPath;
        ASSERT_EQ(CHDDMgrDSIManager::init(c), 0);
        // A service of another class makes dynamic_cast return null, and the assertion then ends
        // the set-up before a test body uses the pointer.
        main = dynamic_cast<CSGHDDMgr*>(CDSIServices::service(INTERFACE_HDDMGR));
        debug = dynamic_cast<CSGHDDMgrDebug*>(CDSIServices::service(INTERFACE_HDDMGR_DEBUG));
        diag = dynamic_cast<CSGHDDMgrDiag*>(CDSIServices::service(INTERFACE_HDDMGR_DIAG));
        ASSERT_TRUE(main && debug && diag);
    }
    void TearDown() override
    {
        releaseQueued();
        CHDDMgrDSIManager::resetForTests();
        CDSIJobManager::resetForTests();
        HMCommon::setVerbosity(1);
    }
    // What the job processor does after the answer.
    void releaseQueued()
    {
        for (CDSIJob* j : gQueued)
        {
            // For these two requests param2 is an integer that holds the address of a heap record.
            // Only requestId tells the record's type, so it is deleted here with that type before
            // the job is given back. A further request with a heap record needs a branch of its
            // own.
            if (j->requestId == REQUEST_WRITE_ACCESS)
                delete reinterpret_cast<NHddMgrGeneral::requestorInfo*>(j->param2);
            if (j->requestId == REQUEST_SIMU_SMART_ATTRIBUTES)
                delete reinterpret_cast<TSmartInfoList*>(j->param2);
            CDSIJobManager::releaseJob(j);
        }
        gQueued.clear();
    }
    int busy()
    {
        int32_t b = 0, peak = 0;
        CDSIJobManager::getUsageStatistics(b, peak);
        return b;
    }
    int logs(const std::string& text) { return hddmgr_test::logCount(world, text); }

public:
    plat::test::World world;
    SHDDMgrInitialValues values;
    SHDDMgrDebugInitialValues debugValues;
    CSGHDDMgr* main = nullptr;
    CSGHDDMgrDebug* debug = nullptr;
    CSGHDDMgrDiag* diag = nullptr;
};

TEST_F(Servers, EachRequestBecomesItsJob)
{
    struct SCase
    {
        const char* what;
        std::function<void(Servers&)> call;
        int32_t interfaceId, requestId, priority;
        // Parameters travel as pointer-sized unsigned integers, so a negative argument has to be
        // sign-extended through intptr_t: -12 is expected as 0xfffffffffffffff4 with 64-bit
        // pointers, and a zero-extended 0xfffffff4 would fail.
        std::uintptr_t param1, param2;
        // False for the requests without a response; the session handle is compared for these
        // alone.
        bool withSession;
    };
    // Interface ids are 0 for main, 1 for debug and 2 for diag. The named paths resolve to
    // partition 0, the empty path to -1 for all partitions. Sector 255 is the highest one
    // accepted; 256 is refused in a later test.
    const SCase cases[] = {
        {"remount", [](Servers& t) { t.main->requestRemountPartition("/mnt/data", DSYSHDDMgr::MountState(7), false); },
         0, REQUEST_REMOUNT_PARTITION, 1, 0, 7, true},
        {"check", [](Servers& t) { t.main->requestCheckPartition("/dev/hd0t177", true); }, 0, REQUEST_CHECK_PARTITION,
         0, 0, 0, true},
        {"format", [](Servers& t) { t.main->requestFormatPartition("/mnt/data", false); }, 0, REQUEST_FORMAT_PARTITION,
         0, 0, 0, true},
        {"drive state", [](Servers& t) { t.main->requestSetDriveState(4); }, 0, REQUEST_SET_DRIVE_STATE, 2, 4, 0, true},
        {"fs info, all", [](Servers& t) { t.main->requestGetPartitionFSInfo(""); }, 0, REQUEST_GET_PARTITION_FS_INFO, 0,
         std::uintptr_t(intptr_t(-1)), 0, true},
        {"height", [](Servers& t) { t.main->requestSetHeight(-12); }, 0, REQUEST_SET_HEIGHT, 2,
         std::uintptr_t(intptr_t(-12)), 0, true},
        {"SMART parameter", [](Servers& t) { t.diag->requestGetSMARTParameter(0xc2); }, 2, REQUEST_GET_SMART_PARAMETER,
         0, 0xc2, 0, true},
        {"log sector 255", [](Servers& t) { t.diag->requestReadSMARTLogSector(255); }, 2, REQUEST_READ_SMART_LOG_SECTOR,
         0, 255, 0, true},
        {"vendor", [](Servers& t) { t.diag->requestGetVendorInformation(); }, 2, REQUEST_GET_VENDOR_INFORMATION, 0, 0,
         0, true},
        {"debug temperature", [](Servers& t) { t.debug->requestSetTemperature(-400); }, 1,
         REQUEST_DEBUG_SET_TEMPERATURE, 2, std::uintptr_t(intptr_t(-400)), 0, true},
        {"debug drive state", [](Servers& t) { t.debug->requestSetDriveState(9); }, 1, REQUEST_DEBUG_SET_DISK_STATE, 2,
         9, 0, true},
        {"print configuration", [](Servers& t) { t.debug->requestPrintConfiguration(); }, 1,
         REQUEST_PRINT_CONFIGURATION, 2, 0, 0, false},
        {"verbosity", [](Servers& t) { t.debug->requestSetVerbosity(5); }, 1, REQUEST_SET_VERBOSITY, 2, 5, 0, false},
        {"mount state", [](Servers& t) { t.debug->requestSimulateCfgPartitionsMountState(true); }, 1,
         REQUEST_SIMU_PARTITIONS_MOUNT_STATE, 0, 1, 0, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.call(*this);
        // Must be the fatal form: without exactly one job the index below would be out of range or
        // name a job left from the case before.
        ASSERT_EQ(gQueued.size(), 1u);
        const CDSIJob& j = *gQueued[0];
        EXPECT_EQ(j.interfaceId, c.interfaceId);
        EXPECT_EQ(j.requestId, c.requestId);
        EXPECT_EQ(j.priority, c.priority);
        EXPECT_EQ(j.param1, c.param1);
        EXPECT_EQ(j.param2, c.param2);
        // A direct call has no pending request: the handle of a request
        // without a response is -1 by definition.
        if (!c.withSession)
        {
            EXPECT_EQ(j.sessionHandle, -1);
        }
        releaseQueued();
    }
    // Comes from the remount case: state 7 has no name for the log, yet it still reaches the job
    // as param2.
    EXPECT_EQ(logs("mount mode=<!UNKNOWN!>"), 1);
    EXPECT_EQ(busy(), 0);
}

TEST_F(Servers, WriteAccessAndSimulationRecordsReachTheJobWhole)
{
    main->requestWriteAccess("/mnt/data", false, "navigation", 30);
    DSYSHDDMgrDebug::SmartAttributeSimulationList sims;
    sims.push_back(DSYSHDDMgrDebug::SmartAttributeSimulation(0xc2, 1, 55));
    sims.push_back(DSYSHDDMgrDebug::SmartAttributeSimulation(5, 2, 0x1122334455667788ull));
    debug->requestSimulateSmartAttributes(sims);
    debug->requestSimulateSmartAttributes(DSYSHDDMgrDebug::SmartAttributeSimulationList());
    ASSERT_EQ(gQueued.size(), 3u);
    const auto* wa = reinterpret_cast<const NHddMgrGeneral::requestorInfo*>(gQueued[0]->param2);
    ASSERT_NE(wa, nullptr);
    EXPECT_EQ(wa->seconds, 30u);
    EXPECT_STREQ(wa->name.getBuffer(), "navigation");
    EXPECT_EQ(gQueued[0]->param1, 0u);
    const auto* list = reinterpret_cast<const TSmartInfoList*>(gQueued[1]->param2);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, 0xc2);
    EXPECT_EQ((*list)[0].type, 1);
    EXPECT_EQ((*list)[0].value, 55);
    EXPECT_EQ((*list)[1].id, 5);
    // The constant uses all eight bytes, so a value cut to 32 bits would come out as 0x55667788
    // and fail. The cast makes both sides unsigned.
    EXPECT_EQ(uint64_t((*list)[1].value), 0x1122334455667788ull);
    // An empty list still makes a job, with an empty list.
    const auto* none = reinterpret_cast<const TSmartInfoList*>(gQueued[2]->param2);
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(gQueued[2]->sessionHandle, -1);
}

TEST_F(Servers, InvalidParametersAreAnsweredWithoutAJob)
{
    // Each call is paired with the log text it must produce. The count runs over the whole test,
    // so a case needs a text that no other case writes. "/mnt/data" fails the check case because
    // the flag asks for a device path, and zero seconds is refused even with a valid path.
    const std::pair<std::function<void(Servers&)>, const char*> cases[] = {
        {[](Servers& t) { t.main->requestRemountPartition("/mnt/none", DSYSHDDMgr::MOUNT_STATE_READWRITE, false); },
         "requestRemountPartition : </mnt/none> mount path is invalid!"},
        {[](Servers& t) { t.main->requestCheckPartition("/mnt/data", true); },
         "requestCheckPartition : </mnt/data> device path is invalid!"},
        {[](Servers& t) { t.main->requestFormatPartition("/x", false); },
         "requestFormatPartition : </x> mount path is invalid!"},
        {[](Servers& t) { t.main->requestGetPartitionFSInfo("/x"); },
         "Failed get partition FS Info : </x> path doesn`t belong to any of the configured partitions"},
        {[](Servers& t) { t.main->requestWriteAccess("/mnt/data", false, "nav", 0); },
         "requestWriteAccess : requestor=<nav>, path=</mnt/data> : partition write access time should more than zero!"},
        {[](Servers& t) { t.main->requestWriteAccess("/x", false, "nav", 5); },
         "requestWriteAccess : requestor=<nav> : </x> mount path is invalid!"},
        {[](Servers& t) { t.diag->requestReadSMARTLogSector(256); }, "log sector 256 out of range"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.second);
        c.first(*this);
        EXPECT_EQ(logs(c.second), 1);
        EXPECT_TRUE(gQueued.empty());
        EXPECT_EQ(busy(), 0);
    }
}

TEST_F(Servers, RefusedJobsAreLoggedAndLeaveNothingAllocated)
{
    // queueJob refuses from here on, but by then the job has been created. It gives back the job
    // alone, so the record behind param2 of the write access and simulation requests is left for
    // the server to free.
    gAccept = false;
    main->requestWriteAccess("/mnt/data", false, "navigation", 30);
    DSYSHDDMgrDebug::SmartAttributeSimulationList sims;
    sims.push_back(DSYSHDDMgrDebug::SmartAttributeSimulation(0xc2, 1, 55));
    debug->requestSimulateSmartAttributes(sims);
    debug->requestPrintConfiguration();
    diag->requestGetVendorInformation();
    main->requestSetHeight(3);
    // The texts must match letter for letter: the main and diag servers write HDDMgr here, the
    // debug server HddMgr.
    EXPECT_EQ(logs("requestWriteAccess : failed to service request, HDDMgr is overloaded!"), 1);
    EXPECT_EQ(logs("DebugSimulateSmartAttributes : failed to service request, HddMgr is overloaded!"), 1);
    EXPECT_EQ(logs("Unable to print configuration, HddMgr is overloaded!"), 1);
    EXPECT_EQ(logs("requestDiagGetVendorInformation : failed to service request, HDDMgr is overloaded!"), 1);
    EXPECT_EQ(logs("requestSetHeight : failed to service request, HDDMgr is overloaded!"), 1);
    EXPECT_EQ(busy(), 0);
    // The leak check at exit sees the records freed.
}

TEST_F(Servers, AFullPoolAndTheTerminationRefuseAtOnce)
{
    std::vector<CDSIJob*> held;
    // Takes the whole pool straight from the manager, so these jobs are not in gQueued and are
    // released by hand below. gAccept stays true, which makes the job creation and not the
    // hand-off the point of refusal.
    for (int i = 0; i < CDSIJobManager::JOB_CNT; ++i)
        held.push_back(CDSIJobManager::createJob(0, REQUEST_SET_HEIGHT, 2, i));
    debug->requestSetHeight(10);
    main->requestWriteAccess("/mnt/data", false, "navigation", 30);
    EXPECT_EQ(logs("DSI job queue is full!"), 2);
    EXPECT_EQ(logs("DebugRequestSetHeight : failed to service request, HddMgr is overloaded!"), 1);
    EXPECT_TRUE(gQueued.empty());
    // The pool must have room again before the termination is reported; otherwise the next refusal
    // could come from the full pool.
    for (CDSIJob* j : held)
        CDSIJobManager::releaseJob(j);
    CDSIJobManager::reportTermination();
    main->requestSetDriveState(3);
    EXPECT_EQ(logs("client request during HddMgr termination"), 1);
    EXPECT_EQ(logs("requestSetDriveState : failed to service request, HDDMgr is overloaded!"), 1);
    EXPECT_TRUE(gQueued.empty());
    EXPECT_EQ(busy(), 0);
}

TEST_F(Servers, AShortPayloadNeverReachesTheHandler)
{
    struct SCase
    {
        CDSIServer* server;
        uint32_t updateId;
        std::vector<uint8_t> whole;
    };
    // Integers are little-endian, and a string's length counts the terminating zero: 10 for the
    // nine characters of "/mnt/data". Two pad bytes then lead to offset 16, where four bytes hold
    // the device flag, here false. In the simulation list the value 9 starts at offset 16, since
    // 64-bit values are aligned to 8.
    const SCase cases[] = {
        {diag, DSYSHDDMgrDiag::UPD_ID_requestGetSMARTParameter, {0xc2}},
        {diag, DSYSHDDMgrDiag::UPD_ID_requestReadSMARTLogSector, {3, 0, 0, 0}},
        {debug, DSYSHDDMgrDebug::UPD_ID_requestSimulateSmartAttributes, {1, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0,
                                                                         0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}},
        {main, DSYSHDDMgr::UPD_ID_requestSetHeight, {7, 0, 0, 0}},
        {main, DSYSHDDMgr::UPD_ID_requestCheckPartition, {10,  0,   0,   0, '/', 'm', 'n', 't', '/', 'd',
                                                          'a', 't', 'a', 0, 0,   0,   0,   0,   0,   0}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.updateId);
        // Drops the last byte, which leaves the one-byte parameter request with an empty payload.
        CDSIIStream cut = received(std::vector<uint8_t>(c.whole.begin(), c.whole.end() - 1), c.updateId);
        c.server->processRequest(cut);
        EXPECT_EQ(cut.getError(), ERANGE);
        EXPECT_TRUE(gQueued.empty());
        // The same server then takes the complete payload, which shows that the failed read left
        // nothing behind in it.
        CDSIIStream whole = received(c.whole, c.updateId);
        c.server->processRequest(whole);
        EXPECT_EQ(whole.getError(), 0);
        EXPECT_EQ(gQueued.size(), 1u);
        releaseQueued();
    }
}

} // namespace
