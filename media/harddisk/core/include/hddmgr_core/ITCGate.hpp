// The one place through which the core's objects arm timers and send events
// to the execution contexts of the thread pool.
#pragma once

#include <hddmgr_core/EventConsumer.hpp>
#include <hddmgr_core/ThreadPool.hpp>

namespace NHddMgrGeneral
{

class CITCGate
{
public:
    // Indexes of the contexts that take timers.
    enum ETimerContext
    {
        TC_FSM = 0,
        TC_PARTITION_HANDLER = 1,
        TC_MONITOR = 2,
        TC_ENV_CONTROLLER = 3,
        TC_DIAG = 4,
        TC_COUNT = 5,
    };

    explicit CITCGate(CThreadPool& pool);

    // The handles of the state machine's start-up, in this order.
    void setContexts(CThreadPool::tECHandle fsm, CThreadPool::tECHandle partitionHandler,
                     CThreadPool::tECHandle monitor, CThreadPool::tECHandle envController, CThreadPool::tECHandle diag,
                     CThreadPool::tECHandle jobProcessor);

    // Delivers one event to a consumer of its type; the pool's threads call it.
    static void helperTransferEvent(EEventType type, void* consumer, int32_t value);

    // A timer id (>= 0) or a negative error number; interval 0: one shot.
    int addTimer(int contextIndex, int32_t delayMs, int32_t intervalMs);
    int setTimer(int timerId, int32_t delayMs, int32_t intervalMs);
    int killTimer(int timerId);
    void simulatePathSpaceKernelHook();
    int registerPathSpaceKernelHook();
    void sendPartitionEventPulse(int32_t value);
    void sendQueueEventPulse(int32_t value);

    static const char* name_of(EEventType type);

private:
    CThreadPool& mPool;
    CThreadPool::tECHandle mTimerContexts[TC_COUNT];
    CThreadPool::tECHandle mJobProcessor = -1;
};

} // namespace NHddMgrGeneral
