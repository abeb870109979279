/*
 * Turns debug requests into jobs for INTERFACE_HDDMGR_DEBUG and job results back into responses. A
 * request that owes its client an answer goes through serve, which stores the session handle in
 * the job; the result comes back as EVENT_RESPONSE in processInternalEvent, which selects that
 * session again and lets respond pick the matching response call. The remaining requests submit a
 * job with handle -1, send no response from here and only log when the job is not accepted. The
 * debug mode attribute takes its first value in the constructor and later ones through the same
 * event method.
 */
#include <hddmgr_dsi/SGHDDMgrDebug.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>

#include <memory>

namespace NHDDMgrDSI
{

// An initial mode is published only when it is marked valid; otherwise just the attribute's state
// is set and no made-up mode is given out.
CSGHDDMgrDebug::CSGHDDMgrDebug(const char* role, const SHDDMgrDebugInitialValues& v)
    : TDSIService(role, false, false, false)
{
    if (v.debugModeValid)
        setDebugMode(uint32_t(v.debugMode));
    else
        setAttributeState(DSYSHDDMgrDebug::UPD_ID_DebugMode, DSI::DataStateType(1));
}

// Gives up the current request for a handle, so that the answer can follow later, and lets the job
// carry that handle. If the job is not accepted, the client is still answered, within this same
// call and with result 2.
void CSGHDDMgrDebug::serve(int requestId, const char* name, std::uintptr_t param)
{
    const int handle = unblockRequest();
    if (submitJob(INTERFACE_HDDMGR_DEBUG, requestId, 2, handle, param, 0))
        return;
    HM_LOG(HMCommon::LOG_ERROR, "%s : failed to service request, HddMgr is overloaded!", name);
    // The response calls take no handle, so the session has to be selected first;
    // processInternalEvent keeps the same order.
    prepareResponse(handle);
    respond(requestId, 2);
}

// Shared by the normal and the overload path. A request newly sent through serve needs a case here
// too: without one its client gets no response, only the log line is written.
void CSGHDDMgrDebug::respond(int requestId, uint32_t result)
{
    switch (requestId)
    {
    case REQUEST_SET_DEBUG_MODE:
        responseSetDebugMode(result);
        break;
    case REQUEST_DEBUG_SET_HEIGHT:
        responseSetHeight(result);
        break;
    case REQUEST_DEBUG_SET_TEMPERATURE:
        responseSetTemperature(result);
        break;
    case REQUEST_DEBUG_SET_DISK_STATE:
        responseSetDriveState(result);
        break;
    default:
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Unknown response id %i", "processInternalEvent", requestId);
        break;
    }
}

// The event type decides what data points to: SAttributeEventData, a bare int32_t or
// SJobResponseEvent. A null pointer is therefore turned away before the switch, whatever the type.
void CSGHDDMgrDebug::processInternalEvent(int type, void* data)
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
        if (d->attribute == ATTR_DEBUG_MODE)
        {
            HM_LOG(HMCommon::LOG_TRACE, "<%s> attribute update", getAttributeName(d->attribute));
            HM_ASSERT(d->value); // "mData.data"
            // The value is stored signed and published unsigned, so it has to be read as int32_t
            // first. It lives in the event's storage, which is why it is used before the release
            // below.
            setDebugMode(uint32_t(*static_cast<const int32_t*>(d->value)));
        }
        else
            HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Event type %i, invalid attribute id %i", "processInternalEvent",
                   type, d->attribute);
        // Also reached for an unexpected attribute: the storage belongs to the event either way,
        // and without the release a pooled slot would stay busy or a heap copy would leak.
        CDSIAttributes::releaseEventData(type, d);
        break;
    }
    case EVENT_INVALIDATE:
    {
        // Here data is the attribute id itself, not an event record, so there is no storage to
        // give back on either way out.
        const int32_t attribute = *static_cast<const int32_t*>(data);
        if (attribute != ATTR_DEBUG_MODE)
        {
            HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Event type %i, invalid attribute id %i", "processInternalEvent",
                   type, attribute);
            break;
        }
        HM_LOG(HMCommon::LOG_TRACE, "Invalidate <%s> attribute...", getAttributeName(attribute));
        sendError(DSYSHDDMgrDebug::UPD_ID_DebugMode);
        break;
    }
    case EVENT_RESPONSE:
    {
        const SJobResponseEvent& e = *static_cast<const SJobResponseEvent*>(data);
        HM_LOG(HMCommon::LOG_TRACE, "Response to request <%s>, session handle %i", getRequestName(e.requestId),
               e.sessionHandle);
        prepareResponse(e.sessionHandle);
        // The cast relies on debug jobs answering with SJobResponse; diagnostic jobs use
        // SDiagResponse instead.
        respond(e.requestId, static_cast<const SJobResponse*>(e.result)->result);
        break;
    }
    default:
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Unknown event %i", "processInternalEvent", type);
        break;
    }
}

