// The event kinds of the core's thread pool and their consumers.
#pragma once

#include <cstdint>

namespace NHddMgrGeneral
{

enum EEventType
{
    KERNEL_HOOK_EVENT = 0,
    TIMER_EVENT = 1,
    QUEUE_EVENT = 2,
    PARTITION_EVENT = 3,
    DSI_DIAG_EVENT = 4,
};

// The data of every event: a timer id for TIMER_EVENT, the sent value for the others.
struct SEventData
{
    int32_t value;
};

template <int N> class IEventConsumer
{
public:
    typedef SEventData EventData;
    virtual void processEvent(const EventData& data) = 0;
    virtual ~IEventConsumer() {}
};

} // namespace NHddMgrGeneral
