// The job processor on the thread pool's workers: the reserve of each queue,
// full queues, termination and the handlers that need nothing else.
#include <hddmgr_core/JobProcessor.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>
#include <hddmgr_core/ConfigData.hpp>
#include <hddmgr_core/DiagRequestProcessor.hpp>
#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/EnvironmentController.hpp>
#include <hddmgr_core/Monitor.hpp>
#include <hddmgr_core/EideAccess.hpp>
#include <hddmgr_core/HDDMgrDSIManager.hpp>
#include <hddmgr_core/ITCGate.hpp>
#include <hddmgr_core/PartitionHandler.hpp>
#include <hddmgr_core/OnOffStateImpl.hpp>
#include <hddmgr_core/SmartDataSimu.hpp>
#include <hddmgr_core/ThreadPool.hpp>
#include <hddmgr_testkit/Wait.hpp>

#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include "Links.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace
{

using NHDDMgrDSI::CDSIJob;
using NHddMgrGeneral::CITCGate;
using NHddMgrGeneral::CJobProcessor;
using NHddMgrGeneral::CThreadPool;
using plat::test::waitUntil;

// What the handlers and the job pool saw; handlers block until opened.
struct SBoard
{
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int running[3] = {0, 0, 0};
    int maxRunning[3] = {0, 0, 0};
    std::vector<int> started; // session handles in start order
    std::vector<int> released;
    std::vector<NHDDMgrDSI::SJobResponse> responses;
    int internal = 0;

    int running_(int q)
    {
        std::lock_guard<std::mutex> l(m);
        return running[q];
    }
    size_t count(std::vector<int>& v)
    {
        std::lock_guard<std::mutex> l(m);
        return v.size();
    }
};
SBoard* gBoard = nullptr;

void blockingHandler(CJobProcessor&, CDSIJob& job)
{
    std::unique_lock<std::mutex> l(gBoard->m);
    const int q = job.priority;
    gBoard->started.push_back(job.sessionHandle);
    if (++gBoard->running[q] > gBoard->maxRunning[q])
        gBoard->maxRunning[q] = gBoard->running[q];
    gBoard->cv.wait(l, [] { return gBoard->open; });
    --gBoard->running[q];
}

void internalJob(CJobProcessor&)
{
    std::lock_guard<std::mutex> l(gBoard->m);
    ++gBoard->internal;
}

} // namespace

// The DTC list publication of the service-interface layer: no DTC changes here.
void NHddMgrGeneral::publishDTCList() {}
void NHddMgrGeneral::publishVersionList(const NHDDMgrDSI::TExtensionList&)
{
    links::rec().add("publish version list");
}

namespace NHDDMgrDSI
{
void CDSIJobManager::releaseJob(CDSIJob* job)
{
    std::lock_guard<std::mutex> l(gBoard->m);
    gBoard->released.push_back(job->sessionHandle);
}
void sendJobResponse(const SJobResponse& response, const CDSIJob&)
{
    std::lock_guard<std::mutex> l(gBoard->m);
    gBoard->responses.push_back(response);
}
void CDSIJobManager::getUsageStatistics(int32_t& busy, int32_t& peak)
{
    busy = 4;
    peak = 17;
}
} // namespace NHDDMgrDSI

