// What the drive worker posts to the component's thread when the drive
// handler reports a change: one internal event per kind, each carrying its
// own copy of the value.
#pragma once

#include <discctl/WorkerTypes.hpp>

#include <interfaces/DSYSOpticalDriveCtrl.hpp>
#include <runtime/ZyTypedEvent.hpp>

#include <corekit/ZyString.hpp>

#include <cstdint>
#include <vector>

struct SlotInfo
{
    static unsigned const kMaxSlots = 10;

    tZyUInt8 numberOfSlots;
    // 1-based, 0 for none.
    tZyUInt8 currentSlot;
    tZyUInt8 reserved[2];
    ESlotStatus slotStatus[kMaxSlots];

    // The statuses that may be read: numberOfSlots, at most kMaxSlots (a
    // larger count is traced as an error by the caller).
    unsigned usableSlots() const { return numberOfSlots < kMaxSlots ? numberOfSlots : kMaxSlots; }
    // "current/total = c/t\n" and one "\n  <status>" per usable slot.
    CZyString toString() const;
};
static_assert(sizeof(SlotInfo) == 44, "the slot block of the drive reports");

struct STemperatureInfo
{
    tZyUInt32 status;
    tZyInt32 temperature;
};

template <class E, class P> class TWorkerEvent : public TZyTypedEvent<E>
{
public:
    explicit TWorkerEvent(P const& payload) : mPayload(payload) {}
    P const& getPayload() const { return mPayload; }

private:
    P mPayload;
};

#define DISCCTL_WORKER_EVENT(Name, Payload)                                                                            \
    class Name : public TWorkerEvent<Name, Payload>                                                                    \
    {                                                                                                                  \
    public:                                                                                                            \
        using TWorkerEvent<Name, Payload>::TWorkerEvent;                                                               \
        static CZyClassID const sClassID;                                                                              \
    }

DISCCTL_WORKER_EVENT(CGDiscStatusEvent, EDiscStatus);
DISCCTL_WORKER_EVENT(CGMechanicalStatusEvent, EMechanicalStatus);
DISCCTL_WORKER_EVENT(CGDoorStatusEvent, EDoorStatus);
DISCCTL_WORKER_EVENT(CGDriveInfoEvent, DSYSOpticalDriveCtrl::DriveInformation);
DISCCTL_WORKER_EVENT(CGErrorCodeEvent, EWorkerErrorCode);
DISCCTL_WORKER_EVENT(CGSlotInfoEvent, SlotInfo);
DISCCTL_WORKER_EVENT(CGDiscTypeEvent, EMedium);
DISCCTL_WORKER_EVENT(CGBCACodeEvent, std::vector<tZyUInt8>);
DISCCTL_WORKER_EVENT(CGTemperatureInfoEvent, STemperatureInfo);
DISCCTL_WORKER_EVENT(CGOptDriveIntCtrlEvent, EWorkerState);
DISCCTL_WORKER_EVENT(CGDiodeEvent, bool);

#undef DISCCTL_WORKER_EVENT
