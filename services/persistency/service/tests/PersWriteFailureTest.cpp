// A store that cannot be kept between real processes: under an operation
// id of no login it is refused, and the caller's next flush fails.
#include "PersProgramKit.hpp"

#include <memory>
#include <string>

namespace
{
using namespace persprog;

class PersWriteFailure : public PersProgramBase
{
};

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
