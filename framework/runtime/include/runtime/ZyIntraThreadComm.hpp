#ifndef RUNTIME_ZYINTRATHREADCOMM_HPP
#define RUNTIME_ZYINTRATHREADCOMM_HPP

// The per-thread block of an event thread: its dispatcher and its timer
// manager.
#include <runtime/ZyDispatcher.hpp>
#include <runtime/ZyTimerManager.hpp>

class CZyIntraThreadComm
{
public:
    explicit CZyIntraThreadComm(ZyTimer::SZyTimerServer& server);
    ~CZyIntraThreadComm();

    // In the owning thread: registers the dispatcher and makes the timer
    // manager current.
    bool setUp();
    void tearDown();
    bool registerDispatcher(unsigned short contextId);

    CZyDispatcher& getDispatcher() { return mDispatcher; }
    CZyTimerManager& getTimerManager() { return mTimerManager; }

private:
    CZyIntraThreadComm(CZyIntraThreadComm const&) = delete;
    CZyIntraThreadComm& operator=(CZyIntraThreadComm const&) = delete;

    CZyDispatcher mDispatcher;
    CZyTimerManager mTimerManager;
    bool mSetUp;
};

#endif
