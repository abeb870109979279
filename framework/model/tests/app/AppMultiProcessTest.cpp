// A multi-process application: a root and real children on the process
// context block, started through the root's control thread.
#include <runtime/ZyProcessContextBlock.hpp>

#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZySharedMemory.hpp>

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
TEST(AppMultiProcess, RootStartsAChildCollectsEveryThreadAndAChildEndsTheApplication)
{
    plat::test::World world;
    char dirTemplate[] = "/tmp/fw_app_mp.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dirTemplate));
    std::string const dir = dirTemplate;
    std::unique_ptr<plat::test::Process> root =
        world.spawn("local", {plat::test::World::binary("fw_app_mp"), "root", dir});
    std::string line;
    ASSERT_TRUE(root->expect("name taken"));
    // Three processes: one header page, the areas follow it.
    ASSERT_TRUE(root->expect("block ", &line));
    long const page = sysconf(_SC_PAGESIZE);
    EXPECT_EQ("block " + std::to_string(page) + " " + std::to_string(page) + " " + std::to_string(page), line);
    ASSERT_TRUE(root->expect("root ", &line));
    int pid = 0, chid = -1;
    std::istringstream(line.substr(5)) >> pid >> chid;

    // A process outside the application is refused.
    world.enter();
    int coid = -1;
    ASSERT_TRUE(ZyChannelAccess::attach(coid, chid, pid, PLAT_ND_LOCAL_NODE));
    ZyProcessControl::SZyControlMessage const ask = {ZyProcessControl::CMD_THREAD_INFO, 32767};
    unsigned char reply[8 + 104 * 16];
    errno = 0;
    EXPECT_EQ(-1, ZyChannelAccess::send(coid, &ask, sizeof(ask), reply, sizeof(reply)));
    EXPECT_EQ(EPERM, errno);
    plat_connect_detach(coid);

    ASSERT_TRUE(root->writeLine("create 1"));
    std::string active, created;
    // The child and the root print in either order.
    while ((active.empty() || created.empty()) && root->readLine(line))
    {
        if (line.rfind("active ", 0) == 0)
        {
            active = line;
        }
        else if (line.rfind("created ", 0) == 0)
        {
            created = line;
        }
    }
    EXPECT_EQ("active 1 1", active);
    ASSERT_EQ(0u, created.rfind("created 1 1 ", 0)) << created;
    int const childPid = std::atoi(created.substr(12).c_str());
    EXPECT_GT(childPid, 0);

    ASSERT_TRUE(root->writeLine("info"));
    std::vector<std::string> threads;
    while (root->readLine(line) && line != "info end")
    {
        threads.push_back(line);
    }
    // By process index, then context id; process names from the root's configuration.
    EXPECT_EQ((std::vector<std::string>{"thread 0 0 RootMain fw_app_mp", "thread 0 1 Control fw_app_mp",
                                        "thread 0 32767 [timerServer0] fw_app_mp", "thread 1 2 C1Main child1",
                                        "thread 1 3 C1Service child1", "thread 1 4 C1Sender child1",
                                        "thread 1 5 C1Receiver child1", "thread 1 6 C1Trace child1",
                                        "thread 1 7 C1DSISend child1", "thread 1 8 C1DSIRecv child1",
                                        "thread 1 9 C1TCPRecv child1", "thread 1 32767 [timerServer1] child1"}),
              threads);

    ASSERT_EQ(0, kill(childPid, SIGUSR2));
    ASSERT_TRUE(root->expect("terminate asked 1"));
    ASSERT_TRUE(root->writeLine("wait"));
    std::vector<std::string> downs;
    while (root->readLine(line) && line.rfind("exit ", 0) != 0)
    {
        downs.push_back(line);
    }
    EXPECT_EQ((std::vector<std::string>{"down C1Service", "down C1Sender", "down C1Trace", "down C1DSISend",
                                        "down C1DSIRecv", "down C1TCPRecv", "down C1Receiver", "child end 1 0"}),
              downs);
    EXPECT_EQ("exit 7 -2", line);
    EXPECT_EQ(0, root->wait());
    unlink((dir + "/child1").c_str());
    unlink((dir + "/child2").c_str());
    rmdir(dir.c_str());
}

