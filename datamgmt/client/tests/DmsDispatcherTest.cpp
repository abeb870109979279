// The process-wide dispatcher: order, concurrent producers, cancellation.
#include "DmsClientTestSupport.hpp"

#include <atomic>
#include <thread>

using NDmsFacadeDSI::CDmsDispatcher;
using NDmsFacadeDSI::IDmsDispatch;

namespace
{
// Records its number when it runs; may queue a follower then. Counts its
// deletion, run or not.
class CNumberEvent : public IDmsDispatch
{
public:
    // A null log makes an event that does nothing when it runs, which is also the state cancel()
    // leaves behind. The log and the counter belong to the test and must outlive the event.
    CNumberEvent(std::vector<int>* log, int number, void const* target = nullptr, int follower = 0,
                 std::atomic<int>* deleted = nullptr)
        : mLog(log), mNumber(number), mTarget(target), mFollower(follower), mDeleted(deleted)
    {
    }
    ~CNumberEvent() override
    {
        if (mDeleted != nullptr)
        {
            ++*mDeleted;
        }
    }
    void dispatch() override
    {
        if (mLog != nullptr)
        {
            mLog->push_back(mNumber);
            if (mFollower != 0)
            {
                // This calls addEvent from inside a running dispatch(), so the dispatcher must
                // accept new events at that point. The follower has no follower of its own, which
                // ends the chain.
                CDmsDispatcher::getInstance()->addEvent(new CNumberEvent(mLog, mFollower));
            }
        }
        // The event owns itself once it is dispatched, cancelled or not. No member may be touched
        // after this.
        delete this;
    }
    bool cancel(void const* target) override
    {
        // Reports true once at most: a cleared log means the event was cancelled before, so it is
        // no longer counted as due.
        if (target != mTarget || mLog == nullptr)
        {
            return false;
        }
        mLog = nullptr;
        return true;
    }

private:
    std::vector<int>* mLog;
    int mNumber;
    void const* mTarget;
    int mFollower;
    std::atomic<int>* mDeleted;
};
} // namespace

TEST(DmsDispatcher, RunsInOrderWithEventsAddedWhileDispatching)
{
    CDmsDispatcher* const d = CDmsDispatcher::getInstance();
    EXPECT_EQ(d, CDmsDispatcher::getInstance());
    std::vector<int> log;
    d->addEvent(new CNumberEvent(&log, 1, nullptr, 4));
    d->addEvent(new CNumberEvent(&log, 2, nullptr, 5));
    d->addEvent(new CNumberEvent(&log, 3));
    // A single call also runs the followers, which queue up behind 3. The second call below finds
    // nothing left.
    d->dispatch();
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), log);
    d->dispatch();
    EXPECT_EQ(5u, log.size());
}

TEST(DmsDispatcher, FourProducersLoseNothingAndKeepTheirOrder)
{
    CDmsDispatcher* const d = CDmsDispatcher::getInstance();
    int const perProducer = 2000;
    std::vector<int> log;
    std::atomic<int> running(4);
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
    {
        producers.emplace_back(
            [&, p]
            {
                for (int i = 0; i < perProducer; ++i)
                {
                    // The number carries its producer: 4321 is entry 321 of producer 2. Events
                    // append to the log on the dispatching thread alone, so the vector needs no
                    // lock.
                    d->addEvent(new CNumberEvent(&log, p * perProducer + i));
                }
                --running;
            });
    }
    // The dispatching thread runs while they add.
    while (running.load() > 0)
    {
        d->dispatch();
    }
    for (std::thread& t : producers)
    {
        t.join();
    }
    // Producers may add events after the loop's last round has emptied the queue, so one more
    // round after the joins collects the rest.
    d->dispatch();
    ASSERT_EQ(static_cast<std::size_t>(4 * perProducer), log.size());
    // Starting at -1 lets producer 0's first number, 0, pass the strict comparison.
    int last[4] = {-1, -1, -1, -1};
    for (int n : log)
    {
        int const p = n / perProducer;
        EXPECT_GT(n, last[p]);
        last[p] = n;
    }
}

TEST(DmsDispatcher, CancelledEventsNeverRunAndReleaseDeletesTheQueue)
{
    std::vector<int> log;
    std::atomic<int> deleted(0);
    int targetA = 0;
    int targetB = 0;
    CDmsDispatcher* d = CDmsDispatcher::getInstance();
    d->addEvent(new CNumberEvent(&log, 1, &targetA, 0, &deleted));
    d->addEvent(new CNumberEvent(&log, 2, &targetB, 0, &deleted));
    d->addEvent(new CNumberEvent(&log, 3, &targetA, 0, &deleted));
    // The count is what was still due: a second cancel finds nothing.
    EXPECT_EQ(2, d->cancelEvents(&targetA));
    EXPECT_EQ(0, d->cancelEvents(&targetA));
    EXPECT_EQ(0, d->cancelEvents(nullptr));
    d->dispatch();
    EXPECT_EQ((std::vector<int>{2}), log);
    // Cancelled events stay silent but are still deleted, so all three count.
    EXPECT_EQ(3, deleted.load());

    d->addEvent(new CNumberEvent(&log, 4, nullptr, 0, &deleted));
    d->addEvent(new CNumberEvent(&log, 5, nullptr, 0, &deleted));
    // Releasing deletes 4 and 5 without running them. The old pointer d is invalid from here on
    // and has to be fetched again.
    CDmsDispatcher::releaseInstance();
    EXPECT_EQ(5, deleted.load());
    EXPECT_EQ(1u, log.size());
    // A new one on the next use.
    d = CDmsDispatcher::getInstance();
    d->addEvent(new CNumberEvent(&log, 6));
    d->dispatch();
    EXPECT_EQ((std::vector<int>{2, 6}), log);
}