namespace
{

class JobProcessor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        world.enableSlog("local");
        HMCommon::setVerbosity(3);
        gBoard = &board;
        // The pool needs a kernel hook consumer.
        pool.registerKernelHookEvent(pool.addExecutionContext("FSM", 0), &hook, -1);
        const CThreadPool::tECHandle ctx = pool.addExecutionContext("JobProcessor", 0);
        pool.registerQueueEvent(ctx, &processor, pool.addQuota(3, 5));
        gate.setContexts(-1, -1, -1, -1, -1, ctx);
    }
    void TearDown() override
    {
        openHandlers();
        pool.stop();
        HMCommon::setVerbosity(1);
        gBoard = nullptr;
    }
    void start(bool blocking = true)
    {
        if (blocking)
        {
            CJobProcessor::TRequestTable table;
            for (auto& f : table)
                f = &blockingHandler;
            processor.installRequestTable(table);
        }
        processor.installInternalJob(CJobProcessor::JOB_FSM, &internalJob);
        ASSERT_EQ(0, pool.initThreadPool(13, 16384));
    }
    CDSIJob& job(int priority, int request = NHDDMgrDSI::REQUEST_SET_HEIGHT, std::uintptr_t param = 0)
    {
        jobs.emplace_back();
        CDSIJob& j = jobs.back();
        j.priority = priority;
        j.requestId = request;
        j.sessionHandle = int(jobs.size());
        j.param1 = param;
        return j;
    }
    void openHandlers()
    {
        std::lock_guard<std::mutex> l(board.m);
        board.open = true;
        board.cv.notify_all();
    }
    int logCount(std::string part)
    {
        for (char& ch : part)
            if (ch == '\n')
                ch = ' ';
        return hddmgr_test::logCount(world, part);
    }

    struct : NHddMgrGeneral::IEventConsumer<NHddMgrGeneral::KERNEL_HOOK_EVENT>
    {
        void processEvent(const EventData&) override {}
    } hook;
    plat::test::World world;
    SBoard board;
    CThreadPool pool;
    CITCGate gate{pool};
    CJobProcessor processor{5, gate};
    std::deque<CDSIJob> jobs; // stable addresses
};

TEST_F(JobProcessor, OnePriorityAloneLeavesAThreadForEachOtherQueue)
{
    start();
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(processor.addDSIJob(job(0)));
    ASSERT_TRUE(waitUntil([&] { return board.running_(0) == 3; }));
    // The jobs of another priority start at once beside them.
    ASSERT_TRUE(processor.addDSIJob(job(2)));
    ASSERT_TRUE(waitUntil([&] { return board.running_(2) == 1; }));
    ASSERT_TRUE(processor.addDSIJob(job(1)));
    ASSERT_TRUE(waitUntil([&] { return board.running_(1) == 1; }));
    EXPECT_EQ(3, board.running_(0));
    openHandlers();
    ASSERT_TRUE(waitUntil([&] { return board.count(board.released) == 8; }));
    std::lock_guard<std::mutex> l(board.m);
    EXPECT_EQ(3, board.maxRunning[0]);
    EXPECT_EQ(8u, board.started.size());
}

TEST_F(JobProcessor, TheTwentyFirstWaitingJobOfAQueueIsRefused)
{
    start();
    // All five workers busy: three on queue 0, one each on 1 and 2.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(processor.addDSIJob(job(0)));
    ASSERT_TRUE(processor.addDSIJob(job(1)));
    ASSERT_TRUE(processor.addDSIJob(job(2)));
    ASSERT_TRUE(waitUntil([&] { return board.count(board.started) == 5; }));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(processor.addDSIJob(job(0))) << i;
    CDSIJob& refused = job(0);
    EXPECT_FALSE(processor.addDSIJob(refused));
    EXPECT_EQ(1, logCount("Failed to process <REQUEST_SET_HEIGHT> DSI request (priority=0) : job queue is full!"));
    {
        std::lock_guard<std::mutex> l(board.m);
        ASSERT_EQ(1u, board.released.size());
        EXPECT_EQ(refused.sessionHandle, board.released[0]);
    }
    EXPECT_TRUE(processor.addDSIJob(job(1)));
    EXPECT_TRUE(processor.addDSIJob(job(2)));
    EXPECT_TRUE(processor.addFSMJob());
    openHandlers();
    ASSERT_TRUE(waitUntil([&] { return board.count(board.started) == 27; }));
    ASSERT_TRUE(waitUntil([&] { return board.count(board.released) == 28; }));
    ASSERT_TRUE(waitUntil(
        [&]
        {
            std::lock_guard<std::mutex> l(board.m);
            return board.internal == 1;
        }));
}

