// Profile deletion and the factory-settings requests against the Persistency
// program in a fresh world, driven through pers-client processes; files are
// checked on disk and read back with a fresh handler.
#include "PersProgramKit.hpp"

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace
{
using persprog::CLines;
using plat::test::Process;

class PersDeleteFs : public persprog::PersProgramBase
{
protected:
    std::string normal() const { return base + "/persistence/normal/"; }
    std::string early() const { return base + "/persistence/early/"; }

    static void put(std::string const& path, unsigned char id, std::string const& text)
    {
        std::ofstream(path, std::ios::binary) << svcFile(id, text);
    }
    static bool exists(std::string const& path) { return ::access(path.c_str(), F_OK) == 0; }

    // Persistency in FullOp with active profile 0 and a client logged in as
    // session 1 of App/If whose factory-settings proxy is connected.
    std::unique_ptr<CLines> start()
    {
        mPers = persistency({"--persstate=F", "--prof=0"});
        std::unique_ptr<CLines> c = client();
        if (c == nullptr || !c->see("fsc connected") || !c->see("onoff FullyOperable") || !c->say("login 1 App If") ||
            !c->seePrefix("data 1 ", nullptr))
            return nullptr;
        return c;
    }

    // The data of element id with flag 1 as a fresh handler reads it from
    // the client's file of the slot ("-" when the element is not there).
    std::string fsElement(char const* application, int slot, tZyUInt32 id)
    {
        CPersStorageConfig config;
        config.normalPath = CZyPath(normal().c_str());
        config.earlyPath = CZyPath(early().c_str());
        CIoHandlerNorGuardianHolder holder(&config);
        ZyTrackedRef ref;
        SPersClientKey key;
        key.application = application;
        key.interfaceName = "If";
        if (!createIoHandler(ref, holder, key, slot) || ref.as<CIoHandler>()->read() != eIoDone)
            return "-";
        CIoHandler& h = *ref.as<CIoHandler>();
        tZyUInt32 const token = h.lock();
        CIoSpace& space = *h.getSpace(token);
        int const index = space.findIndex(id, 1);
        std::string data = "-";
        if (index >= 0)
        {
            CZyBuffer b;
            space.get(index)->getData(b, 8);
            data = persBytes(b);
        }
        h.unlock(token);
        return data;
    }

    std::unique_ptr<Process> mPers;
};

TEST_F(PersDeleteFs, DeletionRefusesWrongScopesAndNamesAndFailsWithAFailedDelete)
{
    svcMkdirs(normal());
    svcMkdirs(early());
    put(normal() + "pers_AppIf_1", 1, "n1");
    put(early() + "pers_AppIf_1", 1, "e1");
    put(normal() + "pers_OtherIf_1", 1, "o1");
    put(normal() + "pers_AppIf_2", 1, "n2");
    // A file that cannot be removed (even by root: a directory with content
    // in its place).
    svcMkdirs(normal() + "pers_StuckIf_2");
    put(normal() + "pers_StuckIf_2/x", 1, "x");
    std::unique_ptr<CLines> c = start();
    ASSERT_TRUE(c != nullptr);

    struct SRow
    {
        char const* command;
        char const* answer;
        char const* gone;
    };
    // A refused name is skipped: the other application's file still goes.
    SRow const rows[] = {
        {"delete 5 1 App/If", "delete 0", nullptr},
        {"delete 3 1", "delete 0", nullptr},
        {"delete 4 9 App/If", "delete 0", nullptr},
        {"delete 4 1 Bad/x/If App/If", "delete 0", "pers_AppIf_1"},
    };
    for (SRow const& row : rows)
    {
        ASSERT_TRUE(c->say(row.command));
        ASSERT_TRUE(c->see(row.answer)) << row.command;
        if (row.gone != nullptr)
        {
            EXPECT_FALSE(exists(normal() + row.gone)) << row.command;
        }
        EXPECT_TRUE(exists(early() + "pers_AppIf_1")) << row.command;
        EXPECT_TRUE(exists(normal() + "pers_OtherIf_1")) << row.command;
    }
    EXPECT_TRUE(logged(*mPers, "PersSrvDBG: ProfileDelete is only supported, check the scope given", 2));
    EXPECT_TRUE(logged(*mPers, "PersSrvDBG: Max profile supported is 8, profile given is 9"));
    EXPECT_TRUE(logged(*mPers, "PersSrvDBG: deleteClientProfile: name refused (Bad/x/If, slot 10)"));

    // The failed delete fails the whole request; the other deletes still run.
    ASSERT_TRUE(c->say("delete 4 2"));
    ASSERT_TRUE(c->see("delete 0"));
    EXPECT_FALSE(exists(normal() + "pers_AppIf_2"));
    EXPECT_TRUE(exists(normal() + "pers_StuckIf_2/x"));

    // Both areas of the inactive profile, whether registered or not.
    ASSERT_TRUE(c->say("delete 12 1"));
    ASSERT_TRUE(c->see("delete 1"));
    EXPECT_FALSE(exists(early() + "pers_AppIf_1"));
    EXPECT_FALSE(exists(normal() + "pers_OtherIf_1"));
    EXPECT_TRUE(endsOnTerminate(*mPers));
}

TEST_F(PersDeleteFs, DeletingTheActiveProfileEmptiesConnectedClientsAndRemovesOthersFiles)
{
    svcMkdirs(normal());
    svcMkdirs(early());
    put(normal() + "pers_AppIf_0", 3, "mine");
    put(normal() + "pers_OtherIf_0", 3, "other");
    put(normal() + "pers_AppIf_1", 3, "kept");
    std::unique_ptr<CLines> c = start();
    ASSERT_TRUE(c != nullptr);
    ASSERT_TRUE(c->say("delete 4 0"));
    // The connected client is told of its emptied profile before the answer.
    ASSERT_TRUE(c->see("data 1 4 0"));
    ASSERT_TRUE(c->see("delete 1"));
    EXPECT_FALSE(exists(normal() + "pers_AppIf_0"));
    EXPECT_FALSE(exists(normal() + "pers_OtherIf_0"));
    EXPECT_TRUE(exists(normal() + "pers_AppIf_1"));

    // A connected client whose name the storage layer refuses.
    ASSERT_TRUE(c->say("login 2 Bad x/If"));
    ASSERT_TRUE(logged(*mPers, "registerLogin Bad/x/If"));
    ASSERT_TRUE(c->say("delete 4 0 Bad/x/If"));
    ASSERT_TRUE(c->see("delete 0"));
    EXPECT_TRUE(endsOnTerminate(*mPers));
}

TEST_F(PersDeleteFs, FactorySettingsGetSetAndReset)
{
    svcMkdirs(normal());
    svcMkdirs(early());
    std::unique_ptr<CLines> c = start();
    ASSERT_TRUE(c != nullptr);
    std::string line;

    // Both sides at once have no answer: an empty list.
    ASSERT_TRUE(c->say("getFs 2 App/If/1/0/1"));
    ASSERT_TRUE(c->see("getFs 0"));
    // An id without data: a record of operation 320 and no value.
    ASSERT_TRUE(c->say("getFs 0 App/If/1/0/7"));
    ASSERT_TRUE(c->seePrefix("getFs ", &line));
    EXPECT_EQ(0u, line.find("getFs 1 App/If/")) << line;
    EXPECT_NE(std::string::npos, line.find("/7/320:")) << line;

    // Two records of one client, of two scopes, land in both slots.
    ASSERT_TRUE(c->say("setFs 1 App/If/1/0/5:five App/If/2/0/6:six"));
    ASSERT_TRUE(c->see("setFs 1"));
    for (int slot : {2, 4})
        for (std::pair<tZyUInt32, char const*> const& e : {std::make_pair(5u, "five"), std::make_pair(6u, "six")})
            EXPECT_EQ(e.second, fsElement("App", slot, e.first)) << "slot " << slot << " id " << e.first;

    // A refused client name fails the request; the other client is still set.
    ASSERT_TRUE(c->say("setFs 0 Bad/x/If/1/0/5:bad App/If/1/0/9:factory"));
    ASSERT_TRUE(c->see("setFs 0"));
    EXPECT_EQ("factory", fsElement("App", 3, 9));
    EXPECT_TRUE(logged(*mPers, "client name refused (Bad/x/If)"));

    // Reset to factory settings copies it into persistence and tells the client.
    ASSERT_TRUE(c->say("resetFactory App/If/1/0/9"));
    ASSERT_TRUE(c->seePrefix("data 1 0 1 9:", &line));
    EXPECT_EQ(":factory", line.substr(line.rfind(':'))) << line;
    ASSERT_TRUE(c->see("resetFactory 1"));
    EXPECT_EQ("factory", fsElement("App", 2, 9));

    // Reset to default: the same AND over the clients.
    ASSERT_TRUE(c->say("resetDefault Bad/x/If/1/0/5 App/If/1/0/5"));
    ASSERT_TRUE(c->see("resetDefault 0"));
    ASSERT_TRUE(c->say("resetDefault App/If/1/0/5"));
    ASSERT_TRUE(c->see("resetDefault 1"));
    // And to factory settings: the refused client finishes first, the
    // answer still carries its failure.
    ASSERT_TRUE(c->say("resetFactory Bad/x/If/1/0/9 App/If/1/0/9"));
    ASSERT_TRUE(c->see("resetFactory 0"));
    EXPECT_EQ("factory", fsElement("App", 2, 9));
    EXPECT_TRUE(endsOnTerminate(*mPers));
}
} // namespace

