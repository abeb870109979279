#include <discctl/WorkerEvents.hpp>

#include <cstdio>

CZyClassID const CGDiscStatusEvent::sClassID("CGDiscStatusEvent");
CZyClassID const CGMechanicalStatusEvent::sClassID("CGMechanicalStatusEvent");
CZyClassID const CGDoorStatusEvent::sClassID("CGDoorStatusEvent");
CZyClassID const CGDriveInfoEvent::sClassID("CGDriveInfoEvent");
CZyClassID const CGErrorCodeEvent::sClassID("CGErrorCodeEvent");
CZyClassID const CGSlotInfoEvent::sClassID("CGSlotInfoEvent");
CZyClassID const CGDiscTypeEvent::sClassID("CGDiscTypeEvent");
CZyClassID const CGBCACodeEvent::sClassID("CGBCACodeEvent");
CZyClassID const CGTemperatureInfoEvent::sClassID("CGTemperatureInfoEvent");
CZyClassID const CGOptDriveIntCtrlEvent::sClassID("CGOptDriveIntCtrlEvent");
CZyClassID const CGDiodeEvent::sClassID("CGDiodeEvent");

CZyString SlotInfo::toString() const
{
    char head[48];
    std::snprintf(head, sizeof head, "current/total = %d/%d\n", currentSlot, numberOfSlots);
    CZyString text(head);
    for (unsigned i = 0; i < usableSlots(); ++i)
    {
        text.append("\n  ");
        text.append(discctl::toString(slotStatus[i]));
    }
    return text;
}
