// Lines and register banks driven by a client process.
#include "DevsimFixture.hpp"

#include <devsim/Line.hpp>
#include <devsim/RegisterBank.hpp>
#include <plat/test/Probe.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/utsname.h>
#include <utility>
#include <vector>

namespace
{

class LineTest : public DevsimBoardTest
{
};

// The scheduler's slice of a thread ("/proc/self/task/TID"), in ns; 0 when
// the kernel does not show it.
unsigned long long sliceOf(const std::string& task)
{
    // A file that cannot be opened gives no lines, so the result is 0. Otherwise the number after
    // the colon counts: "se.slice : 100000" gives 100000, as strtoull skips the blanks.
    std::ifstream in(task + "/sched");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 8, "se.slice") == 0)
            return std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
    return 0;
}

// Looks at every thread of the test process, not just the board's, so a caller has to compare with
// a count taken earlier. A thread that ends during the walk reads as 0 and is not counted for a
// nonzero ns.
size_t threadsOfSlice(unsigned long long ns)
{
    size_t n = 0;
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task"))
        n += sliceOf(task.path()) == ns;
    return n;
}

bool kernelHasCustomSlices()
{
    utsname u;
    int major = 0, minor = 0;
    // The order of the tests matters: u is read only after uname succeeded, and major and minor
    // only after both were parsed. Release "6.8.0" gives 6 and 8 and fails, while "6.12.1" and
    // "7.0" pass. The last term also wants the slice to be visible in /proc.
    return uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 12)) && sliceOf("/proc/thread-self") != 0;
}

TEST_F(LineTest, WritesReadsAndModelLines)
{
    board.emplace<devsim::Line>("DAB2Rst");
    // This line refuses the client's writes with EPERM and starts at level 1; the one above takes
    // writes and starts at 0.
    auto& busy = board.emplace<devsim::Line>("Busy", true, 1);
    serve();
    std::string rst = open("/dev/sysregs/DAB2Rst"), b = open("/dev/sysregs/Busy");
    ASSERT_FALSE(rst.empty());
    ASSERT_FALSE(b.empty());
    // The steps run in order, each read showing what the write before it left. Only bit 0 of a
    // written byte counts, so FE sets the line to 0. A read of 4 bytes still gives one byte, and a
    // write of two is refused.
    struct Step
    {
        std::string command, answer;
    } const steps[] = {
        {"read " + rst + " 1", "ok 00"},       {"write " + rst + " 01", "ok 1"},
        {"read " + rst + " 1", "ok 01"},       {"write " + rst + " FE", "ok 1"},
        {"read " + rst + " 4", "ok 00"},       {"write " + rst + " 0101", "error EINVAL"},
        {"write " + b + " 00", "error EPERM"}, {"read " + b + " 1", "ok 01"},
    };
    for (auto& s : steps)
        EXPECT_EQ(ask(s.command), s.answer) << s.command;
    // The model side may set a line that the client may not write, and the client's open
    // descriptor sees the new level.
    EXPECT_EQ(board.command("line Busy 0"), "ok");
    EXPECT_EQ(busy.level(), 0);
    EXPECT_EQ(ask("read " + b + " 1"), "ok 00");
    EXPECT_EQ(board.command("line Nope 1"), "error no line 'Nope'");
    EXPECT_EQ(board.command("line Busy 2"), "error usage: line NAME 0|1");
    EXPECT_TRUE(devsim::test::logHasInOrder(logFile(), {"line-r /dev/sysregs/DAB2Rst value=00",
                                                        "line-w /dev/sysregs/DAB2Rst value=01",
                                                        "line-set /dev/sysregs/Busy value=00"}));
}

// A woken dispatch thread answers before the busy tasks' slices end, as the
// hardware does: a program's 10 ms line write holds on a loaded machine.
TEST_F(LineTest, DispatchThreadsAnswerWithTheShortestSlice)
{
    if (!kernelHasCustomSlices())
        GTEST_SKIP() << "the kernel shows no slices or takes no slice requests";
    unsigned long long const shortest = 100 * 1000;
    // Threads that had this slice before the board started must not be taken for dispatch threads.
    size_t const before = threadsOfSlice(shortest);
    board.emplace<devsim::Line>("Rst");
    ASSERT_EQ(board.start(3), 0);
    // Each thread asks as it starts.
    plat::test::waitUntil([&] { return threadsOfSlice(shortest) >= before + 3; });
    // The result of the wait is not looked at, as this comparison fails after a time-out too and
    // prints both counts. It also fails if more than three threads took the slice.
    EXPECT_EQ(before + 3, threadsOfSlice(shortest));
}

TEST_F(LineTest, SubscriberSeesThePulseInOrder)
{
    auto& line = board.emplace<devsim::Line>("Pulse");
    // The subscriber can be called on a thread of the board while the test's own thread reads the
    // list, so both sides take this lock.
    std::mutex mu;
    std::vector<std::pair<int, int64_t>> seen;
    line.subscribe(
        [&](int level, int64_t ns)
        {
            std::lock_guard<std::mutex> g(mu);
            seen.emplace_back(level, ns);
        });
    serve();
    std::string fd = open("/dev/sysregs/Pulse");
    ASSERT_EQ(ask("write " + fd + " 01"), "ok 1");
    ASSERT_EQ(ask("write " + fd + " 01"), "ok 1"); // no change: no event
    ASSERT_EQ(ask("write " + fd + " 00"), "ok 1");
    std::lock_guard<std::mutex> g(mu);
    // There is no wait before this check: the test relies on the subscriber having run by the time
    // a write is answered. Three writes, 01, 01 and 00, make two changes.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, 1);
    EXPECT_EQ(seen[1].first, 0);
    // Two events may carry the same time stamp, so equal is allowed.
    EXPECT_LE(seen[0].second, seen[1].second);
}

