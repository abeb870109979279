/*
 * Gives the rest of the program timers, pulses and typed event delivery on top of the thread pool.
 * Timers are aimed at a context by index, while partition and queue pulses go to fixed contexts.
 * setContexts() has to run first, because the timer table holds -1 until then. Timer calls return
 * their result to the caller, whereas a failed pulse is just logged.
 */
#include <hddmgr_core/ITCGate.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <cstring>

using namespace HMCommon;

namespace NHddMgrGeneral
{

namespace
{
const char kWho[] = "CITCGate";
}

CITCGate::CITCGate(CThreadPool& pool) : mPool(pool)
{
    for (CThreadPool::tECHandle& h : mTimerContexts)
        h = -1;
}

void CITCGate::setContexts(CThreadPool::tECHandle fsm, CThreadPool::tECHandle partitionHandler,
                           CThreadPool::tECHandle monitor, CThreadPool::tECHandle envController,
                           CThreadPool::tECHandle diag, CThreadPool::tECHandle jobProcessor)
{
    mTimerContexts[TC_FSM] = fsm;
    mTimerContexts[TC_PARTITION_HANDLER] = partitionHandler;
    mTimerContexts[TC_MONITOR] = monitor;
    mTimerContexts[TC_ENV_CONTROLLER] = envController;
    mTimerContexts[TC_DIAG] = diag;
    // The job processor has a member of its own because it receives queue pulses and is not among
    // the contexts that addTimer() can select.
    mJobProcessor = jobProcessor;
}

const char* CITCGate::name_of(EEventType type)
{
    static const char* const names[] = {"KERNEL_HOOK_EVENT", "TIMER_EVENT", "QUEUE_EVENT", "PARTITION_EVENT",
                                        "DSI_DIAG_EVENT"};
    // The table must list the names in the order of EEventType, with DSI_DIAG_EVENT last. A value
    // outside it, such as -1, gives the fallback text.
    return int(type) >= 0 && int(type) <= DSI_DIAG_EVENT ? names[int(type)] : "!UNKNOWN!";
}

// The consumer arrives as a plain void pointer and is cast by type. It must have been made from an
// IEventConsumer pointer of that same event type: a pointer to a derived class with several bases
// could hold another address, and the cast would not correct it.
void CITCGate::helperTransferEvent(EEventType type, void* consumer, int32_t value)
{
    if (!consumer)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: evType=%i : consumer is not provided!", kWho, int(type));
        return;
    }
    const SEventData data{value};
    switch (type)
    {
    case KERNEL_HOOK_EVENT:
        static_cast<IEventConsumer<KERNEL_HOOK_EVENT>*>(consumer)->processEvent(data);
        break;
    case TIMER_EVENT:
        static_cast<IEventConsumer<TIMER_EVENT>*>(consumer)->processEvent(data);
        break;
    case QUEUE_EVENT:
        static_cast<IEventConsumer<QUEUE_EVENT>*>(consumer)->processEvent(data);
        break;
    case PARTITION_EVENT:
        static_cast<IEventConsumer<PARTITION_EVENT>*>(consumer)->processEvent(data);
        break;
    case DSI_DIAG_EVENT:
        static_cast<IEventConsumer<DSI_DIAG_EVENT>*>(consumer)->processEvent(data);
        break;
    default:
        HM_LOG(LOG_ERROR, "%s : ERROR: Unknown event type %i", kWho, int(type));
        break;
    }
}

int CITCGate::addTimer(int contextIndex, int32_t delayMs, int32_t intervalMs)
{
    // Keeps a wrong index from reading past the table. The result is negative like other failures,
    // so callers need just one test.
    if (contextIndex < 0 || contextIndex >= TC_COUNT)
        return -EINVAL;
    return mPool.addTimer(mTimerContexts[contextIndex], delayMs, intervalMs);
}

int CITCGate::setTimer(int timerId, int32_t delayMs, int32_t intervalMs)
{
    return mPool.setTimer(timerId, delayMs, intervalMs);
}

int CITCGate::killTimer(int timerId)
{
    return mPool.killTimer(timerId);
}

int CITCGate::registerPathSpaceKernelHook()
{
    return mPool.registerPathSpaceNotification();
}

void CITCGate::simulatePathSpaceKernelHook()
{
    const int rc = mPool.simulatePathSpaceNotification();
    // Accepts an error number of either sign: -22 and 22 give the same text.
    if (rc != 0)
        HM_LOG(LOG_ERROR, "%s : ERROR: Failed to send <%s> event with <%s>", kWho, "KERNEL_HOOK_EVENT",
               strerror(rc < 0 ? -rc : rc));
}

void CITCGate::sendPartitionEventPulse(int32_t value)
{
    // The value is handed on unchanged; the partition handler's context is the fixed receiver.
    const int rc = mPool.sendEvent(mTimerContexts[TC_PARTITION_HANDLER], PARTITION_EVENT, value);
    if (rc != 0)
        HM_LOG(LOG_ERROR, "%s : ERROR: Failed to send <%s> event with <%s>", kWho, "PARTITION_EVENT",
               strerror(rc < 0 ? -rc : rc));
}

void CITCGate::sendQueueEventPulse(int32_t value)
{
    const int rc = mPool.sendEvent(mJobProcessor, QUEUE_EVENT, value);
    if (rc != 0)
        HM_LOG(LOG_ERROR, "%s : ERROR: Failed to send <%s> event with <%s>", kWho, "QUEUE_EVENT",
               strerror(rc < 0 ? -rc : rc));
}

} // namespace NHddMgrGeneral
