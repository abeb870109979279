#include "PersFwKit.hpp"

#include <persistency/IoGate.hpp>

#include <runtime/ZyJobExecutor.hpp>

namespace
{
// A requesting process: notes every completion it gets.
class CGateTarget
{
public:
    void done(CPersClient* client, bool success)
    {
        std::lock_guard<std::mutex> g(mLock);
        mCalls.push_back(std::make_pair(client, success));
    }
    std::vector<std::pair<CPersClient*, bool>> calls() const
    {
        std::lock_guard<std::mutex> g(mLock);
        return mCalls;
    }
    std::size_t count() const { return calls().size(); }
    ProcessCallBack callback() { return ProcessCallBack(this, &CGateTarget::done); }

private:
    mutable std::mutex mLock;
    std::vector<std::pair<CPersClient*, bool>> mCalls;
};

class IoGateTest : public PersFwTest
{
protected:
    void SetUp() override
    {
        PersFwTest::SetUp();
        inService(
            [this]
            {
                gate.reset(new IoGate());
                client.reset(new CPersClient(persKey("Gate", "If"), 0));
            });
    }
    void cleanup() override
    {
        gate.reset();
        client.reset();
    }
    // References to the client's handlers of the slots, made with the client.
    TZyVector<ZyTrackedRef> handlers(std::initializer_list<int> slots)
    {
        CIoSlotMask mask;
        for (int s : slots)
        {
            mask.setSlot(s);
        }
        TZyVector<ZyTrackedRef> refs;
        client->collect(refs, mask, &guardianHolder());
        return refs;
    }
    void putData(int slot, char const* text)
    {
        CIoHandler& h = *client->handler(slot);
        tZyUInt32 const token = h.lock();
        h.getSpace(token)->put(1, 0, CIoElement::TYPE_DATA, 2)->setData(persBuffer(text), 2);
        h.unlock(token);
    }

    std::unique_ptr<IoGate> gate;
    std::unique_ptr<CPersClient> client;
};
} // namespace

TEST_F(IoGateTest, EmptyCollectionsCompleteOnceAfterTheCall)
{
    CGateTarget reads, writes, deletes;
    std::size_t inCall = 99;
    inService(
        [&]
        {
            TZyVector<ZyTrackedRef> none;
            gate->doIoRead(client.get(), none, reads.callback());
            gate->doIoWrite(client.get(), none, writes.callback(), false, true);
            gate->doIoDelete(client.get(), none, deletes.callback(), CZyString(), nullptr);
            inCall = reads.count() + writes.count() + deletes.count();
            EXPECT_EQ(1, gate->pendingReads(&reads));
        });
    EXPECT_EQ(0u, inCall);
    ASSERT_TRUE(fwtest::waitUntil([&] { return reads.count() + writes.count() + deletes.count() == 3; }));
    for (CGateTarget* t : {&reads, &writes, &deletes})
    {
        ASSERT_EQ(1u, t->count());
        EXPECT_EQ(client.get(), t->calls()[0].first);
        EXPECT_TRUE(t->calls()[0].second);
    }
    inService([&] { EXPECT_EQ(0, gate->pendingReads(&reads)); });
}

TEST_F(IoGateTest, OneFailedWriteOfThreeMarksItsSlotAndFailsOnlyAReportingRequest)
{
    // The early area is missing: slot 4 fails, slots 2 and 6 are written.
    config.earlyPath = CZyPath((world().dir() + "/no-early").c_str());
    struct SCase
    {
        bool reportErrors;
        bool expected;
    } const cases[] = {{false, true}, {true, false}};
    for (SCase const& c : cases)
    {
        CGateTarget target;
        inService(
            [&]
            {
                TZyVector<ZyTrackedRef> refs = handlers({2, 4, 6});
                for (int slot : {2, 4, 6})
                {
                    putData(slot, "v");
                }
                gate->doIoWrite(client.get(), refs, target.callback(), true, c.reportErrors);
            });
        ASSERT_TRUE(fwtest::waitUntil([&] { return target.count() == 1; })) << c.reportErrors;
        inService(
            [&]
            {
                EXPECT_EQ(0, gate->pendingWrites(&target));
                EXPECT_EQ(CIoSlotMask().setSlot(4), client->unwrittenMask) << c.reportErrors;
            });
        EXPECT_EQ(c.expected, target.calls()[0].second) << c.reportErrors;
    }
    struct stat st;
    EXPECT_EQ(
        0, stat((normal + "/" + CIoHandlerNorGuardian::fileName(persKey("Gate", "If"), 2).getBuffer()).c_str(), &st));
}

