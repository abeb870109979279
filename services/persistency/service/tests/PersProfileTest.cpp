// Extra profiles and the switch of the active profile between real
// processes: the Persistency program in FullOp and a pers-client session
// of App/If whose profile files are checked with a fresh handler.
#include "PersProgramKit.hpp"

#include <memory>
#include <string>

namespace
{
using namespace persprog;

// Normal-area slots of profiles 0, 1 and 2.
int const kProfile0 = 6, kProfile1 = 10, kProfile2 = 14;

class PersProfiles : public PersProgramBase
{
protected:
    // Profile 0 active; App/If with element 10 "xyz" in profile 1, logged
    // in as session 1, its element 7 stored in profile 0.
    std::unique_ptr<CLines> prepared(std::unique_ptr<Process>& p)
    {
        putFile("persistence/normal/pers_AppIf_1", svcFile(10, "xyz"));
        std::unique_ptr<CLines> c = loggedIn(p, {"--prof=0"});
        if (c == nullptr || !c->say("store 1 4 7:p0") || !fileHolds("App", 7, "p0", kProfile0))
            return nullptr;
        return c;
    }
};

TEST_F(PersProfiles, ExportOfTheActiveProfileAsksForAStoreFirst)
{
    std::unique_ptr<Process> p;
    std::unique_ptr<CLines> c = prepared(p);
    ASSERT_TRUE(c != nullptr);

    // Another profile is read and handed over without a signal.
    ASSERT_TRUE(c->say("export 1 1"));
    std::string line;
    ASSERT_TRUE(c->seePrefix("export ", &line));
    EXPECT_EQ("export 12 1 10:1.2.3:xyz", line);
    EXPECT_FALSE(c->holds("signal "));

    // The active one: the client stores first, the answer carries that.
    ASSERT_TRUE(c->say("export 1 0"));
    ASSERT_TRUE(c->see("signal 1 12 1"));
    EXPECT_FALSE(c->holds("export "));
    ASSERT_TRUE(c->say("answer 1 4 7:fresh"));
    ASSERT_TRUE(c->seePrefix("export ", &line));
    EXPECT_EQ("export 12 1 7:1.0.0:fresh", line);
    EXPECT_TRUE(fileHolds("App", 7, "fresh", kProfile0));

    // A profile that does not exist gets the error; in StandBy the answer
    // is empty, and neither leaves the extra profile taken.
    ASSERT_TRUE(c->say("export 1 8"));
    EXPECT_TRUE(c->seePrefix("export failed ", nullptr));
    EXPECT_TRUE(logged(*p, "PersSrvDBG: CProcessExportProfile : Max profile supported is 8, profile given is 8"));
    ASSERT_TRUE(c->say("trigger Standby"));
    ASSERT_TRUE(c->see("onoff Standby"));
    ASSERT_TRUE(c->say("export 1 1"));
    ASSERT_TRUE(c->seePrefix("export ", &line));
    EXPECT_EQ("export 0 0", line);
    ASSERT_TRUE(c->say("trigger FullyOperable"));
    ASSERT_TRUE(c->see("onoff FullyOperable"));
    ASSERT_TRUE(c->say("export 1 1"));
    ASSERT_TRUE(c->seePrefix("export ", &line));
    EXPECT_EQ("export 12 1 10:1.2.3:xyz", line);
    EXPECT_TRUE(endsOnTerminate(*p));
}

TEST_F(PersProfiles, AnOpenExtraProfileHoldsUntilItIsClosed)
{
    std::unique_ptr<Process> p;
    std::unique_ptr<CLines> c = prepared(p);
    ASSERT_TRUE(c != nullptr);

    ASSERT_TRUE(c->say("open 1 1"));
    std::string line;
    ASSERT_TRUE(c->seePrefix("open ", &line));
    EXPECT_EQ("open 12 1 10:1.2.3:xyz", line);
    // While it is open, neither a second open nor an export is served.
    for (char const* request : {"open", "export"})
    {
        SCOPED_TRACE(request);
        ASSERT_TRUE(c->say(std::string(request) + " 1 2"));
        EXPECT_TRUE(c->seePrefix(std::string(request) + " failed ", nullptr));
    }
    EXPECT_TRUE(logged(*p, "PersSrvDBG: OpenExtraProfile: Extra profile already opened for: App/If"));
    EXPECT_TRUE(logged(*p, "PersSrvDBG: ExportProfile: Extra profile already opened for: App/If"));

    // The close writes its packs into the extra profile and ends it.
    ASSERT_TRUE(c->say("close 1 4 10:new"));
    EXPECT_TRUE(fileHolds("App", 10, "new", kProfile1));
    ASSERT_TRUE(c->say("open 1 1"));
    ASSERT_TRUE(c->seePrefix("open ", &line));
    EXPECT_EQ("open 12 1 10:1.0.0:new", line);
    ASSERT_TRUE(c->say("close 1 4"));
    ASSERT_TRUE(c->say("close 1 4 10:late"));
    EXPECT_TRUE(logged(*p, "PersSrvDBG: CloseExtraProfile : not opened for: App/If"));
    EXPECT_TRUE(fileHolds("App", 10, "new", kProfile1));
    EXPECT_TRUE(endsOnTerminate(*p));
}

TEST_F(PersProfiles, AnImportIntoTheActiveProfileSendsItsPacksToTheClient)
{
    std::unique_ptr<Process> p;
    std::unique_ptr<CLines> c = prepared(p);
    ASSERT_TRUE(c != nullptr);

    ASSERT_TRUE(c->say("import 1 4 0 7:imp"));
    std::string line;
    ASSERT_TRUE(c->seePrefix("data 1 ", &line));
    EXPECT_NE(std::string::npos, line.find(" 7:1.0.0:imp")) << line;
    EXPECT_TRUE(fileHolds("App", 7, "imp", kProfile0));

    // Into an inactive profile: written, not sent; the next data line is
    // that of the import after it.
    ASSERT_TRUE(c->say("import 1 4 2 8:two"));
    EXPECT_TRUE(fileHolds("App", 8, "two", kProfile2));
    ASSERT_TRUE(c->say("import 1 4 0 7:imp2"));
    ASSERT_TRUE(c->seePrefix("data 1 ", &line));
    EXPECT_NE(std::string::npos, line.find(" 7:1.0.0:imp2")) << line;
    EXPECT_EQ(std::string::npos, line.find(":two")) << line;
    EXPECT_TRUE(endsOnTerminate(*p));
}

TEST_F(PersProfiles, ASwitchHasTheOldProfileStoredAndSendsTheNewOne)
{
    std::unique_ptr<Process> p;
    std::unique_ptr<CLines> c = prepared(p);
    ASSERT_TRUE(c != nullptr);
    ASSERT_TRUE(c->see("profile 0"));

    ASSERT_TRUE(c->say("setProfile 1"));
    ASSERT_TRUE(c->see("signal 1 12 2"));
    EXPECT_FALSE(c->holds("setProfile "));
    ASSERT_TRUE(c->say("answer 1 4 7:last"));
    std::string line;
    ASSERT_TRUE(c->seePrefix("data 1 ", &line));
    EXPECT_EQ("data 1 12 1 10:1.2.3:xyz", line);
    EXPECT_TRUE(c->see("setProfile 1"));
    EXPECT_TRUE(c->see("profile 1"));
    EXPECT_TRUE(fileHolds("App", 7, "last", kProfile0));

    // To the active profile: true, with no signal; to one that does not exist: false.
    ASSERT_TRUE(c->say("setProfile 1"));
    EXPECT_TRUE(c->see("setProfile 1"));
    ASSERT_TRUE(c->say("setProfile 8"));
    EXPECT_TRUE(c->see("setProfile 0"));
    EXPECT_FALSE(c->holds("signal "));

    // In StandBy the switch loads and sends nothing.
    ASSERT_TRUE(c->say("trigger Standby"));
    ASSERT_TRUE(c->see("onoff Standby"));
    ASSERT_TRUE(c->say("setProfile 2"));
    ASSERT_TRUE(c->see("signal 1 12 2"));
    ASSERT_TRUE(c->say("answer 1 4"));
    EXPECT_TRUE(c->see("setProfile 1"));
    EXPECT_TRUE(c->see("profile 2"));
    EXPECT_FALSE(c->holds("data 1 "));
    ASSERT_TRUE(c->say("trigger FullyOperable"));
    ASSERT_TRUE(c->see("onoff FullyOperable"));
    ASSERT_TRUE(c->seePrefix("data 1 ", nullptr));

    // A client that never stores: false after the time-out, switched all
    // the same, with the data of the new profile.
    ASSERT_TRUE(c->say("setProfile 0"));
    ASSERT_TRUE(c->see("signal 1 12 2"));
    EXPECT_TRUE(c->see("setProfile 0"));
    EXPECT_TRUE(c->see("profile 0"));
    EXPECT_TRUE(logged(*p, "PersSrvDBG: Persistency Client App/If has not yet answered store signal"));
    ASSERT_TRUE(c->seePrefix("data 1 12 ", &line));
    EXPECT_EQ("data 1 12 1 7:1.0.0:last", line);
    EXPECT_TRUE(endsOnTerminate(*p));
}
} // namespace