namespace
{
TEST_F(PersDeleteFs, InEarlyReadOnlyOnlyTheEarlyAreaIsServed)
{
    svcMkdirs(normal());
    svcMkdirs(early());
    mPers = persistency({"--persstate=E", "--prof=0"});
    std::unique_ptr<CLines> c = client();
    ASSERT_TRUE(c != nullptr);
    ASSERT_TRUE(c->see("fsc connected"));
    ASSERT_TRUE(c->see("onoff EarlyReadOnly"));
    // Touching the normal area fails at once, without reading a file.
    std::pair<char const*, char const*> const rows[] = {{"resetDefault App/If/1/0/5", "resetDefault 0"},
                                                        {"resetFactory App/If/4/0/5", "resetFactory 0"},
                                                        {"setFs 1 App/If/1/0/5:x", "setFs 0"},
                                                        {"getFs 0 App/If/1/0/5", "getFs 0"}};
    for (std::pair<char const*, char const*> const& row : rows)
    {
        ASSERT_TRUE(c->say(row.first));
        ASSERT_TRUE(c->see(row.second)) << row.first;
    }
    EXPECT_TRUE(slogOf(*mPers, "PersSrvDBG: read: " + normal()).empty());
    // The early area is read and answered.
    ASSERT_TRUE(c->say("getFs 0 App/If/2/0/5"));
    std::string line;
    ASSERT_TRUE(c->seePrefix("getFs ", &line));
    EXPECT_EQ(0u, line.find("getFs 1 App/If/")) << line;
    EXPECT_TRUE(endsOnTerminate(*mPers));
}
} // namespace

