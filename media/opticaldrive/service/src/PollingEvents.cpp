/*
 * Receives the disc library's notifications and passes them on as events to the loader control's
 * thread. The library enters through the table from loaderControlCallbacks(). Each callback there
 * hands its argument to sendValue() or sendRecord(), which trace the call, wrap the argument in
 * the matching event and give it to sendToLoaderControl(). The arguments are forwarded as the
 * library's own numbers and records, without conversion.
 */
#include <loadercontrol/PollingEvents.hpp>

#include <runtime/ZyThread.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

CZyClassID const CMechanicalStatusInfoEvent::sClassID("CMechanicalStatusInfoEvent");
CZyClassID const CDoorStatusInfoEvent::sClassID("CDoorStatusInfoEvent");
CZyClassID const CDiscStatusInfoEvent::sClassID("CDiscStatusInfoEvent");
CZyClassID const CSlotInfoEvent::sClassID("CSlotInfoEvent");
CZyClassID const CDiscInfoEvent::sClassID("CDiscInfoEvent");
CZyClassID const CDriveInfoEvent::sClassID("CDriveInfoEvent");
CZyClassID const CTemperatureInfoEvent::sClassID("CTemperatureInfoEvent");
CZyClassID const CErrorCodeInfoEvent::sClassID("CErrorCodeInfoEvent");
CZyClassID const CConnectionStatusInfoEvent::sClassID("CConnectionStatusInfoEvent");

namespace
{
const char* const kScope = "application_loadercontrolservice_CPollingThread";
CZyTraceScopeDef sMechanical(kScope, "notify_mechanicalstatuschanged");
CZyTraceScopeDef sDoor(kScope, "notify_doorstatuschanged");
CZyTraceScopeDef sDisc(kScope, "notify_discstatuschanged");
CZyTraceScopeDef sSlot(kScope, "notify_slotinfochanged");
CZyTraceScopeDef sDiscInfo(kScope, "notify_discinfochanged");
CZyTraceScopeDef sDrive(kScope, "notify_driveinfochanged");
CZyTraceScopeDef sTemperature(kScope, "notify_temperatureinfochanged");
CZyTraceScopeDef sError(kScope, "notify_errorcodechanged");

} // namespace

// The polling thread reports to the thread that started it, the loader
// control's.
void sendToLoaderControl(CZyEvent* event)
{
    // The target is looked up from the running thread, so this must be called on the polling
    // thread itself; on another thread the event would go to that thread's parent.
    event->send(CZyThread::parentContextID(CZyThread::currentContextID()));
}

namespace
{
// E appears in no parameter, so each caller must name the event class. The label is a format
// string and needs exactly one %d for the value.
template <class E> int sendValue(const CZyTraceScopeDef& def, const char* name, const char* label, uint32_t v)
{
    // The local lives until the function returns, so the sending of the event falls within the
    // trace scope too.
    CZyTraceScope const trace(def);
    trace.sendMessage("<--Notification from DLL-->");
    trace.sendFormattedMessage("Callback function: %s()", name);
    trace.sendFormattedMessage(label, int(v));
    sendToLoaderControl(new E(v));
    return 0;
}

// R is deduced from the pointer while E is named by the caller, and E must be constructible from
// an R.
template <class E, class R> int sendRecord(const CZyTraceScopeDef& def, const char* name, const R* record)
{
    CZyTraceScope const trace(def);
    trace.sendMessage("<--Notification from DLL-->");
    trace.sendFormattedMessage("Callback function: %s()", name);
    // The check must come before the dereference below. A null record is traced, sends no event
    // and returns -1 to the library.
    if (!record)
    {
        trace.sendError("-  Error: null pointer!");
        return -1;
    }
    sendToLoaderControl(new E(*record));
    return 0;
}

// The handle is ignored here and in the other callbacks, so an event does not tell which handle it
// came from.
int notify_mechanical_status_changed(discmech_handle_t*, uint32_t v)
{
    return sendValue<CMechanicalStatusInfoEvent>(sMechanical, "notify_mechanical_status_changed",
                                                 "-  Mechanical status: %d", v);
}
int notify_door_status_changed(discmech_handle_t*, uint32_t v)
{
    return sendValue<CDoorStatusInfoEvent>(sDoor, "notify_door_status_changed", "-  Door status: %d", v);
}
int notify_disc_status_changed(discmech_handle_t*, uint32_t v)
{
    return sendValue<CDiscStatusInfoEvent>(sDisc, "notify_disc_status_changed", "-  Disc status: %d", v);
}
int notify_slot_info_changed(discmech_handle_t*, const discmech_slot_info_t* i)
{
    return sendRecord<CSlotInfoEvent>(sSlot, "notify_slot_info_changed", i);
}
int notify_disc_info_changed(discmech_handle_t*, const discmech_disc_info_t* i)
{
    return sendRecord<CDiscInfoEvent>(sDiscInfo, "notify_disc_info_changed", i);
}
int notify_drive_info_changed(discmech_handle_t*, const discmech_drive_info_t* i)
{
    return sendRecord<CDriveInfoEvent>(sDrive, "notify_drive_info_changed", i);
}
int notify_temperature_info_changed(discmech_handle_t*, const discmech_temperature_info_t* i)
{
    return sendRecord<CTemperatureInfoEvent>(sTemperature, "notify_temperature_info_changed", i);
}
int notify_error_code_changed(discmech_handle_t*, uint32_t v)
{
    return sendValue<CErrorCodeInfoEvent>(sError, "notify_error_code_changed", "-  Error code: %d", v);
}

// The entries are positional and must follow the member order of discmech_callbacks_t. The
// mechanical, door, disc and error callbacks share one signature, so swapping two of them would
// still compile and send the wrong events. The leading 8 equals the number of functions listed.
const discmech_callbacks_t kCallbacks = {
    8,
    notify_mechanical_status_changed,
    notify_door_status_changed,
    notify_disc_status_changed,
    notify_slot_info_changed,
    notify_disc_info_changed,
    notify_drive_info_changed,
    notify_temperature_info_changed,
    notify_error_code_changed,
};
} // namespace

const discmech_callbacks_t& loaderControlCallbacks()
{
    // The table has static storage, so the reference stays valid after the call.
    return kCallbacks;
}
