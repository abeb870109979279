// The Persistency program in a fresh world with the name registry, its base
// directory in the world's file root, and client processes of its
// interfaces.
#include "PersServiceTestKit.hpp"

#include <model/ZyServices.hpp>
#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;

int const kBound = 30000;

// A process's output lines: each wanted line is taken once, in whatever
// order the lines arrived.
struct CLines
{
    explicit CLines(std::unique_ptr<Process> p) : process(std::move(p)) {}
    bool see(std::string const& line)
    {
        return find([&](std::string const& l) { return l == line; }, nullptr);
    }
    bool seePrefix(std::string const& prefix, std::string* line)
    {
        return find([&](std::string const& l) { return l.compare(0, prefix.size(), prefix) == 0; }, line);
    }
    bool say(std::string const& line) { return process->writeLine(line); }
    template <class F> bool find(F match, std::string* out)
    {
        for (std::size_t i = 0; i < pending.size(); ++i)
            if (match(pending[i]))
            {
                if (out != nullptr)
                    *out = pending[i];
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
        std::string got;
        while (process->readLine(got, kBound))
        {
            if (match(got))
            {
                if (out != nullptr)
                    *out = got;
                return true;
            }
            pending.push_back(got);
        }
        return false;
    }
    std::unique_ptr<Process> process;
    std::vector<std::string> pending;
};

class PersistencyProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.enableSlog("local");
        mWorld.enter();
        mRegistry = fwtest::startNameregistry(mWorld, kBound);
        ASSERT_TRUE(mRegistry != nullptr);
        base = mWorld.fsRoot("local") + "/var/opt/sys";
    }

    std::unique_ptr<Process> persistency(std::vector<std::string> args)
    {
        args.insert(args.begin(), World::binary("Persistency"));
        return mWorld.spawn("local", args);
    }

    // A client process whose proxies are connected.
    std::unique_ptr<CLines> client()
    {
        std::unique_ptr<CLines> c(new CLines(mWorld.spawn("local", {"persservice_PersServiceClient"})));
        if (!c->see("ready") || !c->process->writeLine("start"))
            return nullptr;
        for (char const* what : {"onoff connected", "admin connected", "client connected"})
            if (!c->see(what))
                return nullptr;
        return c;
    }

    std::vector<std::string> slogOf(Process const& p, std::string const& needle)
    {
        std::vector<std::string> out;
        for (plat::test::SlogRecord const& r : mWorld.slog("local"))
            if (r.pid == p.pid() && r.text.find(needle) != std::string::npos)
                out.push_back(r.text.substr(r.text.find(needle)));
        return out;
    }

    bool logged(Process const& p, std::string const& needle, std::size_t count = 1)
    {
        return fwtest::waitUntil([&] { return slogOf(p, needle).size() >= count; }, kBound);
    }

    static bool endsOnTerminate(Process& p)
    {
        if (!p.kill(SIGTERM))
            return false;
        int const status = p.wait(kBound);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    World mWorld;
    std::unique_ptr<Process> mRegistry;
    std::string base;
};

TEST_F(PersistencyProgram, StartupStateWalksToFullOperationWithBothMarkers)
{
    svcMkdirs(base);
    std::unique_ptr<Process> p = persistency({"--persstate=F", "--prof=0x3", "--prof3"});
    ASSERT_TRUE(logged(*p, "MARKER SystemData::PersistencyReadOnlyAvailable"));
    std::vector<std::string> const markers = slogOf(*p, "MARKER SystemData::Persistency");
    std::vector<std::string> const expected = {"MARKER SystemData::PersistencyEarlyAvailable",
                                               "MARKER SystemData::PersistencyReadOnlyAvailable"};
    EXPECT_EQ(expected, markers);
    EXPECT_TRUE(logged(*p, "PersSrvDBG: the command line set default profile to 3"));
    EXPECT_EQ(1u, slogOf(*p, "set default profile").size());

    std::unique_ptr<CLines> c = client();
    ASSERT_TRUE(c != nullptr);
    EXPECT_TRUE(c->see("onoff FullyOperable"));
    EXPECT_TRUE(c->see("state 3"));
    // The base directory now holds both areas.
    struct stat st;
    EXPECT_EQ(0, ::stat((base + "/persistence/early").c_str(), &st));
    EXPECT_EQ(0, ::stat((base + "/persistence/normal").c_str(), &st));
    ASSERT_TRUE(c->say("quit"));
    EXPECT_TRUE(c->see("exit 0"));
    EXPECT_TRUE(endsOnTerminate(*p));
}