namespace
{
TEST_F(PersDeleteFs, ResetWithoutKeysCoversEveryConnectedClientAndGetAsksTheClientFirst)
{
    svcMkdirs(normal());
    svcMkdirs(early());
    std::unique_ptr<CLines> c = start();
    ASSERT_TRUE(c != nullptr);
    ASSERT_TRUE(c->say("setFs 0 App/If/1/0/9:factory App/If/2/0/8:early"));
    ASSERT_TRUE(c->see("setFs 1"));

    // Every factory-settings element of the connected client, both areas.
    ASSERT_TRUE(c->say("resetFactory"));
    ASSERT_TRUE(c->see("resetFactory 1"));
    EXPECT_EQ("factory", fsElement("App", 2, 9));
    EXPECT_EQ("early", fsElement("App", 4, 8));

    // The client's side: the client is asked to store first, the answer
    // follows its store.
    ASSERT_TRUE(c->say("setFs 1 App/If/1/0/5:client"));
    ASSERT_TRUE(c->see("setFs 1"));
    ASSERT_TRUE(c->say("getFs 1 App/If/1/0/5"));
    std::string line;
    ASSERT_TRUE(c->seePrefix("signal 1 ", &line));
    EXPECT_EQ("signal 1 1 1", line);
    ASSERT_TRUE(c->say("sync"));
    ASSERT_TRUE(c->see("synced"));
    EXPECT_FALSE(std::any_of(c->pending.begin(), c->pending.end(),
                             [](std::string const& l) { return l.compare(0, 6, "getFs ") == 0; }));
    ASSERT_TRUE(c->say("answer 1 1 7:stored"));
    ASSERT_TRUE(c->seePrefix("getFs ", &line));
    EXPECT_EQ(0u, line.find("getFs 1 App/If/1/")) << line;
    EXPECT_EQ(":client", line.substr(line.rfind(':'))) << line;
    EXPECT_TRUE(endsOnTerminate(*mPers));
}
} // namespace

namespace
{
TEST_F(PersDeleteFs, ADeletionThatTimesOutIsAnsweredWithFailure)
{
    svcMkdirs(normal());
    svcMkdirs(early());
    put(normal() + "pers_AppIf_1", 1, "n1");
    std::unique_ptr<CLines> c = start();
    ASSERT_TRUE(c != nullptr);
    // The file worker is held by a write that keeps failing and retrying
    // (a directory with content stands where the client's file goes); the
    // delete's job waits behind it.
    svcMkdirs(normal() + "pers_AppIf");
    put(normal() + "pers_AppIf/x", 1, "x");
    ASSERT_TRUE(c->say("store 1 1 1:held"));
    ASSERT_TRUE(c->say("delete 4 1"));
    ASSERT_TRUE(logged(*mPers, "TIMEOUT(DeleteProfile Profile:1"));
    ASSERT_TRUE(c->see("delete 0"));
    // Not waiting for the worker's retries to run out.
    EXPECT_TRUE(mPers->kill(SIGKILL));
    mPers->wait(persprog::kBound);
}
} // namespace
