#include "PersFwKit.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>

namespace
{
typedef std::chrono::steady_clock tJobClock;

// A handler of the file table that notes its write attempts (in the worker)
// and its destruction, and can hold a write until released.
class CNotingHandler : public CIoHandlerNor
{
public:
    CNotingHandler(CIoHandlerNorGuardian* guardian, int index, int slot, std::atomic<int>& destroyed)
        : CIoHandlerNor(guardian, index, slot), mDestroyed(destroyed)
    {
    }
    ~CNotingHandler() override { ++mDestroyed; }
    int write(bool force) override
    {
        {
            std::unique_lock<std::mutex> lock(mLock);
            attempts.push_back(tJobClock::now());
            mWake.wait(lock, [this] { return !mHold; });
        }
        return CIoHandlerNor::write(force);
    }
    void hold() { mHold = true; }
    void release()
    {
        std::lock_guard<std::mutex> g(mLock);
        mHold = false;
        mWake.notify_all();
    }
    std::vector<tJobClock::time_point> attemptTimes()
    {
        std::lock_guard<std::mutex> g(mLock);
        return attempts;
    }

private:
    std::vector<tJobClock::time_point> attempts;
    std::mutex mLock;
    std::condition_variable mWake;
    bool mHold = false;
    std::atomic<int>& mDestroyed;
};

class PersJobTest : public PersFwTest
{
protected:
    void cleanup() override
    {
        reads.reset();
        writes.reset();
        deletes.reset();
        dtc.reset();
    }
    void recordAll()
    {
        inService(
            [this]
            {
                reads.reset(new TPersRecorder<CReadEvent>(seen));
                writes.reset(new TPersRecorder<CWriteEvent>(seen));
                deletes.reset(new TPersRecorder<CDeleteEvent>(seen));
                dtc.reset(new CDtcRecorder());
            });
    }
    ZyTrackedRef notingHandler(int slot, CNotingHandler*& out)
    {
        CIoHandlerNorGuardian* const g = guardianHolder().ensureGuardian();
        out = new CNotingHandler(g, g->registerFile(persKey("Note", "If"), slot), slot, destroyed);
        return ZyTrackedRef(out);
    }

    CSeenLog seen;
    std::unique_ptr<TPersRecorder<CReadEvent>> reads;
    std::unique_ptr<TPersRecorder<CWriteEvent>> writes;
    std::unique_ptr<TPersRecorder<CDeleteEvent>> deletes;
    std::unique_ptr<CDtcRecorder> dtc;
    std::atomic<int> destroyed{0};
};
} // namespace

TEST_F(PersJobTest, ReadJobReadsTheFileOnceThenHasNothingToDo)
{
    recordAll();
    ZyTrackedRef reader;
    inService(
        [&]
        {
            ZyTrackedRef writer = handlerOf("Reader", 2);
            CIoHandler& w = *writer.as<CIoHandler>();
            tZyUInt32 const token = w.lock();
            w.getSpace(token)->put(4, 0, CIoElement::TYPE_DATA, 2)->setData(persBuffer("kept"), 2);
            w.unlock(token);
            ASSERT_EQ(eIoDone, w.write(true));
            reader = handlerOf("Reader", 2);
            reader.as<CIoHandler>()->startRead(11);
            reader.as<CIoHandler>()->startRead(12);
        });
    ASSERT_TRUE(fwtest::waitUntil([&] { return seen.size() == 2; }));
    std::vector<SSeen> const s = seen.get();
    EXPECT_EQ(11, s[0].context);
    EXPECT_EQ(eIoDone, s[0].result);
    EXPECT_EQ(12, s[1].context);
    EXPECT_EQ(eIoNothingTodo, s[1].result);
    inService(
        [&]
        {
            CIoHandler& r = *reader.as<CIoHandler>();
            tZyUInt32 const token = r.lock();
            CIoSpace& space = *r.getSpace(token);
            CZyBuffer data;
            ASSERT_GE(space.findIndex(4, 0), 0);
            space.get(space.findIndex(4, 0))->getData(data, 8);
            r.unlock(token);
            EXPECT_EQ("kept", persBytes(data));
            reader.release();
        });
    EXPECT_TRUE(dtc->codes().empty());
}

