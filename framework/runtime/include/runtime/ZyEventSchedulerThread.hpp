#ifndef RUNTIME_ZYEVENTSCHEDULERTHREAD_HPP
#define RUNTIME_ZYEVENTSCHEDULERTHREAD_HPP

// The event loop of service and sender threads, and the base of threads that
// post through an ancestor's dispatcher.
#include <runtime/ZyIntraThreadComm.hpp>
#include <runtime/ZyRunnable.hpp>

#include <atomic>

class CZyEventSchedulerThread : public IZyRunnable
{
public:
    explicit CZyEventSchedulerThread(CZyIntraThreadComm& block);
    ~CZyEventSchedulerThread() override;

    void run() override;
    // Ends the loop after the work in hand; from any thread.
    void stop() override;
    bool registerDispatcher(unsigned short contextId) { return mBlock.registerDispatcher(contextId); }
    CZyIntraThreadComm& getBlock() { return mBlock; }
    bool isRunning() const { return mRunning.load(std::memory_order_acquire); }

protected:
    // One wake-up's work: timers, then external events until none is left.
    void dispatch();

    CZyIntraThreadComm& mBlock;
    std::atomic<bool> mRunning;
};

class CZyInheritedDispatcherThread : public IZyRunnable
{
public:
    CZyInheritedDispatcherThread();
};

#endif
