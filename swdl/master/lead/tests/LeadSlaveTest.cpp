// Slaves that fail FlashLead: an agent killed in the middle of an update,
// and swdl-fake-slave answering busy, holding answers or going away; the flow control by free memory.
#include "LeadWorld.hpp"

#include <csignal>
#include <cstdio>

namespace leadtest
{
TEST_F(LeadWorld, AgentKilledWhileTheMemoryCheckWaits)
{
    startLead();
    startAgents();
    std::string const dir = world.dir() + "/kill";
    writeFile(dir + "/delay.txt", "60000");
    writeFile(dir + "/hello.txt", payload(5000, 1));
    std::string const s = pack("kill", "Name=wait;CPU=Jacinto;Tag=DLY; stream " + dir + "/delay.txt 16\n", 2);
    std::unique_ptr<Process> t = startTester();
    t->writeLine("session\nerase\ndownload " + std::to_string(std::filesystem::file_size(s)) + "\nblocks " + s +
                 " 4096 0\nexit");
    EXPECT_EQ("answer exit sid=1 result=0x0", answers(until(*t, "answer exit")).back());
    ASSERT_TRUE(waitSlog("hu-jacinto", "CZyDelayJob::receiveData(): start timer"));
    t->writeLine("check " + sign(s) + " 0");
    ASSERT_TRUE(waitSlog("hu-omap", "receive requestCheckMemory"));
    ASSERT_TRUE(jacinto->kill(SIGKILL));
    // Answered without a further request.
    EXPECT_EQ("answer check sid=1 result=0x302B", answers(until(*t, "answer check")).back());

    // After the agent's restart a new download succeeds.
    jacinto = startAgent("hu-jacinto");
    ASSERT_TRUE(waitSlog("hu-omap", "[SWDL_DIAG] Core 2 connected, session ID=", 2));
    std::string const s2 =
        pack("again", "Name=hello.txt;CPU=Jacinto;Tag=FIL;TargetPath=/var/again; file " + dir + "/hello.txt 2000\n", 2);
    t->writeLine(script(s2, sign(s2)));
    EXPECT_EQ("answer check sid=1 result=0x0", answers(until(*t, "answer check")).back());
    EXPECT_EQ(payload(5000, 1), readFile(world.fsRoot("hu-jacinto") + "/var/again/hello.txt"));
}

class LeadFakeSlaves : public LeadWorld
{
protected:
    std::string stream(std::string const& name, int modules, int version = 2, char const* cpu = "Omap")
    {
        std::string const dir = world.dir() + "/" + name + "-data";
        writeFile(dir + "/nop.txt", std::string(100, 'n'));
        std::string manifest;
        for (int i = 0; i < modules; ++i)
            manifest += "Name=m" + std::to_string(i) + ";CPU=" + cpu + ";Tag=NOP; stream " + dir + "/nop.txt 100\n";
        std::string const s = pack(name, manifest, version);
        sign(s);
        return s;
    }
    std::string begin(std::string const& s, int block = 4096)
    {
        return "session\nerase\ndownload " + std::to_string(std::filesystem::file_size(s)) + "\nblocks " + s + " " +
               std::to_string(block) + " 0";
    }
    static std::string count(std::string const& s, std::size_t block)
    {
        return std::to_string((std::filesystem::file_size(s) + block - 1) / block);
    }
    void startFakes()
    {
        omap = startFake("hu-omap");
        jacinto = startFake("hu-jacinto");
        ASSERT_TRUE(waitSlog("hu-omap", "CORE_OMAP connected"));
        ASSERT_TRUE(waitSlog("hu-omap", "CORE_JACINTO connected"));
    }
    // The free memory "hu-omap" reports.
    void setFree(std::string const& bytes) { writeFile(world.nodeDir("hu-omap") + "/free-memory", bytes); }
    static void tell(Process& p, std::string const& command)
    {
        EXPECT_TRUE(p.writeLine(command));
        std::string const verb = command.substr(0, command.find(' '));
        EXPECT_TRUE(p.expect("done " + verb, nullptr, kWait));
    }
};

TEST_F(LeadFakeSlaves, BusyCreationAndADisconnectBeforeAnyConnect)
{
    startLead();
    // No slave yet: the disconnect of a core that never connected is not
    // critical and records nothing.
    ASSERT_TRUE(waitSlog("hu-omap", "[SWDL_DIAG] Core 2 disconnected"));
    startFakes();
    std::string const one = stream("one", 1);
    std::unique_ptr<Process> t = startTester();
    // The busy answer is the fresh master's first: no earlier download may
    // have left a status for it to report.
    tell(*omap, "create busy");
    t->writeLine(begin(one));
    until(*t, "answer blocks");
    EXPECT_TRUE(omap->expect("request create m0", nullptr, kWait));
    ASSERT_TRUE(waitSlog("hu-omap", "refused a request, error=3013h"));
    EXPECT_EQ("answer exit sid=1 result=0x3013", answer(*t, "exit"));
    EXPECT_EQ(0, slog("hu-omap", "Critical disconnect"));
    EXPECT_EQ(0, slog("hu-omap", "= 0x302b"));

    // The refused creation blocks that core only until the next download.
    tell(*omap, "create done");
    t->writeLine(script(one, one + ".sig"));
    std::vector<std::string> const got = answers(until(*t, "answer check"));
    EXPECT_EQ("answer exit sid=1 result=0x0", got[got.size() - 2]);
    EXPECT_EQ("answer check sid=1 result=0x0", got.back());
    EXPECT_TRUE(omap->expect("request create m0", nullptr, kWait));
}

TEST_F(LeadFakeSlaves, CriticalDisconnectDuringTheTransfer)
{
    startLead();
    startFakes();
    // Half of a module for the OMAP core: nothing is sent to its slave yet.
    std::string const dir = world.dir() + "/half";
    writeFile(dir + "/data", payload(3000, 2));
    std::string const s = pack("half", "Name=h;CPU=Omap;Tag=NOP; stream " + dir + "/data 3000\n", 1);
    writeFile(s + ".half", readFile(s).substr(0, 200));
    std::unique_ptr<Process> t = startTester();
    t->writeLine("session\nerase\ndownload " + std::to_string(std::filesystem::file_size(s)) + "\nblocks " + s +
                 ".half 64 0");
    until(*t, "answer blocks");
    ASSERT_TRUE(omap->kill(SIGKILL));
    ASSERT_TRUE(waitSlog("hu-omap", "Critical disconnect: Core 3 disconnected, error=302Bh"));
    EXPECT_EQ("answer exit sid=1 result=0x302B", answer(*t, "exit"));
}

TEST_F(LeadFakeSlaves, FlowControlByFreeMemory)
{
    setFree(std::to_string(800ull << 20));
    startLead();
    ASSERT_TRUE(waitSlog("hu-omap", "CDiagnosisIfHandler: available memory=800MB, guard=320MB"));
    startFakes();
    // Each core's slave holds its first creation answer: one core for each
    // of the two downloads.
    tell(*omap, "create hold");
    tell(*jacinto, "create hold");
    setFree(std::to_string(100ull << 20));
    std::unique_ptr<Process> t = startTester();

    // Four modules waiting: every answer comes at once. Blocks of 16
    // bytes: a block's answer goes before the block is read, so it is the
    // blocks after the fifth module header that wait.
    std::string const four = stream("four", 4, 1, "Jacinto");
    t->writeLine(begin(four, 16));
    EXPECT_EQ("answer blocks sid=1 result=0x0 count=" + count(four, 16), answers(until(*t, "answer blocks")).back());
    EXPECT_EQ(0, slog("hu-omap", "Delay StartFlashBlock response"));
    // Each answer states the node's free memory and FlashLead's own heap.
    int memInfos = 0;
    for (plat::test::SlogRecord const& r : world.slog("hu-omap"))
    {
        std::size_t const at = r.text.find("[SWDL_DIAG] MemInfo: ");
        if (at == std::string::npos)
            continue;
        ++memInfos;
        unsigned long long free = 0;
        int heap = -1;
        int used = -1;
        ASSERT_EQ(3, std::sscanf(r.text.c_str() + at,
                                 "[SWDL_DIAG] MemInfo: absolute free=%llumb (/proc), available/used=%dmb/%dmb", &free,
                                 &heap, &used))
            << r.text;
        EXPECT_EQ(100u, free) << r.text;
        EXPECT_GT(heap, 0) << r.text;
        EXPECT_GE(heap, used) << r.text;
    }
    EXPECT_GT(memInfos, 0);

    // Five: held; a further block is busy until free memory is back.
    std::string const five = stream("five", 5, 1);
    t->writeLine(begin(five, 16));
    until(*t, "answer download");
    ASSERT_TRUE(waitSlog("hu-omap", "Delay StartFlashBlock response(SID=1h, result=0h) by 250ms"));
    t->writeLine("!blocks " + five + " 16 0");
    EXPECT_EQ("answer block sid=1 result=0x205", answers(until(*t, "answer block ")).back());
    ASSERT_TRUE(waitSlog("hu-omap", "TimerEvent: still not enough free memory"));
    setFree(std::to_string(2000ull << 20));
    EXPECT_EQ("answer blocks sid=1 result=0x0 count=" + count(five, 16), answers(until(*t, "answer blocks")).back());
}
} // namespace leadtest
