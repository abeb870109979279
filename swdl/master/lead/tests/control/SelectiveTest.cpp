// The selective question: FlashLead with the agents of both cores,
// swdl-tester and selupd-standin as the selective-update service.
#include "../LeadWorld.hpp"

namespace leadtest
{
namespace
{
class LeadSelective : public LeadWorld
{
protected:
    void SetUp() override
    {
        LeadWorld::SetUp();
        if (HasFatalFailure())
            return;
        dir = world.dir() + "/sel";
        writeFile(dir + "/nop.txt", "nop");
        // The guard is two fifths of this.
        setFree(std::to_string(800ull << 20));
        startLead();
        startAgents();
    }

    void setFree(std::string const& bytes) { writeFile(world.nodeDir("hu-omap") + "/free-memory", bytes); }
    std::unique_ptr<Process> startService()
    {
        std::unique_ptr<Process> p = world.spawn("local", {World::binary("selupd-standin")});
        EXPECT_TRUE(p->expect("ready", nullptr, kWait));
        EXPECT_TRUE(waitSlog("hu-omap", "SelectiveUpdateHandler Component connected"));
        return p;
    }
    static void tell(Process& p, std::string const& command)
    {
        EXPECT_TRUE(p.writeLine(command));
        EXPECT_TRUE(p.expect("done " + command.substr(0, command.find(' ')), nullptr, kWait));
    }
    // A module line of the manifest: a NOP stream for the OMAP core.
    std::string module(std::string const& keys, bool data = true) const
    {
        return keys + ";CPU=Omap;Tag=NOP; stream " + (data ? dir + "/nop.txt" : std::string("-")) + " 16\n";
    }
    // Four modules for after the memory check: they stay listed, so a
    // fifth holds a block's answer back while free memory is short.
    std::string waiting() const
    {
        std::string m;
        for (int i = 0; i < 4; ++i)
            m += module("Name=late" + std::to_string(i) + ";ExecutionCondition=ProcessAfterCheckMemory");
        return m;
    }
    std::string stream(std::string const& name, std::string const& manifest)
    {
        std::string const s = pack(name, manifest, 1);
        sign(s);
        return s;
    }
    static std::string begin(std::string const& s, int block)
    {
        return "session\nerase\ndownload " + std::to_string(std::filesystem::file_size(s)) + "\nblocks " + s + " " +
               std::to_string(block) + " 0";
    }
    // Objects of that name the OMAP core's agent made.
    int created(std::string const& name) { return slog("hu-omap", "Stream object (tag=NOP, name=" + name + ","); }

