#include "PersTestKit.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/wait.h>

namespace
{
// What a fresh handler reads of the writer's file: the result and the generation.
int readGeneration(PersWorld& w, unsigned int& generation)
{
    CIoHandlerNorGuardianHolder holder(&w.config);
    ZyTrackedRef ref;
    if (!createIoHandler(ref, holder, persKey("Power", "Cut"), 2))
        return -1;
    CIoHandler& h = *ref.as<CIoHandler>();
    int const result = h.read();
    generation = 0;
    tZyUInt32 const token = h.lock();
    CIoSpace& space = *h.getSpace(token);
    int const index = space.findIndex(1, 0);
    if (index >= 0)
    {
        CZyBuffer b;
        space.get(index)->getData(b, 8);
        generation = static_cast<unsigned int>(std::stoul(persBytes(b)));
    }
    h.unlock(token);
    return result;
}
} // namespace

// Kills the writer after a random number of generations, a bounded number of
// times, and reads what it left.
void cutWriterPower(char const* writerBinary)
{
    PersWorld w;
    std::mt19937 random(std::random_device{}());
    unsigned int completed = 0;
    for (int run = 0; run < 12; ++run)
    {
        auto writer = w.world.spawn("local", {writerBinary, w.normal, w.early});
        ASSERT_TRUE(writer->expect("ready"));
        // Generations numbered from 1 in every run; wait for a random number of them.
        unsigned int const wanted = std::uniform_int_distribution<unsigned int>(0, 6)(random);
        unsigned int last = 0;
        std::string line;
        while (last < wanted && writer->readLine(line))
        {
            ASSERT_EQ(line.rfind("gen ", 0), 0u) << line;
            last = static_cast<unsigned int>(std::stoul(line.substr(4)));
        }
        ASSERT_EQ(last, wanted);
        ASSERT_TRUE(writer->kill(SIGKILL));
        int const status = writer->wait(5000);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        // Lines already written before the kill still count.
        while (writer->readLine(line, 200))
        {
            if (line.rfind("gen ", 0) == 0)
                last = static_cast<unsigned int>(std::stoul(line.substr(4)));
        }
        unsigned int generation = 0;
        int const result = readGeneration(w, generation);
        if (last == 0 && completed == 0 && result == eIoNothingTodo)
            continue; // killed before its first complete write ever
        ASSERT_EQ(result, eIoDone) << "run " << run << " after gen " << last;
        if (last == 0)
            EXPECT_TRUE(generation == 1 || generation == completed) << generation;
        else
            EXPECT_TRUE(generation == last || generation == last + 1) << generation << " after " << last;
        completed = generation;
    }
}

TEST(PowerCut, KilledWriterLeavesTheOldOrTheNewGeneration)
{
    cutWriterPower("persistency_PowerCutWriter");
}

TEST(PowerCut, KilledWriteJobsOnTheWorkerLeaveTheOldOrTheNewGeneration)
{
    cutWriterPower("persistency_PowerCutJobWriter");
}