TEST_F(PersistencyProgram, LifeCycleRequestsStepThroughTheStates)
{
    svcMkdirs(base);
    std::unique_ptr<Process> p = persistency({});
    std::unique_ptr<CLines> c = client();
    ASSERT_TRUE(c != nullptr);
    ASSERT_TRUE(c->see("onoff Unloaded"));

    // Names are compared byte for byte; the two that do nothing are refused.
    for (char const* refused : {"fullyoperable", "Unloaded", "StartupFailed"})
    {
        SCOPED_TRACE(refused);
        ASSERT_TRUE(c->say(std::string("trigger ") + refused));
        EXPECT_TRUE(c->see("trigger 0"));
    }
    EXPECT_TRUE(logged(*p, "COnOff::requestTriggerNewState() : unknown state <fullyoperable>"));
    EXPECT_TRUE(logged(*p, "Critical error, unknown state <Unloaded>"));

    ASSERT_TRUE(c->say("trigger EarlyReadOnly"));
    EXPECT_TRUE(c->see("trigger 1"));
    EXPECT_TRUE(c->see("onoff EarlyReadOnly"));
    // Accepted, but the switch from EarlyReadOnly to FullOp is refused.
    ASSERT_TRUE(c->say("trigger FullyOperable"));
    EXPECT_TRUE(c->see("trigger 1"));
    EXPECT_TRUE(logged(*p, "Invalid switch state transition from state = EarlyReadOnly(1) to FullOp(3)"));
    // Still EarlyReadOnly: asking for it again is the same state.
    ASSERT_TRUE(c->say("setState 1"));
    EXPECT_TRUE(c->see("setState 1"));
    EXPECT_TRUE(logged(*p, "from state = EarlyReadOnly(1) to EarlyReadOnly(1)"));

    ASSERT_TRUE(c->say("trigger ReadOnly"));
    EXPECT_TRUE(c->see("onoff ReadOnly"));
    ASSERT_TRUE(c->say("trigger FullyOperable"));
    EXPECT_TRUE(c->see("onoff FullyOperable"));
    ASSERT_TRUE(c->say("trigger Standby"));
    EXPECT_TRUE(c->see("onoff Standby"));
    ASSERT_TRUE(c->say("trigger FullyOperable"));
    EXPECT_TRUE(c->see("onoff FullyOperable"));
    // Saving before standby: the attribute keeps "SavePersistency" through
    // the switch to standby; the store signal cannot succeed yet.
    ASSERT_TRUE(c->say("trigger SavePersistency"));
    EXPECT_TRUE(c->see("onoff SavePersistency"));
    EXPECT_TRUE(logged(*p, "respond2Signal success=false for OnOff SI"));
    ASSERT_TRUE(c->say("setState 4"));
    EXPECT_TRUE(c->see("setState 1"));
    EXPECT_TRUE(logged(*p, "from state = StandBy(4) to StandBy(4)"));
    ASSERT_TRUE(c->say("trigger FullyOperable"));
    EXPECT_TRUE(c->see("onoff FullyOperable"));

    // Copying profiles is not supported: an error each time, never busy.
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(c->say("copy 0 1"));
        EXPECT_TRUE(c->see("copy failed " + std::to_string(ZyServices::RESULT_REQUEST_ERROR)));
    }
    ASSERT_TRUE(c->say("quit"));
    EXPECT_TRUE(c->see("exit 0"));
    EXPECT_TRUE(endsOnTerminate(*p));
}

TEST_F(PersistencyProgram, MissingBaseDirectoryEndsInStartupFailed)
{
    std::unique_ptr<Process> p = persistency({"--persstate=F"});
    std::unique_ptr<CLines> c = client();
    ASSERT_TRUE(c != nullptr);
    EXPECT_TRUE(c->see("onoff StartupFailed"));
    EXPECT_TRUE(logged(*p, "Check directory failed"));
    EXPECT_TRUE(slogOf(*p, "MARKER SystemData::Persistency").empty());
    EXPECT_TRUE(endsOnTerminate(*p));
}

TEST_F(PersistencyProgram, ClientsReceiveTheirFilesAndVanishedOnesAreLoggedOut)
{
    svcMkdirs(base + "/persistence/early");
    // Client App/If's early general file, version 3.0.0 with its fixed
    // checksum: one element, id 10, version 1.2.3, the bytes "xyz".
    std::string file = svcHex("a5 c5 00 03 99 00 00 00 03 00 00 00 00 00");
    for (int i = 0; i < 30; ++i)
        file += svcHex("12 34 56 78");
    file += svcHex("01 00 00 0a 00 00 00 01 00 02 00 03 00 00 00 03 00 05 00 00 03 00 00 00 78 79 7a");
    ASSERT_EQ(svcFile(10, "xyz"), file);
    {
        std::ofstream out(base + "/persistence/early/pers_AppIf", std::ios::binary);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
    }
    std::unique_ptr<Process> p = persistency({"--persstate=F"});
    std::unique_ptr<CLines> c = client();
    ASSERT_TRUE(c != nullptr);
    ASSERT_TRUE(c->see("onoff FullyOperable"));
    ASSERT_TRUE(c->say("login 1 App If"));
    std::string line;
    ASSERT_TRUE(c->seePrefix("data 1 ", &line));
    EXPECT_NE(std::string::npos, line.find(" 1 10:1.2.3:xyz")) << line;
    EXPECT_EQ(line.size(), line.find(" 1 10:1.2.3:xyz") + std::string(" 1 10:1.2.3:xyz").size()) << line;

    // A second client, then the first is killed: the service logs it out.
    std::unique_ptr<CLines> other = client();
    ASSERT_TRUE(other != nullptr);
    ASSERT_TRUE(other->say("login 3 Other If"));
    ASSERT_TRUE(logged(*p, "PersSrvDBG: ::registerLogin Other/If (SessionID 0x00000101)"));
    ASSERT_TRUE(c->process->kill(SIGKILL));
    c->process->wait(kBound);
    EXPECT_TRUE(logged(*p, "PersSrvDBG: ::unregisterLogin SessionID 0x00000100"));
    // The marker of the first registration came once.
    EXPECT_EQ(1u, slogOf(*p, "MARKER SystemData::PersistencyFirstRegister").size());
    ASSERT_TRUE(other->say("quit"));
    EXPECT_TRUE(other->see("exit 0"));
    EXPECT_TRUE(endsOnTerminate(*p));
}
} // namespace