TEST_F(LineTest, RegisterBankKindsAndInterrupt)
{
    auto& bank = board.emplace<devsim::RegisterBank>("/dev/regs0");
    // addRegister returns an empty string on success and a reason otherwise. The numbers are
    // offset, width in bytes and initial value.
    ASSERT_EQ(bank.addRegister("status", 0, 4, 0, devsim::RegisterKind::WriteOneToClear), "");
    ASSERT_EQ(bank.addRegister("enable", 4, 4, 0, devsim::RegisterKind::Plain), "");
    ASSERT_EQ(bank.addRegister("id", 8, 4, 0x1234ABCD, devsim::RegisterKind::ReadOnly), "");
    // Bytes 6 to 9 would cut into both "enable" (4 to 7) and "id" (8 to 11). The next one lies
    // wholly within "id".
    EXPECT_NE(bank.addRegister("bad", 6, 4, 0, devsim::RegisterKind::Plain), "");
    EXPECT_NE(bank.addRegister("overlap", 8, 2, 0, devsim::RegisterKind::Plain), "");
    auto& irq = board.emplace<devsim::Line>("Int", true);
    // From here on "Int" is high while status and enable share a set bit. Status 05 with enable 00
    // gives 0; enable 04 makes 05 & 04 = 04 and raises it; clearing that status bit drops it
    // again.
    bank.setInterruptTarget("status", "enable", "Int", "");
    serve();
    std::string fd = open("/dev/regs0"), line = open("/dev/sysregs/Int");
    EXPECT_EQ(ask("lseek " + fd + " 8"), "ok 8");
    // Registers are read low byte first, so 0x1234ABCD comes out as CDAB3412. The read moves the
    // file offset on to 12, which is why the test seeks to 8 again before the write.
    EXPECT_EQ(ask("read " + fd + " 4"), "ok CDAB3412");
    EXPECT_EQ(ask("lseek " + fd + " 8"), "ok 8");
    EXPECT_EQ(ask("write " + fd + " 00000000"), "error EPERM");
    EXPECT_EQ(ask("lseek " + fd + " 2"), "ok 2");
    EXPECT_EQ(ask("write " + fd + " 0000"), "error EINVAL"); // not a register's start
    // A status bit without its enable bit raises nothing.
    bank.setBits("status", 0x05);
    EXPECT_EQ(irq.level(), 0);
    EXPECT_EQ(ask("lseek " + fd + " 4"), "ok 4");
    EXPECT_EQ(ask("write " + fd + " 04000000"), "ok 4");
    EXPECT_EQ(irq.level(), 1);
    EXPECT_EQ(ask("read " + line + " 1"), "ok 01");
    // Write-1-to-clear clears only the bits written.
    EXPECT_EQ(ask("lseek " + fd + " 0"), "ok 0");
    EXPECT_EQ(ask("write " + fd + " 04000000"), "ok 4");
    // Status was 05 and 04 was written: 05 & ~04 = 01. The enable register still holds 04, so no
    // enabled bit is left and the line falls.
    EXPECT_EQ(bank.value("status"), 0x01u);
    EXPECT_EQ(irq.level(), 0);
    EXPECT_EQ(ask("lseek " + fd + " 0"), "ok 0");
    // One read may run across registers: status 01, enable 04 and id, four bytes each.
    EXPECT_EQ(ask("read " + fd + " 12"), "ok 0100000004000000CDAB3412");
    EXPECT_EQ(board.command("set /dev/regs0 status 0x04"), "ok");
    EXPECT_EQ(irq.level(), 1);
    EXPECT_EQ(board.command("set /dev/regs0 nosuch 1"), "error no register 'nosuch'");
}

TEST_F(LineTest, PowerOffRefusesOpensAndFailsOpenFiles)
{
    auto& line = board.emplace<devsim::Line>("Pwr", false, 1);
    serve();
    std::string fd = open("/dev/sysregs/Pwr");
    // Moves the line away from its initial level 1, so that the reset at power-on can be seen.
    ASSERT_EQ(ask("write " + fd + " 00"), "ok 1");
    EXPECT_EQ(board.command("power Pwr off"), "ok");
    // A descriptor opened before the power went gets EIO, while a new open gets ENXIO. The old
    // descriptor works again once power is back, without a reopen.
    EXPECT_EQ(ask("read " + fd + " 1"), "error EIO");
    EXPECT_EQ(ask("open /dev/sysregs/Pwr rw"), "error ENXIO");
    EXPECT_EQ(board.command("power /dev/sysregs/Pwr on"), "ok");
    // Power-on reset: the line's initial level again.
    EXPECT_EQ(line.level(), 1);
    EXPECT_EQ(ask("read " + fd + " 1"), "ok 01");
    EXPECT_EQ(board.command("power Pwr sideways"), "error usage: power DEVICE off|on");
    // The reset of the level is logged ahead of the state=on record, so a reader of the log finds
    // the line at its initial level when power returns.
    EXPECT_TRUE(devsim::test::logHasInOrder(
        logFile(),
        {"power /dev/sysregs/Pwr state=off", "line-set /dev/sysregs/Pwr value=01", "power /dev/sysregs/Pwr state=on"}));
}

} // namespace