TEST_F(JobProcessor, AfterTerminationNoWorkerTakesAnotherJob)
{
    start();
    for (int p = 0; p < 3; ++p)
        ASSERT_TRUE(processor.addDSIJob(job(p)));
    ASSERT_TRUE(processor.addDSIJob(job(0)));
    ASSERT_TRUE(processor.addDSIJob(job(0)));
    ASSERT_TRUE(waitUntil([&] { return board.count(board.started) == 5; }));
    ASSERT_TRUE(processor.addDSIJob(job(0)));
    ASSERT_TRUE(processor.addDSIJob(job(2)));
    processor.adminReportTermination();
    openHandlers();
    ASSERT_TRUE(waitUntil([&] { return board.count(board.released) == 5; }));
    pool.stop(); // every worker has returned
    EXPECT_EQ(5u, board.count(board.started));
    EXPECT_EQ(5u, board.count(board.released));
}

TEST_F(JobProcessor, PrintAndVerbosityRequests)
{
    processor.setServiceInfo(&pool, true, false);
    start(false);
    ASSERT_TRUE(processor.addDSIJob(job(0, NHDDMgrDSI::REQUEST_PRINT_CONFIGURATION)));
    ASSERT_TRUE(waitUntil([&] { return board.count(board.released) == 1; }));
    EXPECT_EQ(1, logCount("Dummy mode :              'ENABLED'"));
    EXPECT_EQ(1, logCount("Rolenames of SI used by HddMgr :\n DSYSErrorMemoryAppClient SI : <ErrorMemory>"));
    EXPECT_EQ(1, logCount("Section 2.1 Execution context <JobProcessor>"));
    ASSERT_TRUE(processor.addDSIJob(job(1, NHDDMgrDSI::REQUEST_PRINT_INTERNAL_STATE)));
    ASSERT_TRUE(waitUntil([&] { return board.count(board.released) == 2; }));
    EXPECT_EQ(1, logCount("Internal state info : \ndiskwardd [ver. 1.1.11]. pid: " + std::to_string(getpid()) +
                          ", build 'DMBUILDID:DISKWARDD:4'\nDSI job queue usage statistics : current load : 4 jobs, "
                          "maximum load : 17 jobs"));
    ASSERT_TRUE(processor.addDSIJob(job(2, NHDDMgrDSI::REQUEST_SET_VERBOSITY, 2)));
    ASSERT_TRUE(waitUntil([&] { return board.count(board.released) == 3; }));
    EXPECT_EQ(1, logCount("Set verbosity level to 2..."));
    EXPECT_EQ(2, HMCommon::verbosity());
    EXPECT_EQ(1, logCount("Finished processing DSI request 'REQUEST_SET_VERBOSITY', SH=3"));
    // A request without a handler fails instead of leaving its client waiting.
    const CJobProcessor::TRequestTable none = {};
    processor.installRequestTable(none);
    ASSERT_TRUE(processor.addDSIJob(job(0, NHDDMgrDSI::REQUEST_WRITE_ACCESS)));
    ASSERT_TRUE(waitUntil([&] { return board.count(board.released) == 4; }));
    std::lock_guard<std::mutex> l(board.m);
    ASSERT_EQ(1u, board.responses.size());
    EXPECT_EQ(2u, board.responses[0].result);
}

TEST(JobProcessorResults, PartitionCodesMapToRequestResults)
{
    const uint32_t expected[] = {1, 2, 7, 7, 2, 2, 2, 7, 5, 5, 6, 3, 8, 9, 5, 10, 2};
    for (int code = 0; code <= 16; ++code)
        EXPECT_EQ(expected[code], CJobProcessor::partitionResult(code)) << code;
    EXPECT_EQ(2u, CJobProcessor::partitionResult(-1));
}

