/*
 * Checks that echo jobs wait their turn behind a long select and bring their payload back
 * unchanged. One recorder listens to both the echo and the query events, because two separate
 * recorders could not show which answer came first. The events are written in the service thread
 * and read in the test thread, so the lists are shared under a mutex and handed out as copies. The
 * recorder has to be listening before the first job is queued.
 */
#include "JobTestSupport.hpp"

#include <sqlstored/SqlJobEcho.hpp>
#include <sqlstored/SqlJobQuery.hpp>

using fwtest::waitUntil;

namespace
{
// Both event classes into one list, in the order the service thread got
// them.
class CEchoOrderRecorder : public ISqlJobEventConsumer<CSqlJobEchoValueEvent>,
                           public ISqlJobEventConsumer<CSqlJobQueryEvent>
{
public:
    CEchoOrderRecorder()
    {
        CSqlJobEchoValueEvent::addListener(*this);
        CSqlJobQueryEvent::addListener(*this);
    }
    ~CEchoOrderRecorder() override
    {
        CSqlJobEchoValueEvent::removeListener(*this);
        CSqlJobQueryEvent::removeListener(*this);
    }
    void processEvent(CSqlJobEchoValueEvent const& event) override
    {
        std::lock_guard<std::mutex> g(mLock);
        mOrder.push_back("echo");
        mEchoes.push_back(event.getData());
    }
    void processEvent(CSqlJobQueryEvent const& event) override
    {
        std::lock_guard<std::mutex> g(mLock);
        // The row count shows that the select really delivered its result and did not just end
        // before the echoes.
        mOrder.push_back("select rows=" + std::to_string(jobtest::recordsetOf(event.getData())->size()));
    }
    std::vector<std::string> order() const
    {
        std::lock_guard<std::mutex> g(mLock);
        return mOrder;
    }
    std::vector<CSqlJobEchoValueEventData> echoes() const
    {
        std::lock_guard<std::mutex> g(mLock);
        return mEchoes;
    }

private:
    mutable std::mutex mLock;
    std::vector<std::string> mOrder;
    std::vector<CSqlJobEchoValueEventData> mEchoes;
};
} // namespace

TEST_F(SqlJobFixture, EchoComesBackAfterTheLongSelectQueuedBeforeItWithItsPayload)
{
    openDb();
    std::shared_ptr<CEchoOrderRecorder> recorded;
    inService([&] { recorded = std::make_shared<CEchoOrderRecorder>(); });
    // Counting to 300000 by recursion keeps the worker busy while the echoes are queued, yet gives
    // a single row.
    tDmsStatementInfoPtr select(new CDmsStatementInfo(CZyString(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 300000) SELECT count(*) FROM c")));
    queue(new CSqlJobQuery(1, 4712, db.get(), select, tDmsStatementInfoPtr(new CDmsStatementInfo(CZyString(""))), true,
                           EMPTY_TYPES, SSqlQueryWindow(), false, CDmsVarMap(CDmsVarMapImpl::create(0))),
          127);
    TZyVector<CZyString> names;
    names.push_back(CZyString("tracks"));
    names.push_back(CZyString("ext.albums"));
    CZyJobID const named = queue(new CSqlJobEcho(7, 4715, 5, names, 4), 127);
    CZyJobID const empty = queue(new CSqlJobEcho(0, 4716, 1, TZyVector<CZyString>(), 0), 127);
    ASSERT_TRUE(waitUntil([&] { return recorded->order().size() == 3; }));
    EXPECT_EQ((std::vector<std::string>{"select rows=1", "echo", "echo"}), recorded->order());
    // Three answers with one select among them leave two echoes, so both indexes below exist.
    auto const e = recorded->echoes();
    EXPECT_EQ(7u, e[0].sessionHandle);
    EXPECT_EQ(4715u, e[0].jobEventId);
    EXPECT_EQ(5u, e[0].echoValue);
    EXPECT_EQ(4u, e[0].extraValue);
    EXPECT_EQ(0, e[0].result.getCode());
    EXPECT_TRUE(e[0].jobId == named);
    ASSERT_EQ(2u, e[0].strings.size());
    EXPECT_STREQ("tracks", e[0].strings[0].getBuffer());
    EXPECT_STREQ("ext.albums", e[0].strings[1].getBuffer());
    EXPECT_EQ(4716u, e[1].jobEventId);
    EXPECT_EQ(1u, e[1].echoValue);
    EXPECT_TRUE(e[1].strings.empty());
    EXPECT_TRUE(e[1].jobId == empty);
    // Removed in the service thread, where the events arrive, so that no event is being delivered
    // to the recorder while it goes.
    inService([&] { recorded.reset(); });
}