TEST_F(PersJobTest, FailingWriteRetriesWithTheWaitAndReportsOnlyTheLastFailure)
{
    config.normalPath = CZyPath((world().dir() + "/no-such-area").c_str());
    config.fileTimeoutMs = 6000;
    config.writeRetries = 2;
    config.retryWaitMs = 120;
    recordAll();
    CNotingHandler* handler = nullptr;
    ZyTrackedRef ref;
    inService(
        [&]
        {
            ref = notingHandler(2, handler);
            tZyUInt32 const token = handler->lock();
            handler->getSpace(token)->put(1, 0, CIoElement::TYPE_DATA, 2)->setData(persBuffer("x"), 2);
            handler->unlock(token);
            handler->startWrite(21, false, true);
        });
    ASSERT_TRUE(fwtest::waitUntil([&] { return seen.size() == 1; }, 20000));
    SSeen const s = seen.get()[0];
    EXPECT_EQ(21, s.context);
    EXPECT_EQ(eIoError, s.result);
    EXPECT_TRUE(s.reportError);
    std::vector<tJobClock::time_point> const times = handler->attemptTimes();
    ASSERT_EQ(3u, times.size());
    for (std::size_t i = 1; i < times.size(); ++i)
    {
        EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(120));
    }
    // The code travels before the completion, so it has arrived by now.
    EXPECT_EQ(std::vector<std::uint32_t>{PersDTC::IO_FAILED}, dtc->codes());
    inService([&] { ref.release(); });
}

TEST_F(PersJobTest, RefusedDeleteReportsAnErrorAndCodeFive)
{
    recordAll();
    std::string const outside = world().dir() + "/outside";
    PersWorld::writeFile(outside, "stay");
    inService(
        [&]
        {
            ZyTrackedRef ref = handlerOf("Del", 2);
            ref.as<CIoHandler>()->startDelete(31, CZyString(outside.c_str()));
        });
    ASSERT_TRUE(fwtest::waitUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(31, seen.get()[0].context);
    EXPECT_EQ(eIoError, seen.get()[0].result);
    EXPECT_EQ(std::vector<std::uint32_t>{PersDTC::IO_FAILED}, dtc->codes());
    EXPECT_EQ("stay", PersWorld::readFile(outside));
}

TEST_F(PersJobTest, HandlerReleasedDuringItsJobLivesUntilTheEventIsConsumed)
{
    recordAll();
    std::atomic<bool> aliveAtEvent{false};
    CNotingHandler* handler = nullptr;
    inService(
        [&]
        {
            writes->onEvent = [&](CWriteEvent const& e)
            { aliveAtEvent = e.handler().get() == handler && destroyed.load() == 0; };
            ZyTrackedRef ref = notingHandler(2, handler);
            handler->hold();
            handler->startWrite(41, true, false);
            ref.release(); // the client lets go while the job waits
        });
    ASSERT_TRUE(fwtest::waitUntil([&] { return handler->attemptTimes().size() == 1; }));
    EXPECT_EQ(0, destroyed.load());
    handler->release();
    ASSERT_TRUE(fwtest::waitUntil([&] { return seen.size() == 1; }));
    EXPECT_TRUE(aliveAtEvent.load());
    EXPECT_TRUE(fwtest::waitUntil([&] { return destroyed.load() == 1; }));
    EXPECT_EQ(eIoDone, seen.get()[0].result);
}

TEST_F(PersJobTest, AdjustSlotHandlerPostsItsEventsInsteadOfCallingBack)
{
    recordAll();
    std::size_t seenInCall = 99;
    inService(
        [&]
        {
            ZyTrackedRef ref = handlerOf("Adj", 0);
            CIoHandler& h = *ref.as<CIoHandler>();
            h.startRead(1);
            h.startWrite(2, false, true);
            h.startDelete(3, CZyString());
            seenInCall = seen.size();
            EXPECT_TRUE(h.readAttempted());
        });
    EXPECT_EQ(0u, seenInCall);
    ASSERT_TRUE(fwtest::waitUntil([&] { return seen.size() == 3; }));
    for (SSeen const& s : seen.get())
    {
        EXPECT_EQ(eIoNothingTodo, s.result) << s.context;
        EXPECT_TRUE(s.hadHandler);
    }
    EXPECT_TRUE(seen.get()[1].reportError);
}