TEST_F(IoGateTest, DeleteCompletionCarriesTheFailureOfAnyOfItsDeletes)
{
    std::string const outside = world().dir() + "/outside";
    PersWorld::writeFile(outside, "stay");
    CGateTarget written, byClient, refused;
    inService(
        [&]
        {
            TZyVector<ZyTrackedRef> refs = handlers({2, 6});
            putData(2, "a");
            putData(6, "b");
            gate->doIoWrite(client.get(), refs, written.callback(), true, true);
        });
    ASSERT_TRUE(fwtest::waitUntil([&] { return written.count() == 1; }));
    std::string const file2 = normal + "/" + CIoHandlerNorGuardian::fileName(persKey("Gate", "If"), 2).getBuffer();
    ASSERT_EQ(0, access(file2.c_str(), F_OK));
    inService(
        [&]
        {
            gate->doIoDelete(client.get(), handlers({2, 6}), byClient.callback(), CZyString(), nullptr);
            gate->doIoDelete(nullptr, TZyVector<ZyTrackedRef>(), refused.callback(), CZyString(outside.c_str()),
                             guardianHolder().guardian());
        });
    ASSERT_TRUE(fwtest::waitUntil([&] { return byClient.count() == 1 && refused.count() == 1; }));
    EXPECT_TRUE(byClient.calls()[0].second);
    EXPECT_NE(0, access(file2.c_str(), F_OK));
    EXPECT_EQ(nullptr, refused.calls()[0].first);
    EXPECT_FALSE(refused.calls()[0].second);
    EXPECT_EQ("stay", PersWorld::readFile(outside));
}

TEST_F(IoGateTest, CancelledRequestsAreNeverCompleted)
{
    CGateTarget cancelled, later;
    inService(
        [&]
        {
            TZyVector<ZyTrackedRef> refs = handlers({2, 6});
            gate->doIoRead(client.get(), refs, cancelled.callback());
            gate->doIoWrite(client.get(), refs, cancelled.callback(), true, false);
            EXPECT_EQ(2, gate->pendingReads(&cancelled));
            EXPECT_EQ(2, gate->pendingWrites(&cancelled));
            gate->cancelReads(&cancelled);
            gate->cancelWrites(&cancelled);
            EXPECT_EQ(0, gate->pendingReads(&cancelled));
            // Queued behind the cancelled jobs on the one worker.
            gate->doIoRead(client.get(), refs, later.callback());
        });
    ASSERT_TRUE(fwtest::waitUntil([&] { return later.count() == 1; }));
    EXPECT_EQ(0u, cancelled.count());
}

TEST_F(IoGateTest, DirectoryJobsRunOneAtATimeAndReportTheirResult)
{
    std::string const blocker = world().dir() + "/file";
    PersWorld::writeFile(blocker, "");
    struct SCase
    {
        char const* name;
        bool prepare;
        std::string first;
        std::string second;
        bool expected;
    } const cases[] = {
        {"existing directory", false, normal, "", true},
        {"missing directory", false, world().dir() + "/none", "", false},
        {"both made", true, world().dir() + "/made1", world().dir() + "/made2", true},
        {"first impossible", true, blocker + "/sub", world().dir() + "/never", false},
    };
    for (SCase const& c : cases)
    {
        CGateTarget target;
        inService(
            [&]
            {
                CZyJobExecutor& worker = guardianHolder().ensureGuardian()->worker();
                ProcessCallBack const cb = target.callback();
                CZyPath const first(c.first.c_str());
                CZyPath const second(c.second.c_str());
                int const id = c.prepare ? gate->submitPrepareJob(first, second, cb, worker)
                                         : gate->submitCheckDirJob(first, cb, worker);
                EXPECT_GT(id, 0) << c.name;
                int const again = c.prepare ? gate->submitPrepareJob(first, second, cb, worker)
                                            : gate->submitCheckDirJob(first, cb, worker);
                EXPECT_EQ(-1, again) << c.name;
            });
        ASSERT_TRUE(fwtest::waitUntil([&] { return target.count() == 1; })) << c.name;
        EXPECT_EQ(nullptr, target.calls()[0].first) << c.name;
        EXPECT_EQ(c.expected, target.calls()[0].second) << c.name;
    }
    struct stat st;
    EXPECT_EQ(0, stat((world().dir() + "/made2").c_str(), &st));
    EXPECT_NE(0, stat((world().dir() + "/never").c_str(), &st));
}
