#include <testkit/FrameworkTest.hpp>

#include <runtime/ZySystemLoad.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

using fwtest::FrameworkTest;
using fwtest::waitUntil;

namespace
{
// The bound of a wait for the spinner, which shares the cores with
// whatever else runs.
int const kBusyWait = 60000;

std::uint64_t cpuNs(int pid, int tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/schedstat", pid, tid);
    FILE* const f = std::fopen(path, "r");
    unsigned long long ns = 0;
    if (f != nullptr)
    {
        if (std::fscanf(f, "%llu", &ns) != 1)
        {
            ns = 0;
        }
        std::fclose(f);
    }
    return ns;
}

CZyThreadInfoVector localThreads()
{
    ZyOSTypes::SZyThreadInfo infos[4];
    unsigned int const n = CZyThread::getLocalThreadInfo(infos, 4);
    alignas(8) unsigned char block[8 + sizeof infos];
    ZyOSTypes::SZyThreadInfoArray* const array = reinterpret_cast<ZyOSTypes::SZyThreadInfoArray*>(block);
    array->count = n;
    for (unsigned int i = 0; i < n; ++i)
    {
        array->infos[i] = infos[i];
    }
    return CZyThreadInfoVector(array);
}
} // namespace

TEST(SystemLoadTest, LoadAboveHundredPercentIsStoredAsZero)
{
    struct
    {
        std::uint64_t cpu;
        std::uint64_t elapsed;
        float load;
    } const cases[] = {{50, 100, 50.0f}, {100, 100, 100.0f}, {101, 100, 0.0f}, {0, 100, 0.0f}, {5, 0, 0.0f}};
    for (auto const& c : cases)
    {
        EXPECT_FLOAT_EQ(c.load, CZySystemLoad::computeLoad(c.cpu, c.elapsed)) << c.cpu << "/" << c.elapsed;
    }
}

TEST_F(FrameworkTest, SystemLoadListsTheBusyThreadOfAnotherProcessWithItsNames)
{
    std::unique_ptr<plat::test::Process> spinner =
        world().spawn("local", {plat::test::World::binary("fw_runtime_spinner")});
    std::string line;
    ASSERT_TRUE(spinner->expect("ready ", &line, kBusyWait));
    int pid = 0;
    int tid = 0;
    ASSERT_EQ(2, std::sscanf(line.c_str(), "ready %d %d", &pid, &tid));

    CZySystemLoad load(&localThreads, 256, 0);
    TZyVector<CZySystemLoad::CZyThreadInfo> lines;
    load.startMeasurement();
    load.getMeasurement(lines, 0);
    EXPECT_TRUE(lines.empty());

    // The load's interval lies between the outer and the inner stamps, and
    // the spinner's readings between the outer and inner CPU readings: the
    // figure has bounds on either side, however loaded the machine is.
    std::uint64_t const cpuOuterStart = cpuNs(pid, tid);
    std::uint64_t const wallOuterStart = ZyOperatingSystem::getMonotonicTime();
    load.startMeasurement();
    std::uint64_t const cpuInnerStart = cpuNs(pid, tid);
    std::uint64_t const wallInnerStart = ZyOperatingSystem::getMonotonicTime();
    load.startIdleMeasurement();
    // Long enough that a thread that spins stands out. The spinner gets
    // its share of the machine's cores: on a loaded machine 300 ms of its
    // CPU take far more than 300 ms.
    ASSERT_TRUE(waitUntil([&] { return cpuNs(pid, tid) - cpuInnerStart > 300000000ull; }, kBusyWait));
    std::uint64_t const cpuInnerEnd = cpuNs(pid, tid);
    std::uint64_t const wallInnerEnd = ZyOperatingSystem::getMonotonicTime();
    // Every line: other test processes may be busier than the spinner.
    load.getMeasurement(lines, 255);
    std::uint64_t const cpuOuterEnd = cpuNs(pid, tid);
    std::uint64_t const wallOuterEnd = ZyOperatingSystem::getMonotonicTime();
    float const lowest =
        static_cast<float>(cpuInnerEnd - cpuInnerStart) * 100.0f / static_cast<float>(wallOuterEnd - wallOuterStart);
    float const highest =
        static_cast<float>(cpuOuterEnd - cpuOuterStart) * 100.0f / static_cast<float>(wallInnerEnd - wallInnerStart);
    float idle = -1.0f;
    load.getIdleMeasurement(idle, true);
    EXPECT_GE(idle, 0.0f);
    EXPECT_LE(idle, 100.0f);

    ASSERT_FALSE(lines.empty());
    bool found = false;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    {
        EXPECT_GE(lines[i].load, lines[i + 1].load);
    }
    for (CZySystemLoad::CZyThreadInfo const& l : lines)
    {
        if (static_cast<int>(l.pid) == pid && static_cast<int>(l.tid) == tid)
        {
            found = true;
            // Above 100 a figure is stored as 0.
            if (highest < 100.0f)
            {
                EXPECT_GE(l.load, lowest * 0.99f);
                EXPECT_LE(l.load, highest * 1.01f);
            }
            else
            {
                // A thread busy all the time is never shown as idle.
                EXPECT_GE(l.load, std::min(lowest, 100.0f) * 0.99f);
            }
            EXPECT_GT(l.load, 0.0f);
            EXPECT_STREQ("spinhot", l.threadName.getBuffer());
            EXPECT_STREQ("fw_runtime_spinner", l.processName.getBuffer());
            EXPECT_EQ(4u, std::string(l.priority.getBuffer()).size());
        }
    }
    EXPECT_TRUE(found) << "top thread " << lines[0].pid << "/" << lines[0].tid << " " << lines[0].load;
}
