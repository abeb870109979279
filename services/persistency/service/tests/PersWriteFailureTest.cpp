// Stores that cannot be kept between real processes: a write that fails is
// answered as a failure and retried by the next flush; a store under an
// operation id of no login is refused, and the caller's next flush fails.
#include "PersProgramKit.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace persprog;

class PersWriteFailure : public PersProgramBase
{
protected:
    // The file under the base directory that holds the text.
    std::string fileHolding(std::string const& text) const
    {
        for (auto const& entry : std::filesystem::recursive_directory_iterator(base))
        {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string const bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (bytes.find(text) != std::string::npos)
                return entry.path().string();
        }
        return std::string();
    }
};

TEST_F(PersWriteFailure, AStoreThatCannotBeWrittenFailsAndTheNextFlushWritesIt)
{
    std::unique_ptr<Process> p;
    std::unique_ptr<CLines> c = loggedIn(p, {});
    ASSERT_TRUE(c != nullptr);
    ASSERT_TRUE(c->say("store 1 1 5:first"));
    ASSERT_TRUE(fileHolds("App", 5, "first"));
    std::string const file = fileHolding("first");
    ASSERT_FALSE(file.empty());

    // A directory where the write's temporary file goes: the storage takes
    // no file, for root as well.
    std::string const blocker = file + "tmp";
    ASSERT_EQ(0, mkdir(blocker.c_str(), 0755));
    ASSERT_TRUE(c->say("store 1 1 5:second"));
    ASSERT_TRUE(c->say("store 1 1 5:third"));
    ASSERT_TRUE(c->say("flush 1 7 1"));
    EXPECT_TRUE(c->see("flush -1 7"));
    std::string data;
    EXPECT_EQ(eIoDone, readBack("App", "If", 2, 5, data));
    EXPECT_EQ("first", data);

    // Writable again: the data kept in memory goes to the file.
    ASSERT_EQ(0, rmdir(blocker.c_str()));
    ASSERT_TRUE(c->say("flush 1 8 1"));
    EXPECT_TRUE(c->see("flush 0 8"));
    EXPECT_TRUE(fileHolds("App", 5, "third"));
    ASSERT_TRUE(c->say("flush 1 9 1"));
    EXPECT_TRUE(c->see("flush 0 9"));
    ASSERT_TRUE(c->say("quit"));
    EXPECT_TRUE(c->see("exit 0"));
    EXPECT_TRUE(endsOnTerminate(*p));
}

TEST_F(PersWriteFailure, AStoreBeforeTheLoginsAnswerFailsTheNextFlush)
{
    svcMkdirs(base);
    std::unique_ptr<Process> p = persistency({"--persstate=F"});
    std::unique_ptr<CLines> c = client();
    ASSERT_TRUE(c != nullptr);
    ASSERT_TRUE(c->see("onoff FullyOperable"));
    // No data came yet: the store goes under operation id 0. A store has no
    // answer: the flush after it tells the failure.
    ASSERT_TRUE(c->say("store 1 1 5:early"));
    ASSERT_TRUE(c->say("login 1 App If"));
    ASSERT_TRUE(c->seePrefix("data 1 ", nullptr));
    ASSERT_TRUE(c->say("flush 1 9 1"));
    EXPECT_TRUE(c->see("flush -1 9"));
    EXPECT_TRUE(logged(*p, "PersSrvDBG: ::storeData refused: no login holds OperationID 0x00000000"));
    std::string data;
    readBack("App", "If", 2, 5, data);
    EXPECT_EQ("", data);
    // Stored under the login's id, the data is written and flushed.
    ASSERT_TRUE(c->say("store 1 1 5:later"));
    ASSERT_TRUE(c->say("flush 1 10 1"));
    EXPECT_TRUE(c->see("flush 0 10"));
    EXPECT_TRUE(fileHolds("App", 5, "later"));
    ASSERT_TRUE(c->say("quit"));
    EXPECT_TRUE(c->see("exit 0"));
    EXPECT_TRUE(endsOnTerminate(*p));
}
} // namespace
