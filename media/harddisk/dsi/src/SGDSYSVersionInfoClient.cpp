#include <hddmgr_dsi/SGDSYSVersionInfoClient.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>

namespace NHDDMgrDSI
{

namespace
{
const char kWho[] = "CSGDSYSVersionInfoClient";
} // namespace

CSGDSYSVersionInfoClient::CSGDSYSVersionInfoClient(const char* role) : TDSIService(role, false, false, false) {}

DSYSVersionInfoClient::tVersionInfoList CSGDSYSVersionInfoClient::toVersionList(const TExtensionList& entries)
{
    DSYSVersionInfoClient::tVersionInfoList list;
    for (const auto& e : entries)
        list.push_back(DSYSVersionInfoClient::SVersionInfoEntry(CZyString(e.first.c_str()), CZyString(e.second.c_str()),
                                                                DSYSVersionInfoClient::VT_HWVERSION_INTERNAL));
    return list;
}

void CSGDSYSVersionInfoClient::requestVersionList()
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestDSYSVersionInfoClientVersionList");
    const int handle = unblockRequest();
    if (submitJob(INTERFACE_VERSION_INFO, REQUEST_GET_VERSION_INFO, 1, handle, 0, 0))
        return;
    HM_LOG(HMCommon::LOG_ERROR,
           "requestDSYSVersionInfoClientVersionList : failed to service request,HDDMgr is overloaded!");
    prepareResponse(handle);
    // Ask again in a second.
    responseVersionList(toVersionList({{"HDDModel", "@$INITIALISING$1000"}}));
}

void CSGDSYSVersionInfoClient::processInternalEvent(int type, void* data)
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
        if (d->attribute == ATTR_VERSION_LIST_VIRTUAL)
        {
            HM_ASSERT(d->value); // "mData.data"
            HM_LOG(HMCommon::LOG_NOTICE, "Post version info...");
            // Unrequested: to the clients that listen to the response.
            responseVersionList(toVersionList(*static_cast<const TExtensionList*>(d->value)));
        }
        else
            HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Event type %i, invalid attribute id %i", kWho, type, d->attribute);
        CDSIAttributes::releaseEventData(type, d);
        break;
    }
    case EVENT_RESPONSE:
    {
        const SJobResponseEvent& e = *static_cast<const SJobResponseEvent*>(data);
        if (e.requestId != REQUEST_GET_VERSION_INFO)
        {
            HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Event type %i, invalid attribute id %i", kWho, type, e.requestId);
            break;
        }
        HM_LOG(HMCommon::LOG_TRACE, "Response to request <%s>, session handle %i", getRequestName(e.requestId),
               e.sessionHandle);
        prepareResponse(e.sessionHandle);
        responseVersionList(toVersionList(static_cast<const SJobResponse*>(e.result)->versions));
        break;
    }
    default:
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Unknown event type %i", kWho, type);
        break;
    }
}

} // namespace NHDDMgrDSI