TEST_F(JobProcessor, PartitionRequestsWithoutADrive)
{
    NHddMgrGeneral::CDtcReporter dtc;
    NHddMgrGeneral::CEideAccess drive(3, nullptr, nullptr, &dtc);
    NHddMgrGeneral::CPartitionHandler partitions(NHddMgrConfigurationData::configData(), gate, dtc, drive);
    processor.setPartitionHandler(&partitions);
    start(false);
    struct
    {
        int request;
        std::uintptr_t param1;
        std::uintptr_t param2;
        uint32_t result;
        size_t entries;
    } const cases[] = {
        {NHDDMgrDSI::REQUEST_REMOUNT_PARTITION, 0, 0, 5, 0}, // mount state 0: nothing done
        {NHDDMgrDSI::REQUEST_REMOUNT_PARTITION, 0, 4, 5, 0},
        {NHDDMgrDSI::REQUEST_REMOUNT_PARTITION, 9, 2, 5, 0}, // outside the table (invalid)
        // No partition device: every partition not present, an invalid entry each.
        {NHDDMgrDSI::REQUEST_GET_PARTITION_FS_INFO, std::uintptr_t(-1), 0, 6, 4},
        {NHDDMgrDSI::REQUEST_GET_PARTITION_FS_INFO, 1, 0, 6, 1},
        {NHDDMgrDSI::REQUEST_GET_PARTITION_FS_INFO, 7, 0, 1, 0}, // outside the table
    };
    for (const auto& c : cases)
    {
        const size_t before = board.count(board.released);
        CDSIJob& j = job(0, c.request, c.param1);
        j.param2 = c.param2;
        ASSERT_TRUE(processor.addDSIJob(j));
        ASSERT_TRUE(waitUntil([&] { return board.count(board.released) == before + 1; }));
        std::lock_guard<std::mutex> l(board.m);
        ASSERT_EQ(before + 1, board.responses.size());
        EXPECT_EQ(c.result, board.responses.back().result) << c.request << " " << c.param2;
        const auto& list = board.responses.back().fsInfo;
        ASSERT_EQ(c.entries, list.size()) << c.request;
        for (const auto& e : list)
            EXPECT_EQ(0, e.valid) << e.mountPoint;
        if (c.entries == 1)
        {
            EXPECT_EQ("/mnt/share", list[0].mountPoint);
        }
    }
    EXPECT_EQ(0u, partitions.stateFlags(0) & 0x6); // nothing mounted
    // Write access outside the table; the handler takes over the requestor.
    auto* requestor = new NHddMgrGeneral::requestorInfo();
    requestor->seconds = 10;
    CDSIJob& w = job(1, NHDDMgrDSI::REQUEST_WRITE_ACCESS, 9);
    w.param2 = reinterpret_cast<std::uintptr_t>(requestor);
    ASSERT_TRUE(processor.addDSIJob(w));
    ASSERT_TRUE(waitUntil([&] { return board.count(board.released) == std::size(cases) + 1; }));
    std::lock_guard<std::mutex> l(board.m);
    EXPECT_EQ(5u, board.responses.back().result);
}

