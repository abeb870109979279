// Process names from the kernel, and the walk over the screen's window tree.
#include "CommTest.hpp"

#include <communication/ScreenWindowDirIterator.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using communication::ScreenWindowDirIterator;

namespace
{

class WindowDirTest : public commtest::CommTest
{
protected:
    std::string screen() const { return world.fsRoot("local") + "/dev/screen"; }

    void window(const std::string& process, const std::string& dir, const std::string* text)
    {
        for (const std::string& d :
             {world.fsRoot("local") + "/dev", screen(), screen() + "/" + process, screen() + "/" + process + "/" + dir})
            ::mkdir(d.c_str(), 0755);
        if (text)
            std::ofstream(screen() + "/" + process + "/" + dir + "/" + dir) << *text;
    }

    // A copy of a helper under another name, started and ready.
    std::unique_ptr<plat::test::Process> startAs(const std::string& name)
    {
        const std::string path = world.dir() + "/" + name;
        std::ifstream in(plat::test::World::binary("communication_peer"), std::ios::binary);
        std::ofstream(path, std::ios::binary) << in.rdbuf();
        ::chmod(path.c_str(), 0755);
        auto p = world.spawn("local", {path, "serve", "/dev/" + name});
        EXPECT_TRUE(p->expect("ready"));
        return p;
    }
};

} // namespace

TEST_F(WindowDirTest, WithoutTheTreeTheWalkIsAtItsEnd)
{
    ScreenWindowDirIterator it;
    EXPECT_TRUE(it.atEnd());
    ::mkdir((world.fsRoot("local") + "/dev").c_str(), 0755);
    ::mkdir(screen().c_str(), 0755);
    ScreenWindowDirIterator empty;
    EXPECT_TRUE(empty.atEnd());
}

TEST_F(WindowDirTest, WalkReportsEveryWindowWithItsIdString)
{
    const std::string a = "class = video\nid string = 1052\nvisible = 1\n";
    const std::string b = "id string = \n";
    const std::string c = "class = none\n";
    window("12ab", "win-3", &a); // "12ab" is process 12
    window("7", "win-1", &b);
    window("7", "win-2", &c);
    window("7", "win-4", nullptr); // no file: passed over
    window("7", "other", &c);      // not a window
    window("x9", "win-8", &a);     // not a process
    std::map<std::pair<uint32_t, uint32_t>, std::string> seen;
    for (ScreenWindowDirIterator it; !it.atEnd(); it.nextWindowDir())
    {
        const auto key = std::make_pair(it.entry().pid, it.entry().window);
        EXPECT_EQ(0u, seen.count(key));
        seen[key] = it.readIdString();
    }
    const std::map<std::pair<uint32_t, uint32_t>, std::string> expected = {
        {{12, 3}, "1052"}, {{7, 1}, ""}, {{7, 2}, ""}};
    EXPECT_EQ(expected, seen);
}

TEST_F(WindowDirTest, RepeatedWindowNumberIsSkippedAndTheProcessWalkGoesOn)
{
    // "win-5" and "win-05" are both window 5; whatever order the directory
    // lists them in, window 6 behind them is still found.
    const std::string text = "id string = w\n";
    for (const char* d : {"win-5", "win-05", "win-6", "win-005"})
        window("30", d, &text);
    window("31", "win-5", &text); // another process's window 5
    std::vector<std::pair<uint32_t, uint32_t>> order;
    for (ScreenWindowDirIterator it; !it.atEnd(); it.nextWindowDir())
        order.emplace_back(it.entry().pid, it.entry().window);
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_NE(order[i - 1], order[i]) << "a repeat right after the window it repeats";
    EXPECT_NE(order.end(), std::find(order.begin(), order.end(), std::make_pair(30u, 6u)));
    EXPECT_NE(order.end(), std::find(order.begin(), order.end(), std::make_pair(30u, 5u)));
    EXPECT_NE(order.end(), std::find(order.begin(), order.end(), std::make_pair(31u, 5u)));
}

TEST_F(WindowDirTest, UnreadableWindowFileLogsAndGivesEmptyText)
{
    const std::string text = "id string = abc\n";
    window("40", "win-1", &text);
    ScreenWindowDirIterator it;
    ASSERT_FALSE(it.atEnd());
    EXPECT_STREQ("abc", it.readIdString());
    ASSERT_EQ(0, ::unlink((screen() + "/40/win-1/win-1").c_str()));
    const size_t from = logSize();
    EXPECT_STREQ("", it.readIdString());
    EXPECT_EQ(1u, lines("readIdString:178] ERROR: cant open", from).size());
}

TEST_F(WindowDirTest, ProcessNamesComeFromTheExecutable)
{
    auto p = startAs("vidin");
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(3u, communication::getPidNameForId(uint64_t(p->pid()), buf, 4));
    EXPECT_STREQ("vid", buf);
    EXPECT_EQ(5u, communication::getPidNameForId(uint64_t(p->pid()), buf, sizeof buf));
    EXPECT_STREQ("vidin", buf);
    EXPECT_EQ(0u, communication::getPidNameForId(uint64_t(p->pid()), nullptr, 4));
    buf[0] = 'x';
    EXPECT_EQ(0u, communication::getPidNameForId(0x7ffffff0u, buf, sizeof buf));
    EXPECT_STREQ("", buf);

    // A name no other process on this machine has.
    const std::string unique = "cmpeer-" + std::to_string(getpid());
    auto q = startAs(unique);
    EXPECT_EQ(int64_t(q->pid()), communication::getIdForPidName(unique.c_str()));
    EXPECT_EQ(-1, communication::getIdForPidName(("no-such-" + unique).c_str()));
    EXPECT_EQ(-1, communication::getIdForPidName(nullptr));
}
