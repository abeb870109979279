// Counted shared memory between real processes of a world.
#include "CommTest.hpp"

#include <communication/SharedMem.hpp>

#include <plat/shm.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using communication::SharedMem;

namespace
{

class SharedMemTest : public commtest::CommTest
{
protected:
    bool exists(const std::string& name)
    {
        const int fd = plat_shm_open(name.c_str(), O_RDWR, 0);
        if (fd >= 0)
        {
            close(fd);
        }
        return fd >= 0;
    }
    std::string peer() const { return plat::test::World::binary("communication_peer"); }
};

TEST_F(SharedMemTest, NamesAreCheckedBeforeAnyObjectIsMade)
{
    const std::string pid = std::to_string(getpid());
    struct Case
    {
        std::string name;
        bool accepted;
        std::string message;
    } cases[] = {
        {std::string(240, 'n'), true, ""},
        {std::string(241, 'n'), false, "[communication::SharedMem] ERROR: pid = " + pid + ",  name too long 241"},
    };
    for (const Case& c : cases)
    {
        SharedMem object;
        const size_t from = logSize();
        EXPECT_EQ(c.accepted, object.open(c.name.c_str(), 0, 16)) << c.name.size();
        if (c.accepted)
        {
            EXPECT_EQ("/" + c.name, object.name());
            EXPECT_EQ(1u, object.useCount());
            object.close();
            EXPECT_FALSE(exists("/" + c.name));
        }
        else
        {
            EXPECT_EQ(1u, lines(c.message, from).size()) << c.name.size();
            EXPECT_FALSE(exists("/" + c.name));
        }
    }
    SharedMem object;
    EXPECT_FALSE(object.open(nullptr, 0, 16));
    EXPECT_EQ(1u, lines("[communication::SharedMem] ERROR: pid = " + pid + ",  no name").size());
    // The id becomes a suffix; the caller's data follows the count.
    ASSERT_TRUE(object.open("comm_id", 7, 16));
    EXPECT_STREQ("/comm_id_7", object.name());
    EXPECT_EQ(16u + SharedMem::kExtra, object.mappedLength());
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(object.data()) % 8);
}

TEST_F(SharedMemTest, TheLastOfTwoProcessesUnlinks)
{
    SharedMem mine;
    ASSERT_TRUE(mine.open("comm_two", 0, 64));
    EXPECT_TRUE(mine.created());
    EXPECT_EQ(1u, mine.useCount());
    const std::string me = std::to_string(getpid());
    EXPECT_EQ(1u, lines("[communication::SharedMem] pid = " + me + ", created /comm_two").size());

    auto other = world.spawn("local", {peer(), "shm", "comm_two"});
    std::string line;
    ASSERT_TRUE(other->expect("open ", &line));
    EXPECT_EQ("open 2", line);
    EXPECT_EQ(2u, mine.useCount());
    const std::string them = std::to_string(other->pid());
    EXPECT_EQ(1u, lines("[communication::SharedMem] pid = " + them + ",  opened /comm_two").size());

    // The first close leaves the object to the one still using it.
    mine.close();
    EXPECT_EQ(1u, lines("[communication::SharedMem] pid = " + me + ", /comm_two: counter = 2").size());
    EXPECT_TRUE(exists("/comm_two"));
    ASSERT_TRUE(other->writeLine("close"));
    ASSERT_TRUE(other->expect("closed"));
    EXPECT_EQ(1u, lines("[communication::SharedMem] pid = " + them + ", unlink /comm_two").size());
    EXPECT_TRUE(lines(", unlink /comm_two").size() == 1u);
    EXPECT_FALSE(exists("/comm_two"));
}

TEST_F(SharedMemTest, ConcurrentOpensAndClosesKeepTheCountExact)
{
    SharedMem holder;
    ASSERT_TRUE(holder.open("comm_busy", 0, 64));
    std::vector<std::unique_ptr<plat::test::Process>> peers;
    for (int i = 0; i < 4; ++i)
    {
        peers.push_back(world.spawn("local", {peer(), "shmloop", "comm_busy", "300"}));
        ASSERT_TRUE(peers.back()->expect("ready"));
    }
    for (auto& p : peers)
    {
        ASSERT_TRUE(p->writeLine("go"));
    }
    for (auto& p : peers)
    {
        std::string line;
        ASSERT_TRUE(p->readLine(line, 60000));
        EXPECT_EQ("done", line);
    }
    EXPECT_EQ(1u, holder.useCount());
    EXPECT_TRUE(lines(", unlink /comm_busy").empty()) << "never unlinked while held";
    holder.close();
    EXPECT_FALSE(exists("/comm_busy"));
    EXPECT_EQ(1u, lines(", unlink /comm_busy").size());
}

} // namespace