TEST_F(JobProcessor, DriveStateHeightAndSimulationRequests)
{
    NHddMgrGeneral::CDtcReporter dtc;
    NHddMgrGeneral::CEideAccess drive(3, nullptr, nullptr, &dtc);
    NHddMgrGeneral::CEnvironmentController env(gate);
    NHddMgrGeneral::CHDDMgrDiagRequestProcessor diag(gate, drive);
    NHddMgrGeneral::CMonitor monitor(NHddMgrGeneral::CMonitor::SConfig(), gate, drive, env, dtc, &diag);
    processor.setEnvironment(&monitor, &env);
    processor.setDtcReporter(&dtc);
    links::rec().reset();
    start(false);
    using namespace NHDDMgrDSI;
    struct
    {
        int request;
        int32_t value;
        uint32_t result;
        const char* log;
    } const cases[] = {
        {REQUEST_SET_DRIVE_STATE, 1, 5, "Switching to drive state 1 is not supported"},
        {REQUEST_SET_DRIVE_STATE, 2, 5, "Switching to drive state 2 is not supported"},
        {REQUEST_SET_DRIVE_STATE, 7, 5, "Unknown drive state <7>"},
        {REQUEST_SET_DRIVE_STATE, 5, 1, "Drive state <5> switch..."},
        {REQUEST_SET_HEIGHT, 100, 1, "Set HddMgr height to <100> ..."},
        {REQUEST_SET_HEIGHT, 99999, 2, "Failed to set height <99999> with <Invalid argument>"},
        {REQUEST_DEBUG_SET_HEIGHT, -99999, 2, "Failed to set debug height <-99999>, error <Invalid argument>"},
        {REQUEST_DEBUG_SET_HEIGHT, 300, 1, "Set HddMgr debug height to <300> ..."},
        {REQUEST_DEBUG_SET_TEMPERATURE, 99999, 2, "Failed to set debug temp to <99999>, error <Invalid argument>"},
        {REQUEST_DEBUG_SET_TEMPERATURE, 250, 1, "Set HddMgr debug temp to <250> ..."},
        {REQUEST_DEBUG_SET_DISK_STATE, 3, 5, "Invalid drive state 3"},
        {REQUEST_DEBUG_SET_DISK_STATE, 5, 1, "Posted simulated disk status"},
        {REQUEST_DEBUG_SET_DISK_STATE, 1, 1, "Posted simulated disk status"},
        {REQUEST_SIMU_PARTITIONS_MOUNT_STATE, 0, 0, "Simulate 'NOT MOUNTED' configured partitions mount state"},
        {REQUEST_SIMU_PARTITIONS_MOUNT_STATE, 1, 0, "Simulate 'MOUNTED' configured partitions mount state"},
    };
    for (const auto& c : cases)
    {
        const size_t before = board.count(board.released);
        size_t sent;
        {
            std::lock_guard<std::mutex> l(board.m);
            sent = board.responses.size();
        }
        ASSERT_TRUE(processor.addDSIJob(job(0, c.request, std::uintptr_t(uint32_t(c.value)))));
        ASSERT_TRUE(waitUntil([&] { return board.count(board.released) == before + 1; }));
        {
            std::lock_guard<std::mutex> l(board.m);
            // Request 15 sends no answer.
            ASSERT_EQ(sent + (c.result ? 1 : 0), board.responses.size()) << c.log;
            if (c.result)
            {
                EXPECT_EQ(c.result, board.responses.back().result) << c.log;
            }
        }
        EXPECT_GE(logCount(c.log), 1) << c.log;
    }
    EXPECT_TRUE(monitor.debugMode());
    EXPECT_EQ(1u, links::rec().count("publish DSYSHDDMgrDebug::DebugMode 1"));
}

