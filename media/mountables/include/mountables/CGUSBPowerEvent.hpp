// The USB power results for the device control component: an internal
// event delivered in the thread of its registered consumer.
#pragma once

#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>

#include <corekit/ZyTypes.hpp>

namespace mountables
{
enum PowerStatusKind : tZyUInt32
{
    POWER_MONITOR_NOT_OPENED = 2,
    POWER_MONITOR_OPENED = 3,
    POWER_STATE_READ = 4,
    POWER_STATE_NOT_READ = 5,
    POWER_SWITCHED = 6,
    POWER_SWITCH_FAILED = 7,
    OVERCURRENT_CHANGED = 8,
    OVERCURRENT_DETECT_FAILED = 9
};

// Members a kind does not use are 0.
struct DevicePowerStatus
{
    tZyUInt32 kind = 0;
    tZyUInt32 powerState = 0; // DSYSMountables::PowerState
    tZyUInt32 overcurrentMask = 0;
    tZyUInt32 overcurrentChangeMask = 0;
    tZyInt32 errorNumber = 0;
};
} // namespace mountables

class CGUSBPowerEvent;

class IGUSBPowerEventConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CGUSBPowerEvent const& event) = 0;
};

class CGUSBPowerEvent : public CZyInternalEvent
{
public:
    explicit CGUSBPowerEvent(mountables::DevicePowerStatus const& status) : mStatus(status) {}

    // Sends a status from the calling thread (a worker posts through the
    // thread that started it).
    static void post(mountables::DevicePowerStatus const& status);

    void* castToPtr(CZyClassID const& id) override;
    void dispatchSelf(CZyDispatcher& dispatcher) const override;
    static bool addListener(IGUSBPowerEventConsumer& consumer);
    static bool removeListener(IGUSBPowerEventConsumer const& consumer);

    mountables::DevicePowerStatus mStatus;
    static CZyClassID const sClassID;

private:
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer);
};
