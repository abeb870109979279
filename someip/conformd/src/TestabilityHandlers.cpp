#include <conformd/SomeIPEnhancedTestabilityServiceServerImpl.hpp>
#include <conformd/TestabilityHandlers.hpp>

#include <someip/Logger.hpp>

using namespace SomeIP;

void CTestabilityHandler::arm(uint32_t seconds)
{
    mTimer = mDispatcher.addTimer(seconds * 1000u, weak_from_this(), false);
}

void CTestabilityHandler::disarm()
{
    if (mTimer != -1)
        mDispatcher.deleteTimer(mTimer);
    mTimer = -1;
}

bool CTestabilityHandler::expired(int timerId)
{
    if (mTimer == -1 || timerId != mTimer)
        return false;
    mTimer = -1;
    return true;
}

template <uint16_t EventId>
void CTestabilityEventTriggerHandler<EventId>::start(uint32_t start, uint32_t duration, uint32_t interval)
{
    if (armed())
        return;
    // A division by 0, or a zero timer repeating at once, is never wanted.
    mInterval = interval == 0 ? 1 : interval;
    if (start == 0)
    {
        doAction();
        mRemaining = duration / mInterval;
        if (mRemaining != 0)
            arm(mInterval);
        return;
    }
    mRemaining = duration / mInterval + 1;
    arm(start);
}

template <uint16_t EventId> int CTestabilityEventTriggerHandler<EventId>::exec(int timerId, int)
{
    if (!expired(timerId))
        return 0;
    doAction();
    if (mRemaining > 0)
        --mRemaining;
    if (mRemaining != 0)
        arm(mInterval);
    return 0;
}

template <uint16_t EventId> void CTestabilityEventTriggerHandler<EventId>::stop()
{
    if (!armed())
        return;
    disarm();
    mRemaining = 0;
}

template <uint16_t EventId> void CTestabilityEventTriggerHandler<EventId>::doAction()
{
    logDebug() << "CTestabilityEventTriggerHandler<" << static_cast<unsigned>(EventId) << ">::doAction()"
               << CLogger::_ENDLOG;
    mpImpl->sendEvent(EventId);
}

template class CTestabilityEventTriggerHandler<0x8001>;
template class CTestabilityEventTriggerHandler<0x8002>;
template class CTestabilityEventTriggerHandler<0x8003>;
template class CTestabilityEventTriggerHandler<0x8004>;
template class CTestabilityEventTriggerHandler<0x800A>;
template class CTestabilityEventTriggerHandler<0x800B>;

void CTestabilityDelayedActionHandler::start(uint32_t delay)
{
    if (armed())
        return;
    if (delay == 0)
        doAction();
    else
        arm(delay);
}

int CTestabilityDelayedActionHandler::exec(int timerId, int)
{
    if (expired(timerId))
        doAction();
    return 0;
}

void CTestabilityDelayedActionHandler::stop()
{
    disarm();
}

void CTestabilityDelayedActionHandler::doAction()
{
    mpImpl->runAction(mAction);
}

void CTestabilityTimedPhaseHandler::start(uint32_t delay, uint32_t duration)
{
    if (duration == 0 || armed())
        return;
    mDuration = duration;
    if (delay == 0)
    {
        beginAction();
        arm(mDuration);
        mPhase = 1;
        return;
    }
    mPhase = 0;
    arm(delay);
}

int CTestabilityTimedPhaseHandler::exec(int timerId, int)
{
    if (!expired(timerId))
        return 0;
    if (mPhase == 1)
    {
        endAction();
        mPhase = 0;
        return 0;
    }
    beginAction();
    arm(mDuration);
    mPhase = 1;
    return 0;
}

void CTestabilityTimedPhaseHandler::stop()
{
    if (!armed())
        return;
    disarm();
    mPhase = 0;
    onStop();
}

void CTestabilityTimedPhaseHandler::beginAction()
{
    mpImpl->runAction(mBegin);
}

void CTestabilityTimedPhaseHandler::endAction()
{
    mpImpl->runAction(mEnd);
}