TEST_F(JobProcessor, DummyTableAnswers)
{
    links::rec().reset();
    processor.installDummyTable();
    start(false);
    using namespace NHDDMgrDSI;
    struct
    {
        int request;
        int result; // -1: no answer
        const char* log;
    } const cases[] = {
        {REQUEST_REMOUNT_PARTITION, 2, nullptr},
        {REQUEST_CHECK_PARTITION, 2, nullptr},
        {REQUEST_FORMAT_PARTITION, 2, nullptr},
        {REQUEST_SET_DRIVE_STATE, 2, nullptr},
        {REQUEST_GET_PARTITION_FS_INFO, 2, nullptr},
        {REQUEST_WRITE_ACCESS, 2, nullptr},
        {REQUEST_SET_DEBUG_MODE, 2, nullptr},
        {REQUEST_DEBUG_SET_DISK_STATE, 2, nullptr},
        {REQUEST_SIMU_SMART_ATTRIBUTES, -1, "Dummy mode: simulating SMART parameters is not supported!"},
        {REQUEST_SIMU_PARTITIONS_MOUNT_STATE, -1, "Dummy mode: simulating partitions mount state in not supported!"},
        {REQUEST_ONOFF_TRIGGERNEWSTATE, 1, "Set 'Shutdown' dummy OnOff HDDMgr state..."},
        {REQUEST_GET_VERSION_INFO, 1, "Response with '@$NOTPRESENT' version info in dummy mode"},
        {REQUEST_SET_VERBOSITY, -1, "Set verbosity level to 3..."}, // a normal handler kept
    };
    for (const auto& c : cases)
    {
        const size_t before = board.count(board.released);
        size_t sent;
        {
            std::lock_guard<std::mutex> l(board.m);
            sent = board.responses.size();
        }
        ASSERT_TRUE(processor.addDSIJob(job(1, c.request, 3)));
        ASSERT_TRUE(waitUntil([&] { return board.count(board.released) == before + 1; }));
        std::lock_guard<std::mutex> l(board.m);
        ASSERT_EQ(sent + (c.result < 0 ? 0 : 1), board.responses.size()) << c.request;
        if (c.result >= 0)
        {
            const SJobResponse& r = board.responses.back();
            EXPECT_EQ(uint32_t(c.result), r.result) << c.request;
            EXPECT_EQ(0, r.errNo);
            EXPECT_TRUE(r.fsInfo.empty());
            if (c.request == REQUEST_GET_VERSION_INFO)
            {
                ASSERT_EQ(1u, r.versions.size());
                EXPECT_EQ("HDDModel", r.versions[0].first);
                EXPECT_EQ("@$NOTPRESENT", r.versions[0].second);
            }
        }
        if (c.log)
        {
            EXPECT_EQ(1, logCount(c.log)) << c.log;
        }
    }
    // The diagnosis requests answer failed with empty records.
    for (int id = REQUEST_GET_VENDOR_INFORMATION; id <= REQUEST_READ_DRV_DIAGNOSTIC_STATUS; ++id)
        ASSERT_TRUE(processor.addDSIJob(job(2, id)));
    const auto diag = links::rec().waitResponses(13);
    ASSERT_EQ(13u, diag.size());
    for (size_t i = 0; i < diag.size(); ++i)
    {
        EXPECT_EQ(2u, diag[i].second.result) << diag[i].first;
        EXPECT_TRUE(diag[i].second.data.empty());
    }
    EXPECT_TRUE(std::any_of(diag.begin(), diag.end(),
                            [](const auto& d)
                            {
                                return d.first == REQUEST_GET_VENDOR_INFORMATION &&
                                       d.second.texts == std::vector<std::string>{"UNKNOWN", "UNKNOWN", "UNKNOWN"};
                            }));
}

TEST_F(JobProcessor, VersionInfoWithoutDriveInformation)
{
    NHddMgrGeneral::CDtcReporter dtc;
    NHddMgrGeneral::CEideAccess drive(3, nullptr, nullptr, &dtc);
    NHddMgrGeneral::CEnvironmentController env(gate);
    NHddMgrGeneral::CHDDMgrDiagRequestProcessor diag(gate, drive);
    NHddMgrGeneral::CMonitor monitor(NHddMgrGeneral::CMonitor::SConfig(), gate, drive, env, dtc, &diag);
    processor.setEnvironment(&monitor, &env, &diag);
    start(false);
    // No drive: one entry; the monitor has not learnt the drive state yet.
    ASSERT_TRUE(processor.addDSIJob(job(0, NHDDMgrDSI::REQUEST_GET_VERSION_INFO)));
    ASSERT_TRUE(waitUntil([&] { return board.count(board.released) == 1; }));
    std::lock_guard<std::mutex> l(board.m);
    ASSERT_EQ(1u, board.responses.size());
    ASSERT_EQ(1u, board.responses[0].versions.size());
    EXPECT_EQ("HDDModel", board.responses[0].versions[0].first);
    EXPECT_EQ("@$INITIALISING$9000", board.responses[0].versions[0].second);
    EXPECT_EQ(1, logCount("Drive state is 'UKNOWN', report <9000> ms version info request retry delay"));
}