    std::string dir;
};
} // namespace

TEST_F(LeadSelective, WithoutTheServiceTheModuleIsAnOrdinaryOne)
{
    std::string const s = stream("alone", module("Name=alone;SELECTIVE=yes"));
    std::unique_ptr<Process> t = startTester();
    t->writeLine(begin(s, 4096));
    EXPECT_EQ("answer blocks sid=1 result=0x0 count=1", answers(until(*t, "answer blocks")).back());
    EXPECT_EQ("answer exit sid=1 result=0x3024", answer(*t, "exit"));
    EXPECT_EQ(1, slog("hu-omap", "should process a selective update but no connected component"));
    // Its data was still taken and delivered.
    EXPECT_TRUE(fwtest::waitUntil([&] { return created("alone") == 1; }, plat::test::scaledTimeout(kWait)));
}

TEST_F(LeadSelective, UpdateAndIgnore)
{
    std::unique_ptr<Process> service = startService();
    std::unique_ptr<Process> t = startTester();

    // Update: a module complete with its header is delivered at the answer,
    // one with data when its data comes behind the answer.
    std::string const a = stream("update", module("Name=whole;SELECTIVE=1", false) + module("Name=part;SELECTIVE=2"));
    t->writeLine(script(a, a + ".sig"));
    ASSERT_TRUE(service->expect("request Name=whole;SELECTIVE=1;CPU=Omap;Tag=NOP;", nullptr, kWait));
    EXPECT_EQ(0, created("whole"));
    tell(*service, "answer 0");
    EXPECT_TRUE(fwtest::waitUntil([&] { return created("whole") == 1; }, plat::test::scaledTimeout(kWait)));
    ASSERT_TRUE(service->expect("request Name=part;SELECTIVE=2;CPU=Omap;Tag=NOP;", nullptr, kWait));
    EXPECT_EQ(0, created("part"));
    tell(*service, "answer 0");
    std::vector<std::string> got = answers(until(*t, "answer check"));
    EXPECT_EQ("answer exit sid=1 result=0x0", got[got.size() - 2]);
    EXPECT_EQ("answer check sid=1 result=0x0", got.back());
    EXPECT_EQ(1, created("part"));

    // Ignore: the module takes no more data; the one behind it goes on.
    std::string const b = stream("ignore", module("Name=skipped;SELECTIVE=1") + module("Name=after"));
    t->writeLine(script(b, b + ".sig"));
    ASSERT_TRUE(service->expect("request Name=skipped;", nullptr, kWait));
    tell(*service, "answer 1");
    got = answers(until(*t, "answer check"));
    EXPECT_EQ("answer exit sid=1 result=0x0", got[got.size() - 2]);
    EXPECT_EQ("answer check sid=1 result=0x0", got.back());
    EXPECT_EQ(1, created("after"));
    EXPECT_EQ(0, created("skipped"));
    EXPECT_EQ(1, slog("hu-omap", "we should ignore module 1h"));
}

TEST_F(LeadSelective, AbortAndAFurtherQuestion)
{
    std::unique_ptr<Process> service = startService();
    std::unique_ptr<Process> t = startTester();
    setFree(std::to_string(100ull << 20));

    // Answer 7: the session ends, and the block answer held back since the
    // question tells the tester.
    std::string const c = stream("abort", waiting() + module("Name=crit;SELECTIVE=1"));
    t->writeLine(begin(c, 16));
    ASSERT_TRUE(service->expect("request Name=crit;", nullptr, kWait));
    ASSERT_TRUE(waitSlog("hu-omap", "Delay StartFlashBlock response(SID=1h, result=0h)"));
    tell(*service, "answer 7");
    std::vector<std::string> got = until(*t, "answer blocks");
    EXPECT_TRUE(has(got, "answer block sid=1 result=0x3024"));
    EXPECT_EQ(0u, got.back().find("answer blocks sid=1 result=0x3024 count="));
    EXPECT_EQ(1, slog("hu-omap", "we should break up with a critical error on module 5h"));
    EXPECT_EQ(1, slog("hu-omap", "selective answer handled, result=3024h, stream resumed"));

    // A second marked module among the pending containers asks again, and
    // the held answer waits; a wrong kind of answer ends the session.
    std::string const d =
        stream("twice", waiting() + module("Name=first;SELECTIVE=1") + module("Name=second;SELECTIVE=1"));
    // The first block ends with the first marked header, the second block
    // (held back) brings the rest.
    std::size_t block = 0;
    for (SContainer const& c : containersOf(readFile(d)))
    {
        block += c.header.size() + c.payload.size();
        if (c.payload.compare(0, 10, "Name=first") == 0)
            break;
    }
    t->writeLine(begin(d, static_cast<int>(block)));
    ASSERT_TRUE(service->expect("request Name=first;", nullptr, kWait));
    ASSERT_TRUE(waitSlog("hu-omap", "Delay StartFlashBlock response(SID=1h, result=0h)", 2));
    int const sent = slog("hu-omap", "sending it now");
    tell(*service, "answer 0");
    ASSERT_TRUE(service->expect("request Name=second;", nullptr, kWait));
    ASSERT_TRUE(waitSlog("hu-omap", "selective answer handled, result=0h, a further question"));
    EXPECT_EQ(sent, slog("hu-omap", "sending it now"));
    tell(*service, "error");
    got = until(*t, "answer blocks");
    EXPECT_TRUE(has(got, "answer block sid=1 result=0x3024"));
    EXPECT_EQ(1, slog("hu-omap", "this event is not the right response event we waiting for"));
}
} // namespace leadtest
