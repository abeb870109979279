#ifndef SWDLJOBS_SRC_EXEC_ZYSWDLRPMWORKEREVENT_HPP
#define SWDLJOBS_SRC_EXEC_ZYSWDLRPMWORKEREVENT_HPP

// The rpm worker's status, posted to the thread that started the worker.
#include <swdl_common/ZySWDLEvents.hpp>

struct SZySwdlRpmWorkerEventData
{
    tZyUInt32 state; // CZySwdlRpmOutput::EState
    tZyUInt8 progress;
    tZyUInt32 error;
    tZyUInt8 heartbeat;
};

class CZySwdlRpmWorkerEvent : public TZySWDLEvent<CZySwdlRpmWorkerEvent, SZySwdlRpmWorkerEventData>
{
public:
    using TZySWDLEvent::TZySWDLEvent;
    static CZyClassID const sClassID;
};

#endif
