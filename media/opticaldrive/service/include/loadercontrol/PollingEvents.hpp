// What the mechanism library's callbacks and the polling thread report,
// as internal events; each carries its own copy of the data.
#pragma once

#include <discmech/discmech.h>
#include <runtime/ZyTypedEvent.hpp>

#include <cstdint>

template <class E, class P> class TPollingEvent : public TZyTypedEvent<E>
{
public:
    explicit TPollingEvent(const P& payload) : mPayload(payload) {}
    const P& getPayload() const { return mPayload; }

private:
    P mPayload;
};

#define LOADERCONTROL_EVENT(Name, Payload)                                                                             \
    class Name : public TPollingEvent<Name, Payload>                                                                   \
    {                                                                                                                  \
    public:                                                                                                            \
        using TPollingEvent<Name, Payload>::TPollingEvent;                                                             \
        static CZyClassID const sClassID;                                                                              \
    }

LOADERCONTROL_EVENT(CMechanicalStatusInfoEvent, uint32_t);
LOADERCONTROL_EVENT(CDoorStatusInfoEvent, uint32_t);
LOADERCONTROL_EVENT(CDiscStatusInfoEvent, uint32_t);
LOADERCONTROL_EVENT(CSlotInfoEvent, discmech_slot_info_t);
LOADERCONTROL_EVENT(CDiscInfoEvent, discmech_disc_info_t);
LOADERCONTROL_EVENT(CDriveInfoEvent, discmech_drive_info_t);
LOADERCONTROL_EVENT(CTemperatureInfoEvent, discmech_temperature_info_t);
LOADERCONTROL_EVENT(CErrorCodeInfoEvent, uint32_t);
LOADERCONTROL_EVENT(CConnectionStatusInfoEvent, uint32_t);

#undef LOADERCONTROL_EVENT

// From the polling thread to the thread that started it.
void sendToLoaderControl(CZyEvent* event);

// The table the polling thread hands to the library: eight callbacks, each
// sending its event.
const discmech_callbacks_t& loaderControlCallbacks();
