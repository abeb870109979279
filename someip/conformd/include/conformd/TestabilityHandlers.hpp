// The timer-driven handlers of the enhanced-testability service: event
// triggers, delayed client actions and timed phases. All run in the
// dispatcher thread on one-shot timers of its dispatcher; times are seconds.
#pragma once

#include <someip/Dispatcher.hpp>

#include <cstdint>

class CSomeIPEnhancedTestabilityServiceServerImpl;

// The actions the delayed and timed handlers run on the implementation.
enum class ETestabilityAction
{
    ClientConnect,
    ClientDisconnect,
    SubscribeClientGroups,
    StopClientGroups,
    SuspendBegin,
    SuspendEnd,
};

// What the handlers share: the dispatcher, the owning implementation (which
// outlives them) and the one armed timer (-1 when none).
class CTestabilityHandler : public SomeIP::CHandler, public std::enable_shared_from_this<CTestabilityHandler>
{
public:
    CTestabilityHandler(SomeIP::CDispatcher& dispatcher, CSomeIPEnhancedTestabilityServiceServerImpl* impl)
        : mDispatcher(dispatcher), mpImpl(impl)
    {
    }
    ~CTestabilityHandler() override { disarm(); }
    bool armed() const { return mTimer != -1; }

protected:
    // A failed timer leaves the handler idle (-1).
    void arm(uint32_t seconds);
    void disarm();
    // True for the expiry of the armed timer, which is then no longer armed.
    bool expired(int timerId);

    SomeIP::CDispatcher& mDispatcher;
    CSomeIPEnhancedTestabilityServiceServerImpl* mpImpl;
    int mTimer = -1;
};

// Sends one event now or after a delay, then again every interval.
template <uint16_t EventId> class CTestabilityEventTriggerHandler : public CTestabilityHandler
{
public:
    using CTestabilityHandler::CTestabilityHandler;
    int exec(int timerId, int flags) override;
    // A running trigger ignores the call. An interval of 0 counts as 1.
    virtual void start(uint32_t start, uint32_t duration, uint32_t interval);
    virtual void stop();
    virtual void doAction();

private:
    uint32_t mRemaining = 0;
    uint32_t mInterval = 1;
};

// One action, now or after a delay.
class CTestabilityDelayedActionHandler : public CTestabilityHandler
{
public:
    using Action = ETestabilityAction;
    CTestabilityDelayedActionHandler(SomeIP::CDispatcher& dispatcher, CSomeIPEnhancedTestabilityServiceServerImpl* impl,
                                     Action action)
        : CTestabilityHandler(dispatcher, impl), mAction(action)
    {
    }
    int exec(int timerId, int flags) override;
    // A pending action ignores the call.
    virtual void start(uint32_t delay);
    virtual void stop();
    virtual void doAction();

private:
    Action mAction;
};

// A begin action now or after a delay, and an end action a duration later.
class CTestabilityTimedPhaseHandler : public CTestabilityHandler
{
public:
    using Action = ETestabilityAction;
    CTestabilityTimedPhaseHandler(SomeIP::CDispatcher& dispatcher, CSomeIPEnhancedTestabilityServiceServerImpl* impl,
                                  Action begin, Action end)
        : CTestabilityHandler(dispatcher, impl), mBegin(begin), mEnd(end)
    {
    }
    int exec(int timerId, int flags) override;
    // A duration of 0 does nothing; a phase already armed ignores the call
    // (a second timer would run an action twice).
    virtual void start(uint32_t delay, uint32_t duration);
    // Runs neither action: a begun phase stays begun.
    virtual void stop();
    virtual void beginAction();
    virtual void endAction();
    virtual void onStop() {}

private:
    Action mBegin;
    Action mEnd;
    int mPhase = 0;
    uint32_t mDuration = 0;
};