TEST_F(JobProcessor, DiagnosisRequestsReachTheirOperationWithoutADrive)
{
    links::rec().reset();
    NHddMgrGeneral::CDtcReporter dtc;
    NHddMgrGeneral::CEideAccess drive(3, nullptr, nullptr, &dtc);
    NHddMgrGeneral::CHDDMgrDiagRequestProcessor diag(gate, drive);
    processor.setEnvironment(nullptr, nullptr, &diag);
    start(false);
    std::vector<int> ids;
    for (int id = NHDDMgrDSI::REQUEST_GET_VENDOR_INFORMATION; id <= NHDDMgrDSI::REQUEST_READ_DRV_DIAGNOSTIC_STATUS;
         ++id)
    {
        const size_t before = links::rec().waitResponses(0).size();
        ASSERT_TRUE(processor.addDSIJob(job(2, id, 5)));
        const auto answers = links::rec().waitResponses(before + 1);
        ASSERT_EQ(before + 1, answers.size()) << id;
        EXPECT_EQ(id, answers.back().first);
        EXPECT_NE(uint32_t(NHDDMgrDSI::SDiagResponse::RESULT_DONE), answers.back().second.result) << id;
    }
    EXPECT_TRUE(processor.addEnvUpdateJob());
    ASSERT_TRUE(waitUntil([&] { return logCount("Perform out-of-shedule SMART attributes update") == 1; }));
    pool.stop(); // the update may still run on the diagnosis processor
}

TEST_F(JobProcessor, EnvironmentJobBeforeAndAfterThePersistedData)
{
    NHddMgrGeneral::CDtcReporter dtc;
    NHddMgrGeneral::CEideAccess drive(3, nullptr, nullptr, &dtc);
    NHddMgrGeneral::CEnvironmentController env(gate);
    NHddMgrGeneral::CMonitor monitor(NHddMgrGeneral::CMonitor::SConfig(), gate, drive, env, dtc, nullptr);
    processor.setEnvironment(&monitor, &env);
    processor.setDtcReporter(&dtc);
    start(false);
    ASSERT_TRUE(processor.addEnvJob());
    ASSERT_TRUE(waitUntil([&] { return logCount("Persistency data are not available!") == 1; }));
    HDDMgrData::EnvironmentData data = {};
    data.reallocatedSectors = 3;
    data.pendingSectors = 4;
    env.reportPersistencyData(data);
    ASSERT_TRUE(processor.addEnvJob());
    ASSERT_TRUE(waitUntil([&] { return logCount("Saved reallocated sectors count=3, pending sectors count=4") == 1; }));
    pool.stop(); // the job may still report to the error memory
}

