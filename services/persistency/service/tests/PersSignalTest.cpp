// The admin's store and default-level signals between real processes: the
// Persistency program and pers-client sessions that answer or stay silent.
#include "PersProgramKit.hpp"

#include <persistency/IoElement.hpp>

#include <memory>
#include <string>
#include <sys/stat.h>

namespace
{
using namespace persprog;

class PersSignals : public PersProgramBase
{
};

TEST_F(PersSignals, AStoreSignalIsAnsweredOnceEverySessionAnswered)
{
    std::unique_ptr<Process> p;
    std::unique_ptr<CLines> c = loggedIn(p, {});
    ASSERT_TRUE(c != nullptr);
    ASSERT_TRUE(c->say("login 2 App If"));
    ASSERT_TRUE(c->seePrefix("data 2 ", nullptr));
    ASSERT_TRUE(c->say("login 3 Other If"));
    ASSERT_TRUE(c->seePrefix("data 3 ", nullptr));

    // eStoreInvalidate reaches every session of every client as eStore.
    ASSERT_TRUE(c->say("adminSignal 1 2"));
    for (char const* signal : {"signal 1 1 1", "signal 2 1 1", "signal 3 1 1"})
        EXPECT_TRUE(c->see(signal)) << signal;
    ASSERT_TRUE(c->say("answer 1 1 5:one"));
    ASSERT_TRUE(c->say("answer 3 1 5:other"));
    ASSERT_TRUE(c->say("answer 2 1 6:two"));
    EXPECT_TRUE(c->see("adminSignal 1"));
    EXPECT_TRUE(fileHolds("App", 5, "one"));
    EXPECT_TRUE(fileHolds("App", 6, "two"));
    EXPECT_TRUE(fileHolds("Other", 5, "other"));

    // A listed client alone is signalled.
    ASSERT_TRUE(c->say("adminSignal 1 1 Other/If"));
    ASSERT_TRUE(c->see("signal 3 1 1"));
    ASSERT_TRUE(c->say("answer 3 1 5:again"));
    EXPECT_TRUE(c->see("adminSignal 1"));
    EXPECT_FALSE(c->holds("signal 1 "));
    EXPECT_FALSE(c->holds("signal 2 "));
    EXPECT_TRUE(fileHolds("Other", 5, "again"));
    ASSERT_TRUE(c->say("quit"));
    EXPECT_TRUE(c->see("exit 0"));
    EXPECT_TRUE(endsOnTerminate(*p));
}

TEST_F(PersSignals, ASessionThatNeverAnswersTimesTheSignalOutAndLeavesNothingBehind)
{
    std::unique_ptr<Process> p;
    std::unique_ptr<CLines> c = loggedIn(p, {});
    ASSERT_TRUE(c != nullptr);
    ASSERT_TRUE(c->say("login 2 App If"));
    ASSERT_TRUE(c->seePrefix("data 2 ", nullptr));

    ASSERT_TRUE(c->say("adminSignal 1 1 App/If"));
    ASSERT_TRUE(c->see("signal 1 1 1"));
    ASSERT_TRUE(c->see("signal 2 1 1"));
    // One of the two sessions answers, twice: that is not enough.
    ASSERT_TRUE(c->say("answer 1 1 5:zero"));
    ASSERT_TRUE(c->say("answer 1 1 5:first"));
    EXPECT_TRUE(c->see("adminSignal 0"));
    EXPECT_TRUE(logged(*p, "PersSrvDBG: Persistency Client App/If has not yet answered store signal "
                           "[pending=1, total=2]!"));
    EXPECT_TRUE(fileHolds("App", 5, "first"));

    // The late answer is a plain store; the next signal waits for both
    // sessions again and is answered by them.
    ASSERT_TRUE(c->say("answer 2 1 6:late"));
    EXPECT_TRUE(fileHolds("App", 6, "late"));
    ASSERT_TRUE(c->say("adminSignal 1 1"));
    ASSERT_TRUE(c->see("signal 1 1 1"));
    ASSERT_TRUE(c->see("signal 2 1 1"));
    ASSERT_TRUE(c->say("answer 2 1 6:second"));
    ASSERT_TRUE(c->say("answer 1 1 5:again"));
    EXPECT_TRUE(c->see("adminSignal 1"));
    EXPECT_TRUE(fileHolds("App", 6, "second"));
    EXPECT_TRUE(endsOnTerminate(*p));
}

TEST_F(PersSignals, DefaultLevelsByStateForSessionsAndForClientsWithout)
{
    // Client Off/If has data in its normal general file and no session.
    putFile("persistence/normal/pers_OffIf", svcFile(10, "xyz"));
    svcMkdirs(base + "/persistence/early");
    std::unique_ptr<Process> p = persistency({});
    std::unique_ptr<CLines> c = client();
    ASSERT_TRUE(c != nullptr);
    ASSERT_TRUE(c->see("onoff Unloaded"));
    ASSERT_TRUE(c->say("trigger EarlyReadOnly"));
    ASSERT_TRUE(c->see("onoff EarlyReadOnly"));
    // Before ReadOnly only scopes of the early area alone are accepted.
    struct SEarly
    {
        int scope, signal;
        char const* answer;
    } const early[] = {{1, 3, "adminSignal 0"},
                       {3, 4, "adminSignal 0"},
                       {5, 5, "adminSignal 0"},
                       {2, 3, "adminSignal 1"},
                       {10, 6, "adminSignal 1"}};
    for (SEarly const& row : early)
    {
        SCOPED_TRACE(row.scope);
        ASSERT_TRUE(c->say("adminSignal " + std::to_string(row.scope) + " " + std::to_string(row.signal)));
        EXPECT_TRUE(c->see(row.answer));
    }
    for (char const* step : {"ReadOnly", "FullyOperable"})
    {
        ASSERT_TRUE(c->say(std::string("trigger ") + step));
        ASSERT_TRUE(c->see(std::string("onoff ") + step));
    }

    // A connected client is signalled with the level and answers.
    ASSERT_TRUE(c->say("login 1 App If"));
    ASSERT_TRUE(c->seePrefix("data 1 ", nullptr));
    ASSERT_TRUE(c->say("adminSignal 1 5 App/If"));
    ASSERT_TRUE(c->see("signal 1 1 5"));
    ASSERT_TRUE(c->say("answer 1 1 5:level3"));
    EXPECT_TRUE(c->see("adminSignal 1"));
    EXPECT_TRUE(fileHolds("App", 5, "level3"));

    // The other gets the level in its space directly, written in FullOp:
    // the file holds the element as a default one.
    std::string data;
    ASSERT_EQ(eIoDone, readBack("Off", "If", 2, 10, data));
    ASSERT_EQ("xyz", data);
    ASSERT_TRUE(c->say("adminSignal 1 4 Off/If"));
    EXPECT_TRUE(c->see("adminSignal 1"));
    tZyUInt32 type = 99;
    EXPECT_EQ(eIoDone, readBack("Off", "If", 2, 10, data, &type));
    EXPECT_EQ(tZyUInt32(CIoElement::TYPE_DEFAULT), type);

    // A name the storage layer refuses touches no file and fails the signal.
    ASSERT_TRUE(c->say("adminSignal 1 3 ../Off/If"));
    EXPECT_TRUE(c->see("adminSignal 0"));
    EXPECT_TRUE(logged(*p, "PersSrvDBG: AdminSignalDefault: client name refused (../Off/If)"));
    struct stat st;
    EXPECT_NE(0, ::stat((base + "/persistence/pers_..Off").c_str(), &st));
    ASSERT_TRUE(c->say("quit"));
    EXPECT_TRUE(c->see("exit 0"));
    EXPECT_TRUE(endsOnTerminate(*p));
}
} // namespace