TEST(AppMultiProcess, TheEmptyBlockAnswersNoneAndTheRootAnswersEveryActivation)
{
    plat::test::World world;
    world.enter();
    CZyProcessContextBlock empty(0, -1);
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(nullptr, empty.getProcessInfo(0));
    EXPECT_EQ(nullptr, empty.getTransferArea());
    EXPECT_EQ(0u, empty.getTransferAreaSize());
    EXPECT_FALSE(empty.createProcess(0));
    EXPECT_FALSE(empty.signalProcessActive());
    EXPECT_EQ(-1, empty.waitForProcess(0));
    EXPECT_FALSE(empty.terminate(1));
    ZyOSTypes::SZyThreadInfo info;
    ZySystemConfig::SZyProcessConfig const none = {0, nullptr};
    EXPECT_EQ(-1, empty.getThreadInfo(1, 0, info, none));

    // One process: no transfer areas.
    CZyProcessContextBlock single(0, 1, 4, 0);
    ASSERT_TRUE(single.isValid());
    EXPECT_EQ(0u, single.getTransferAreaSize());
    EXPECT_EQ(nullptr, single.getTransferArea());

    CZyProcessContextBlock block(0, 2, 1, 0);
    ASSERT_TRUE(block.isValid());
    SZyProcessInfo const* const child = block.getProcessInfo(1);
    ASSERT_NE(nullptr, child);
    EXPECT_EQ(-1, child->pid);
    int status = -2;
    std::thread sender(
        [&]
        {
            int coid = -1;
            if (ZyChannelAccess::attach(coid, child->activationChannel, getpid(), PLAT_ND_LOCAL_NODE))
            {
                ZyProcessControl::SZyControlMessage const other = {5, 0};
                status = ZyChannelAccess::send(coid, &other, sizeof(other), nullptr, 0);
                plat_connect_detach(coid);
            }
        });
    EXPECT_EQ(-1, block.waitForProcess(1));
    sender.join();
    EXPECT_EQ(0, status);
}

TEST(AppMultiProcess, AChildTakesABadHeaderForTheEmptyBlock)
{
    plat::test::World world;
    world.enter();
    long const page = sysconf(_SC_PAGESIZE);
    std::uint32_t const p = static_cast<std::uint32_t>(page);
    // Header words: size, processes, first area, area size.
    struct SHeader
    {
        std::uint32_t words[4];
        bool valid;
    };
    SHeader const headers[] = {
        {{p, 2, p, p}, true},        {{p, 0, 0, 0}, false}, // no process
        {{p, 1000, p, p}, false},                           // more records than the header holds
        {{100, 1, 0, 0}, false},                            // not whole pages
        {{p, 2, p, 64u * p}, false},                        // areas beyond the object
        {{16u * p, 1, 0, 0}, false},                        // header beyond the object
        {{p, 2, p / 2, p}, false},                          // area inside the header
    };
    int n = 0;
    for (SHeader const& h : headers)
    {
        SCOPED_TRACE(n);
        std::string const name = "/fw_app_header." + std::to_string(n++);
        int const fd = ZySharedMemoryAccess::open(name.c_str(), 3u * p, ZySharedMemoryAccess::OPEN_CREATE_NEW);
        ASSERT_GE(fd, 0);
        ZySharedMemoryAccess::unlink(name.c_str());
        void* const header = ZySharedMemoryAccess::map(fd, p, 0, ZySharedMemoryAccess::MAP_READ_WRITE);
        ASSERT_NE(nullptr, header);
        std::memset(header, 0xFF, p);
        std::memcpy(header, h.words, sizeof(h.words));
        ZySharedMemoryAccess::unmap(header, p);
        // The block owns the descriptor from here.
        CZyProcessContextBlock block(1, fd);
        EXPECT_EQ(h.valid, block.isValid());
        EXPECT_EQ(h.valid, block.getProcessInfo(1) != nullptr);
    }
}
} // namespace
