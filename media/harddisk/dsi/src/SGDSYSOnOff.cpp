#include <hddmgr_dsi/SGDSYSOnOff.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>

namespace NHDDMgrDSI
{

namespace
{
const char kWho[] = "CSGDSYSOnOff";
} // namespace

CSGDSYSOnOff::CSGDSYSOnOff(const char* role) : TDSIService(role, false, false, false)
{
    setManifestMajorVersion(0);
    setManifestMinorVersion(0);
    setCurrentOperatingState(CZyString(NHddMgrGeneral::getOnOffStateName(0)));
}

void CSGDSYSOnOff::requestTriggerNewState(CZyString const& state)
{
    const char* name = state.getBuffer() ? state.getBuffer() : "";
    HM_LOG(HMCommon::LOG_NOTICE, "requestTriggerNewState : state <%s>", name);
    int index = -1;
    if (!NHddMgrGeneral::getOnOffStateIndex(name, index))
    {
        HM_LOG(HMCommon::LOG_ERROR, "requestTriggerNewState : unknown state <%s>", name);
        responseTriggerNewState(false);
        return;
    }
    const int handle = unblockRequest();
    if (submitJob(INTERFACE_ONOFF, REQUEST_ONOFF_TRIGGERNEWSTATE, 2, handle, std::uintptr_t(index), 0))
        return;
    HM_LOG(HMCommon::LOG_ERROR, "requestTriggerNewState : failed to service request, HDDMgr is overloaded!");
    prepareResponse(handle);
    responseTriggerNewState(false);
}

void CSGDSYSOnOff::processInternalEvent(int type, void* data)
{
    if (!data)
    {
        HM_LOG(HMCommon::LOG_ERROR, "Event type %i : no event data provided!", type);
        return;
    }
    switch (type)
    {
    case EVENT_ATTRIBUTE_UPDATE:
    {
        SAttributeEventData* d = static_cast<SAttributeEventData*>(data);
        if (d->attribute == ATTR_OPERATING_STATE)
        {
            HM_ASSERT(d->value); // "mData.data"
            const char* name = NHddMgrGeneral::getOnOffStateName(*static_cast<const int32_t*>(d->value));
            if (name)
                setCurrentOperatingState(CZyString(name));
            else
                HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: invalid operating state %i", kWho,
                       int(*static_cast<const int32_t*>(d->value)));
        }
        else
            HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Event type %i, invalid attribute id %i", kWho, type, d->attribute);
        CDSIAttributes::releaseEventData(type, d);
        break;
    }
    case EVENT_INVALIDATE:
    {
        const int32_t attribute = *static_cast<const int32_t*>(data);
        if (attribute == ATTR_OPERATING_STATE)
            sendError(DSYSOnOff::UPD_ID_currentOperatingState);
        else
            HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Event type %i, invalid attribute id %i", kWho, type, attribute);
        break;
    }
    case EVENT_RESPONSE:
    {
        const SJobResponseEvent& e = *static_cast<const SJobResponseEvent*>(data);
        if (e.requestId != REQUEST_ONOFF_TRIGGERNEWSTATE)
        {
            HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Unknown response id %i", kWho, e.requestId);
            break;
        }
        HM_LOG(HMCommon::LOG_TRACE, "Response to request <%s>, session handle %i", getRequestName(e.requestId),
               e.sessionHandle);
        prepareResponse(e.sessionHandle);
        responseTriggerNewState(static_cast<const SJobResponse*>(e.result)->result != 0);
        break;
    }
    default:
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Unknown event %i", kWho, type);
        break;
    }
}

} // namespace NHDDMgrDSI