void CSGHDDMgrDebug::requestSetDebugMode(tZyUInt32 mode)
{
    HM_LOG(HMCommon::LOG_NOTICE, "DebugRequestSetDebugMode : mode %i", int(mode));
    serve(REQUEST_SET_DEBUG_MODE, "DebugRequestSetDebugMode", mode);
}

void CSGHDDMgrDebug::requestSetHeight(tZyInt32 height)
{
    HM_LOG(HMCommon::LOG_NOTICE, "DebugRequestSetHeight %i", int(height));
    // A negative height survives the unsigned parameter: with 64-bit pointers -20 travels as
    // 0xFFFFFFFFFFFFFFEC and reads as -20 again once converted back to signed.
    serve(REQUEST_DEBUG_SET_HEIGHT, "DebugRequestSetHeight", std::uintptr_t(intptr_t(height)));
}

void CSGHDDMgrDebug::requestSetTemperature(tZyInt32 temperature)
{
    HM_LOG(HMCommon::LOG_NOTICE, "DebugRequestSetTemperature %i", int(temperature));
    serve(REQUEST_DEBUG_SET_TEMPERATURE, "DebugRequestSetTemperature", std::uintptr_t(intptr_t(temperature)));
}

void CSGHDDMgrDebug::requestSetDriveState(tZyUInt32 driveState)
{
    HM_LOG(HMCommon::LOG_NOTICE, "DebugRequestSetDriveState %i", int(driveState));
    serve(REQUEST_DEBUG_SET_DISK_STATE, "DebugRequestSetDriveState", driveState);
}

void CSGHDDMgrDebug::requestPrintConfiguration()
{
    HM_LOG(HMCommon::LOG_NOTICE, "DebugRequestPrintConfiguration");
    // Handle -1 stands for no session: the request was not unblocked, so there is nothing to
    // answer when the job is refused.
    if (!submitJob(INTERFACE_HDDMGR_DEBUG, REQUEST_PRINT_CONFIGURATION, 2, -1, 0, 0))
        HM_LOG(HMCommon::LOG_ERROR, "Unable to print configuration, HddMgr is overloaded!");
}

void CSGHDDMgrDebug::requestPrintInternalState()
{
    HM_LOG(HMCommon::LOG_NOTICE, "DebugRequestPrintInternalState");
    if (!submitJob(INTERFACE_HDDMGR_DEBUG, REQUEST_PRINT_INTERNAL_STATE, 2, -1, 0, 0))
        HM_LOG(HMCommon::LOG_ERROR,
               "DebugRequestPrintInternalState : failed to service request, HddMgr is overloaded!");
}

void CSGHDDMgrDebug::requestSetVerbosity(tZyUInt32 verbosity)
{
    HM_LOG(HMCommon::LOG_NOTICE, "DebugRequestSetVerbosity : set verbosity level to %u", unsigned(verbosity));
    if (!submitJob(INTERFACE_HDDMGR_DEBUG, REQUEST_SET_VERBOSITY, 2, -1, verbosity, 0))
        HM_LOG(HMCommon::LOG_ERROR, "Unable to set verbosity level, HddMgr is overloaded!");
}

void CSGHDDMgrDebug::requestSimulateSmartAttributes(DSYSHDDMgrDebug::SmartAttributeSimulationList const& attributes)
{
    HM_LOG(HMCommon::LOG_NOTICE, "DebugSimulateSmartAttributes");
    // The unique_ptr covers an exception while the list is filled and a refused job. After a
    // successful submit, release() only forgets the pointer and does not touch the list, so the
    // job processor may already be using or freeing it by then. An empty list is submitted like
    // any other.
    std::unique_ptr<TSmartInfoList> list(new TSmartInfoList);
    for (const DSYSHDDMgrDebug::SmartAttributeSimulation& a : attributes)
    {
        SSmartInfoEntry e;
        e.id = a.attributeId;
        e.type = int32_t(a.kind);
        e.value = int64_t(a.value);
        list->push_back(e);
    }
    // The job processor frees a queued list; one that is not queued is freed here.
    if (submitJob(INTERFACE_HDDMGR_DEBUG, REQUEST_SIMU_SMART_ATTRIBUTES, 0, -1, 0,
                  reinterpret_cast<std::uintptr_t>(list.get())))
        list.release();
    else
        HM_LOG(HMCommon::LOG_ERROR, "DebugSimulateSmartAttributes : failed to service request, HddMgr is overloaded!");
}

void CSGHDDMgrDebug::requestSimulateCfgPartitionsMountState(bool mounted)
{
    HM_LOG(HMCommon::LOG_NOTICE, "DebugSimulateCfgPartitionsMountState");
    // The flag travels as 1 or 0 in the job's parameter, unlike the attribute list above, which
    // uses the last argument for its pointer.
    if (!submitJob(INTERFACE_HDDMGR_DEBUG, REQUEST_SIMU_PARTITIONS_MOUNT_STATE, 0, -1, mounted ? 1 : 0, 0))
        HM_LOG(HMCommon::LOG_ERROR,
               "DebugSimulateCfgPartitionsMountState : failed to service request, HddMgr is overloaded!");
}

} // namespace NHDDMgrDSI
