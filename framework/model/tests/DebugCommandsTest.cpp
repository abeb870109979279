// The debug commands of a real framework process, called by name through
// the real trace server as a developer calls them; the texts they build
// and the allocation tracer's hook inside the test process.
#include <testkit/FrameworkTest.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <model/ZyApplicationController.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyDebug.hpp>
#include <model/ZyMemoryInfo.hpp>
#include <model/ZyMemoryTracer.hpp>

#include <testkit/TraceTool.hpp>

#include <corekit/ZyString.hpp>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

using fwtest::CTraceTool;
using fwtest::FrameworkTest;
using plat::test::Process;
using plat::test::World;

extern "C" SZyMemoryTracerCallbacks const* memtracer_test_record(unsigned int* size, unsigned int* calls);

namespace
{
char const* const sDebugScope = "sys_orvex_appbase_application_base_ZyDebug_callbacks";
std::string const sDashes(90, '-');

// fw_model_traceapp registered at the tool, with the commands' scope on.
std::unique_ptr<Process> startDebugApp(World& world, CTraceTool& tool, std::vector<std::string> args,
                                       std::string* ready = nullptr)
{
    args.insert(args.begin(), World::binary("fw_model_traceapp"));
    std::unique_ptr<Process> app = world.spawn("local", args);
    std::string line;
    if (!app->expect("ready ", &line) || !tool.waitForProcess(app->pid()) ||
        !tool.setScopeLevel(app->pid(), sDebugScope,
                            ZyTraceLevel::ERROR | ZyTraceLevel::WARNING | ZyTraceLevel::MESSAGE))
    {
        return nullptr;
    }
    if (ready != nullptr)
    {
        *ready = line;
    }
    return app;
}

std::uint64_t meminfoKB(char const* field)
{
    std::ifstream in("/proc/meminfo");
    std::string name;
    std::uint64_t value = 0;
    std::string unit;
    while (in >> name >> value >> unit)
    {
        if (name == std::string(field) + ":")
        {
            return value;
        }
    }
    return 0;
}

long long millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

TEST(DebugCommandsTest, ThreadListAndQueueStatesOfTheProcess)
{
    World world;
    CTraceTool tool(world);
    ASSERT_TRUE(tool.start());
    std::unique_ptr<Process> app = startDebugApp(world, tool, {});
    ASSERT_TRUE(app != nullptr);
    int const pid = app->pid();

    CTraceTool::SResult const dump = tool.call(pid, "ZyDebug_dumpThreads");
    ASSERT_TRUE(dump.answered);
    EXPECT_EQ(0, dump.value);
    EXPECT_TRUE(dump.rows.empty());
    std::vector<std::string> texts;
    ASSERT_TRUE(tool.textsSinceCall(pid, "", texts));
    ASSERT_EQ(9u, texts.size());
    EXPECT_EQ(sDashes, texts[0]);
    EXPECT_EQ(" rq5 pid |     OS pid | rq5 tid |     OS tid | CPU time ms | Watchdog    | rq5 thread name", texts[1]);
    EXPECT_EQ(sDashes, texts[2]);
    EXPECT_EQ(sDashes, texts[7]);
    // Three framework threads and the timer server, by context id.
    struct
    {
        int contextId;
        char const* name;
    } const expected[] = {{0, "MainThread"}, {1, "Trace"}, {2, "Worker"}, {32767, "[timerServer]"}};
    std::set<int> tids;
    for (int i = 0; i < 4; ++i)
    {
        int index = -1, osPid = 0, contextId = -1, tid = 0, ms = -1, watchdog = -1;
        char name[80] = {0};
        ASSERT_EQ(7, std::sscanf(texts[3 + i].c_str(), " %d | %d | %d | %d |  %d |  %d | %79s", &index, &osPid,
                                 &contextId, &tid, &ms, &watchdog, name))
            << texts[3 + i];
        EXPECT_EQ(0, index);
        EXPECT_EQ(pid, osPid);
        EXPECT_EQ(expected[i].contextId, contextId);
        EXPECT_STREQ(expected[i].name, name);
        EXPECT_GE(ms, 0);
        tids.insert(tid);
    }
    EXPECT_EQ(4u, tids.size());
    char line[160];
    std::snprintf(line, sizeof line, " %7d | %10d | %7d | %10d |  %10d |  %10d | %s", 0, pid, 1, 0, 0, 0, "Trace");
    EXPECT_EQ(std::string(line).substr(0, 24), texts[4].substr(0, 24)); // the widths of the columns

    // The registry of the thread that runs the commands.
    CTraceTool::SResult const registry = tool.call(pid, "ZyDebug_dumpComponentRegistry");
    ASSERT_TRUE(registry.answered);
    EXPECT_TRUE(registry.rows.empty());
    ASSERT_TRUE(tool.textsSinceCall(pid, " Nav.Route    50002    3 ", texts));
    EXPECT_EQ((std::vector<std::string>{"Component Name: |     Reference | ComonentID", " Nav.Route    50002    3 "}),
              texts);

    // One row per thread with a dispatcher, named from the configuration.
    CTraceTool::SResult const queues = tool.call(pid, "ZyDebug_getQueueStates");
    ASSERT_TRUE(queues.answered);
    std::set<std::string> names;
    for (auto const& row : queues.rows)
    {
        names.insert(queues.text(row.first, 0));
        ASSERT_EQ(5u, row.second.size()) << row.first;
        EXPECT_LE(queues.integer(row.first, 1), queues.integer(row.first, 3)); // internal: current <= maximum
        EXPECT_LE(queues.integer(row.first, 2), queues.integer(row.first, 4)); // external
    }
    EXPECT_EQ(1u, names.count("Trace"));
    EXPECT_EQ(1u, names.count("Worker"));
    EXPECT_EQ(0u, names.count("???"));
    EXPECT_EQ(0u, queues.rows.begin()->first);
}

TEST(DebugCommandsTest, WithoutAControllerThereAreNoThreadsAndNoQueueRows)
{
    World world;
    CTraceTool tool(world);
    ASSERT_TRUE(tool.start());
    std::unique_ptr<Process> app = startDebugApp(world, tool, {"--no-controller"});
    ASSERT_TRUE(app != nullptr);
    CTraceTool::SResult const queues = tool.call(app->pid(), "ZyDebug_getQueueStates");
    ASSERT_TRUE(queues.answered);
    EXPECT_TRUE(queues.rows.empty());

    ASSERT_TRUE(tool.call(app->pid(), "ZyDebug_dumpThreads").answered);
    std::vector<std::string> texts;
    ASSERT_TRUE(tool.textsSinceCall(app->pid(), "", texts));
    EXPECT_EQ(5u, texts.size());
}

TEST(DebugCommandsTest, MemoryInfoCountsItsCallsAndReportsTheUnit)
{
    World world;
    CTraceTool tool(world);
    ASSERT_TRUE(tool.start());
    std::unique_ptr<Process> app = startDebugApp(world, tool, {});
    ASSERT_TRUE(app != nullptr);
    std::uint64_t const totalKB = meminfoKB("MemTotal");
    ASSERT_GT(totalKB, 0u);
    for (int call = 0; call < 2; ++call)
    {
        CTraceTool::SResult const memory = tool.call(app->pid(), "TRACE_MemoryInfo");
        ASSERT_TRUE(memory.answered);
        ASSERT_EQ(1u, memory.rows.size());
        EXPECT_EQ(call, memory.integer(0, 0)); // IDX
        EXPECT_GT(memory.integer(0, 1), 0);    // BYTES_FREE
        EXPECT_GT(memory.integer(0, 2), 0);    // BYTES_USED
        // Byte counts beyond the 32-bit column saturate rather than wrap.
        std::int64_t const availableBytes = static_cast<std::int64_t>(meminfoKB("MemAvailable")) * 1024;
        if (availableBytes > static_cast<std::int64_t>(INT_MAX) + (1ll << 30))
        {
            EXPECT_EQ(INT_MAX, memory.integer(0, 1));
        }
        for (unsigned column : {3u, 4u, 5u}) // the block columns stay empty
        {
            EXPECT_FALSE(memory.has(0, column)) << column;
        }
        int const usage = memory.integer(0, 6);
        EXPECT_GE(usage, 0);
        EXPECT_LE(usage, 100);
        EXPECT_TRUE(tool.waitForText(app->pid(), "RAM available : " + std::to_string(totalKB) + " kB free memory : "));
    }
}

TEST(DebugCommandsTest, CPUUsageMeasuresOverOneSecondFirstThenSinceTheLastCall)
{
    World world;
    CTraceTool tool(world);
    ASSERT_TRUE(tool.start());
    std::unique_ptr<Process> app = startDebugApp(world, tool, {"--spin-name=busyTID"});
    ASSERT_TRUE(app != nullptr);
    int const pid = app->pid();
    ASSERT_TRUE(app->writeLine("spin 30000"));
    std::string line;
    ASSERT_TRUE(app->expect("spinning ", &line));
    int const spinner = std::stoi(line.substr(9));

    auto start = std::chrono::steady_clock::now();
    CTraceTool::SResult const first = tool.call(pid, "TRACE_CPUUsage", 0, 30000);
    long long const firstMs = millisSince(start);
    ASSERT_TRUE(first.answered);
    EXPECT_GE(firstMs, 950);
    EXPECT_TRUE(tool.waitForText(pid, "Current CPU load "));

    start = std::chrono::steady_clock::now();
    CTraceTool::SResult const second = tool.call(pid, "TRACE_CPUUsage", 0, 30000);
    long long const secondMs = millisSince(start);
    ASSERT_TRUE(second.answered);
    EXPECT_LT(secondMs, firstMs);

    for (CTraceTool::SResult const* result : {&first, &second})
    {
        ASSERT_FALSE(result->rows.empty());
        for (auto const& row : result->rows)
        {
            unsigned const r = row.first;
            EXPECT_LT(r, 20u);
            int const rowPid = result->integer(r, 1);
            int const rowTid = result->integer(r, 2);
            EXPECT_EQ((rowPid & 0xFFFF) | (rowTid & 0xFFFF) << 16, result->integer(r, 0)) << r;
            EXPECT_EQ(10, result->integer(r, 4)) << r;
            EXPECT_GE(result->integer(r, 5), 1) << r; // no row for a load that rounds to 0
            if (rowPid == pid && rowTid == spinner)
            {
                // Among the busiest of the machine: a name with "TID" gives
                // the process name alone.
                EXPECT_EQ("fw_model_traceapp", result->text(r, 3));
            }
            else if (rowPid == pid)
            {
                EXPECT_EQ(0u, result->text(r, 3).find("fw_model_traceapp")) << result->text(r, 3);
            }
        }
    }
}

TEST(DebugCommandsTest, CPUUsageRowsRoundAndNameAsTheToolShowsThem)
{
    struct
    {
        float load;
        char const* threadName;
        bool row;
        std::uint32_t usage;
        char const* suffix;
    } const cases[] = {
        {0.0f, "idle", false, 0, nullptr},  {0.5f, "low", false, 0, nullptr},   {0.51f, "low", true, 1, "low"},
        {1.5f, "TID 12", true, 1, nullptr}, {2.52f, "xTIDx", true, 3, nullptr}, {99.9f, "busy", true, 100, "busy"},
    };
    for (auto const& c : cases)
    {
        ZyDebug::SZyCPUUsageRow row = {0, 0, nullptr};
        ASSERT_EQ(c.row, ZyDebug::cpuUsageRow(0x12345u, 0xABCDEu, c.load, c.threadName, row)) << c.load;
        if (c.row)
        {
            EXPECT_EQ(c.usage, row.usage) << c.load;
            EXPECT_EQ(static_cast<std::int32_t>(0xBCDE2345u), row.iid);
            EXPECT_STREQ(c.suffix, row.nameSuffix) << c.threadName;
        }
    }
}

TEST(DebugCommandsTest, MemoryUsageFromFreeAndTotal)
{
    std::int64_t const MB = 1024 * 1024;
    struct
    {
        std::int64_t free;
        std::int64_t total;
        std::int64_t totalKB;
        std::int64_t used;
        std::uint32_t usage;
    } const cases[] = {
        {256 * MB, 1024 * MB, 1024 * 1024, 768 * MB, 75},
        {32 * MB, -1, 131072, 96 * MB, 75},           // no total: 128 MB assumed
        {512 * MB, -1, 131072, 0, 0},                 // more free than the assumed total
        {-1, 1024 * MB, 1024 * 1024, 1024 * MB, 100}, // free unknown
        {8192 * MB, 32768 * MB, 32768 * 1024, 24576 * MB, 75},
    };
    for (auto const& c : cases)
    {
        ZyDebug::SZyMemoryUsage const usage = ZyDebug::memoryUsage(c.free, c.total);
        EXPECT_EQ(c.totalKB, usage.totalKB) << c.free << "/" << c.total;
        EXPECT_EQ(c.used, usage.usedBytes) << c.free << "/" << c.total;
        EXPECT_EQ(c.usage, usage.usage) << c.free << "/" << c.total;
    }
    CZyMemoryInfo const info;
    EXPECT_EQ(static_cast<std::int64_t>(meminfoKB("MemTotal")) * 1024, info.getTotalRAM());
    EXPECT_GT(info.getFreeBytes(), 0);
    EXPECT_TRUE(haveDynamicLibc());
}

TEST_F(FrameworkTest, InfosNameTheComponentThreadAndProcess)
{
    ZyTimer::SZyTimerServer& server = timerServer();
    CZyApplicationControllerSP::Results results;
    CZyApplicationControllerSP controller(results, 16, server, 0, "fwtest", nullptr);
    ASSERT_TRUE(IZyApplicationController::setCurrent(&controller));
    unsigned short const a = startEventThread("EvA");
    CZyString processName("unchanged");
    CZyString text;
    std::uint32_t tid = 0;
    runIn(a,
          [&]
          {
              text = ZyDebug::getInfos(processName);
              tid = CZyThread::getOSThreadID(CZyThread::CURRENT_CONTEXT_ID);
          });
    IZyApplicationController::setCurrent(nullptr);
    EXPECT_EQ("NoComponentInfoAvailable in EvA TID(" + std::to_string(tid) + ") from " + processName.getBuffer() +
                  " PID(" + std::to_string(getpid()) + ")\n",
              text.getBuffer());
    EXPECT_STRNE("unchanged", processName.getBuffer());
}

TEST_F(FrameworkTest, TheAllocationTracerLearnsTheRunningComponent)
{
    unsigned int size = 0;
    unsigned int calls = 0;
    SZyMemoryTracerCallbacks const* const record = memtracer_test_record(&size, &calls);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(1u, calls);
    EXPECT_EQ(2 * sizeof(void*), size);

    CZyComponentInfo info("Nav");
    unsigned short const a = startEventThread("EvA");
    std::uint32_t const reference = (2u << 16) | a;
    CZyComponentInfo::tInfoMap map;
    map.insert(reference, &info);
    CZyComponentInfo::spMap = &map;
    std::uint32_t seen = 0, outside = 0;
    std::string name;
    char const* none = "unset";
    runIn(a,
          [&]
          {
              outside = record->getCurrentComponentReference();
              none = record->getCurrentComponentName();
              CZyComponentReferenceSingleton::setComponentReference(reference);
              seen = record->getCurrentComponentReference();
              name = record->getCurrentComponentName();
          });
    CZyComponentInfo::spMap = nullptr;
    EXPECT_EQ(0xFFFF0000u | a, outside);
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(reference, seen);
    EXPECT_EQ("Nav", name);
}