TEST_F(JobProcessor, OnOffDebugModeAndSmartSimulationRequests)
{
    NHddMgrGeneral::CDtcReporter dtc;
    NHddMgrGeneral::CEideAccess drive(3, nullptr, nullptr, &dtc);
    NHddMgrGeneral::CEnvironmentController env(gate);
    NHddMgrGeneral::CHDDMgrDiagRequestProcessor diag(gate, drive);
    NHddMgrGeneral::CMonitor monitor(NHddMgrGeneral::CMonitor::SConfig(), gate, drive, env, dtc, &diag);
    NHddMgrGeneral::CPartitionHandler partitions(NHddMgrConfigurationData::configData(), gate, dtc, drive);
    NHddMgrGeneral::COnOffStateImpl onOff(false, env);
    std::vector<uint32_t> simulated;
    NHddMgrGeneral::CSmartDataSimu simu([&](uint32_t flags) { simulated.push_back(flags); });
    processor.setEnvironment(&monitor, &env, &diag);
    processor.setDtcReporter(&dtc);
    processor.setPartitionHandler(&partitions);
    processor.setOnOff(&onOff);
    processor.setSmartSimulation(&simu);
    links::rec().reset();
    start(false);
    using namespace NHDDMgrDSI;
    auto* list = new TSmartInfoList{{5, 0, 0x1234}, {9, 5, 0x0000123456789ABCll}};
    struct
    {
        int request;
        int32_t value;
        std::uintptr_t record;
        int result; // -1: no answer
        const char* log;
    } const cases[] = {
        {REQUEST_ONOFF_TRIGGERNEWSTATE, 4, 0, 0, "switch to <PrepareShutdown> refused"}, // default model
        {REQUEST_ONOFF_TRIGGERNEWSTATE, 3, 0, 1, "switch to <Shutdown> accepted"},
        {REQUEST_SET_DEBUG_MODE, 3, 0, 5, "<3> debug mode switch is not supported"},
        {REQUEST_SET_DEBUG_MODE, 2, 0, 1, "Start processing 'REQUEST_SET_DEBUG_MODE'"},
        {REQUEST_SET_DEBUG_MODE, 1, 0, 1, "Perform out-of-shedule SMART attributes update"},
        {REQUEST_SIMU_SMART_ATTRIBUTES, 0, 0, -1, "Simulate smart attributes (0 smart info entries provided)"},
        {REQUEST_SIMU_SMART_ATTRIBUTES, 0, reinterpret_cast<std::uintptr_t>(list), -1,
         "Smart info entry : id=0x9 type=5 value=20015998343868"},
    };
    for (const auto& c : cases)
    {
        const size_t before = board.count(board.released);
        size_t sent;
        {
            std::lock_guard<std::mutex> l(board.m);
            sent = board.responses.size();
        }
        CDSIJob& j = job(1, c.request, std::uintptr_t(uint32_t(c.value)));
        j.param2 = c.record;
        ASSERT_TRUE(processor.addDSIJob(j));
        ASSERT_TRUE(waitUntil([&] { return board.count(board.released) == before + 1; }));
        {
            std::lock_guard<std::mutex> l(board.m);
            ASSERT_EQ(sent + (c.result >= 0 ? 1 : 0), board.responses.size()) << c.log;
            if (c.result >= 0)
            {
                EXPECT_EQ(uint32_t(c.result), board.responses.back().result) << c.log;
            }
        }
        EXPECT_GE(logCount(c.log), 1) << c.log;
    }
    EXPECT_EQ(links::rec().count("trigTerminate"), 1u); // the accepted shutdown
    EXPECT_EQ(logCount("Smart info entry : id=0x5 type=0 value=4660"), 1);
    // The simulated values reach the drive's attribute sector: the
    // normalised value of 5 and the six raw bytes of 9.
    uint8_t sector[512] = {};
    sector[2] = 5;
    sector[2 + 12] = 9;
    simu.modifyAttributeSector(sector, sizeof sector);
    EXPECT_EQ(0x34, sector[2 + 3]);
    const uint8_t raw[6] = {0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(0, std::memcmp(raw, sector + 2 + 12 + 5, 6));
    // The debug-mode request reset the simulation before the entries started it.
    EXPECT_EQ(simulated, (std::vector<uint32_t>{NHddMgrGeneral::CSmartDataSimu::ENV_SIMULATION_RESET,
                                                NHddMgrGeneral::CSmartDataSimu::ENV_SIMULATION_STARTED}));
    pool.stop(); // the SMART updates may still run on the diagnosis processor
}

TEST_F(JobProcessor, TheDriveAvailableJobWithoutDriveInformation)
{
    links::rec().reset();
    NHddMgrGeneral::CDtcReporter dtc;
    NHddMgrGeneral::CEideAccess drive(3, nullptr, nullptr, &dtc);
    NHddMgrGeneral::CHDDMgrDiagRequestProcessor diag(gate, drive);
    processor.setEnvironment(nullptr, nullptr, &diag);
    processor.setDrive(&drive);
    start(false);
    processor.installInternalJob(CJobProcessor::JOB_FSM, &CJobProcessor::processDriveAvailable);
    EXPECT_TRUE(processor.addFSMJob());
    ASSERT_TRUE(waitUntil([&] { return logCount("Perform out-of-shedule SMART attributes update") == 1; }));
    EXPECT_EQ(logCount("Retrieving version list in response to HDD availability notification failed"), 1);
    EXPECT_EQ(links::rec().count("publish version list"), 0u);
    pool.stop();
}

} // namespace
