// The Persistency program in a fresh world with the name registry, its base
// directory in the world's file root, and client processes of its
// interfaces.
#include "PersProgramKit.hpp"

#include <model/ZyServices.hpp>

#include <csignal>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
using namespace persprog;

class PersistencyProgram : public PersProgramBase
{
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
    // the switch to standby; with no client logged in the store signal
    // succeeds at once.
    ASSERT_TRUE(c->say("trigger SavePersistency"));
    EXPECT_TRUE(c->see("onoff SavePersistency"));
    EXPECT_TRUE(logged(*p, "PersSrvDBG:  respond2Signal true, SID 0xffffffff"));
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
    std::string file = persHex("a5 c5 00 03 99 00 00 00 03 00 00 00 00 00");
    for (int i = 0; i < 30; ++i)
        file += persHex("12 34 56 78");
    file += persHex("01 00 00 0a 00 00 00 01 00 02 00 03 00 00 00 03 00 05 00 00 03 00 00 00 78 79 7a");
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
TEST_F(PersistencyProgram, StoresAreWrittenInFullOperationAndFlushWritesWhatFailed)
{
    std::unique_ptr<Process> p;
    std::unique_ptr<CLines> c = loggedIn(p, {});
    ASSERT_TRUE(c != nullptr);

    // Nothing failed: the flush answers at once and writes nothing.
    ASSERT_TRUE(c->say("flush 1 7 1"));
    EXPECT_TRUE(c->see("flush 0 7"));
    EXPECT_TRUE(logged(*p, "PersSrvDBG: Flush: Nothing to store, response TRUE. Client App/If"));
    struct stat st;
    EXPECT_NE(0, ::stat((base + "/persistence/normal/pers_AppIf").c_str(), &st));

    ASSERT_TRUE(c->say("store 1 1 5:hello 6:there"));
    EXPECT_TRUE(fileHolds("App", 5, "hello"));
    EXPECT_TRUE(fileHolds("App", 6, "there"));

    // A directory in the way of the temporary file makes the write fail,
    // even for root; the flush then fails too, until the way is free.
    std::string const blocker = base + "/persistence/normal/pers_AppIftmp";
    ASSERT_EQ(0, ::mkdir(blocker.c_str(), 0755));
    ASSERT_TRUE(c->say("store 1 1 5:world"));
    ASSERT_TRUE(logged(*p, "Lost data for"));
    EXPECT_TRUE(fileHolds("App", 5, "hello"));
    // The same data again: nothing new since the failed write, which must
    // still count as unwritten.
    ASSERT_TRUE(c->say("store 1 1 5:world"));
    ASSERT_TRUE(c->say("flush 1 8 1"));
    EXPECT_TRUE(c->see("flush -1 8"));
    // The flush tried the write again.
    EXPECT_TRUE(logged(*p, "Lost data for", 2));
    ASSERT_EQ(0, ::rmdir(blocker.c_str()));
    ASSERT_TRUE(c->say("flush 1 9 1"));
    EXPECT_TRUE(c->see("flush 0 9"));
    EXPECT_TRUE(fileHolds("App", 5, "world"));
    // Written again: nothing is left for a further flush.
    ASSERT_TRUE(c->say("flush 1 10 1"));
    EXPECT_TRUE(c->see("flush 0 10"));
    EXPECT_TRUE(logged(*p, "Flush: Nothing to store, response TRUE. Client App/If", 2));

    // Outside FullOp a flush fails; an operation id of no session too.
    ASSERT_TRUE(c->say("trigger Standby"));
    ASSERT_TRUE(c->see("onoff Standby"));
    ASSERT_TRUE(c->say("flush 1 11 1"));
    EXPECT_TRUE(c->see("flush -1 11"));
    EXPECT_TRUE(logged(*p, "PersSrvDBG: Flush: OnOff state is not FullyOperable! (4). Client App/If"));
    ASSERT_TRUE(c->say("flush 2 12 1"));
    EXPECT_TRUE(c->see("flush -1 12"));
    EXPECT_TRUE(logged(*p, "PersSrvDBG: ClientFlush: Checksum invalid for OperationID 0x00000000, SID 0x00000000"));
    ASSERT_TRUE(c->say("quit"));
    EXPECT_TRUE(c->see("exit 0"));
    EXPECT_TRUE(endsOnTerminate(*p));
}

TEST_F(PersistencyProgram, StoresBeforeFullOperationWaitForTheStepToIt)
{
    svcMkdirs(base);
    std::unique_ptr<Process> p = persistency({"--persmaxpack=16"});
    std::unique_ptr<CLines> c = client();
    ASSERT_TRUE(c != nullptr);
    ASSERT_TRUE(toReadOnly(*c));
    // Two sessions of one client: the other one sees what this one stores.
    ASSERT_TRUE(c->say("login 1 App If"));
    ASSERT_TRUE(c->seePrefix("data 1 ", nullptr));
    ASSERT_TRUE(c->say("login 2 App If"));
    ASSERT_TRUE(c->seePrefix("data 2 ", nullptr));
    ASSERT_TRUE(c->say("store 1 1 5:early 6:0123456789abcdefg"));
    std::string line;
    ASSERT_TRUE(c->seePrefix("data 2 1 2 ", &line));
    EXPECT_EQ("data 2 1 2 5:1.0.0:early 6:1.0.0:0123456789abcdefg", line);
    ASSERT_TRUE(logged(*p, "PersSrvDBG: ProcessClientStoreData: State != eFullOp (App/If)"));
    // Too large, and kept: removal is not configured.
    EXPECT_TRUE(logged(*p, "PersSrvDBG: pack size too big: 17 bytes (max: 16, remove: False) (App/If)"));
    struct stat st;
    EXPECT_NE(0, ::stat((base + "/persistence/normal/pers_AppIf").c_str(), &st));

    ASSERT_TRUE(c->say("trigger FullyOperable"));
    ASSERT_TRUE(c->see("onoff FullyOperable"));
    EXPECT_TRUE(fileHolds("App", 5, "early"));
    EXPECT_TRUE(fileHolds("App", 6, "0123456789abcdefg"));
    ASSERT_TRUE(c->say("quit"));
    EXPECT_TRUE(c->see("exit 0"));
    EXPECT_TRUE(endsOnTerminate(*p));
}

TEST_F(PersistencyProgram, LargePacksAreRemovedWhenConfigured)
{
    std::unique_ptr<Process> p;
    std::unique_ptr<CLines> c = loggedIn(p, {"--persmaxpack=16", "--persignorelargepack=y"});
    ASSERT_TRUE(c != nullptr);
    ASSERT_TRUE(c->say("store 1 1 5:0123456789abcdefg 6:small"));
    EXPECT_TRUE(logged(*p, "PersSrvDBG: pack size too big: 17 bytes (max: 16, remove: True) (App/If)"));
    EXPECT_TRUE(fileHolds("App", 6, "small"));
    std::string data;
    EXPECT_EQ(eIoDone, readBack("App", "If", 2, 5, data));
    EXPECT_EQ("", data);
    EXPECT_TRUE(endsOnTerminate(*p));
}
// Persistency holds the data of 20 clients and is killed while it writes
// them on the step to FullOp; every file it leaves holds the generation
// before or after the write, with a valid checksum.
TEST_F(PersistencyProgram, KilledWhileWritingLeavesEveryFileReadable)
{
    int const kClients = 20, kRuns = 6;
    svcMkdirs(base);
    std::mt19937 random(std::random_device{}());
    std::vector<int> generation(kClients, -1);
    int cutsBeforeTheEnd = 0;
    for (int run = 1; run <= kRuns; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        std::unique_ptr<Process> p = persistency({});
        std::unique_ptr<CLines> c = client();
        ASSERT_TRUE(c != nullptr);
        ASSERT_TRUE(toReadOnly(*c));
        // The restarted service hands every client what its file holds.
        for (int i = 0; i < kClients; ++i)
        {
            std::string const id = std::to_string(i + 1);
            ASSERT_TRUE(c->say("login " + id + " C" + std::to_string(i) + " If"));
            std::string line;
            ASSERT_TRUE(c->seePrefix("data " + id + " ", &line));
            if (generation[i] > 0)
            {
                EXPECT_NE(std::string::npos, line.find(":g" + std::to_string(generation[i]) + ".")) << i;
            }
        }
        for (int i = 0; i < kClients; ++i)
            ASSERT_TRUE(c->say("fill " + std::to_string(i + 1) + " 1 1 30000 g" + std::to_string(run)));
        ASSERT_TRUE(logged(*p, "ProcessClientStoreData: State != eFullOp", kClients));

        std::vector<std::string> paths;
        std::vector<struct stat> before(kClients);
        for (int i = 0; i < kClients; ++i)
        {
            paths.push_back(base + "/persistence/normal/pers_C" + std::to_string(i) + "If");
            if (::stat(paths[i].c_str(), &before[i]) != 0)
                before[i] = {};
        }
        auto changed = [&]
        {
            int n = 0;
            for (int i = 0; i < kClients; ++i)
            {
                struct stat now = {};
                if (::stat(paths[i].c_str(), &now) == 0 &&
                    (now.st_ino != before[i].st_ino || now.st_size != before[i].st_size ||
                     now.st_mtim.tv_nsec != before[i].st_mtim.tv_nsec ||
                     now.st_mtim.tv_sec != before[i].st_mtim.tv_sec))
                    ++n;
            }
            return n;
        };
        // Cut after a random number of files were written.
        int const wanted = std::uniform_int_distribution<int>(0, kClients - 1)(random);
        ASSERT_TRUE(c->say("trigger FullyOperable"));
        ASSERT_TRUE(fwtest::waitUntil([&] { return changed() >= wanted; }, kBound));
        ASSERT_TRUE(p->kill(SIGKILL));
        p->wait(kBound);
        ASSERT_TRUE(c->process->kill(SIGKILL));
        c->process->wait(kBound);

        int fresh = 0;
        for (int i = 0; i < kClients; ++i)
        {
            int const g = readGeneration(i);
            ASSERT_TRUE(g == generation[i] || g == run)
                << "client " << i << " reads " << g << ", held " << generation[i];
            fresh += g == run ? 1 : 0;
            generation[i] = g;
        }
        cutsBeforeTheEnd += fresh < kClients ? 1 : 0;
    }
    // The cuts fell into the writes, not after them.
    EXPECT_GT(cutsBeforeTheEnd, 0);
}
} // namespace
