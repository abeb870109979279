/*
 * Answers SMART and drive diagnostic requests by way of jobs for INTERFACE_HDDMGR_DIAG. The
 * request methods log and call serve, which unblocks the request and queues a job under its
 * session handle; the result returns through processInternalEvent. That path and the overload path
 * in serve both end in answer, which unpacks the generic result into the typed response, or sends
 * fallback values when there is no result. mAskedIds links the two halves of a SMART parameter
 * request by remembering the attribute id per session handle until the answer goes out.
 */
#include <hddmgr_dsi/SGHDDMgrDiag.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>

namespace NHDDMgrDSI
{

namespace
{
// Gives 0 for a missing result as well as for one with too few values. A client can't tell that
// from a real 0 by the value alone, so the result code has to go with it.
uint32_t valueAt(const SDiagResponse* r, std::size_t i)
{
    return r && i < r->values.size() ? r->values[i] : 0u;
}

// Copies the result's bytes whatever their number; without a result the sector stays empty.
DSYSHDDMgrDiag::Sector sectorOf(const SDiagResponse* r)
{
    DSYSHDDMgrDiag::Sector s;
    if (r)
        s.assign(r->data.begin(), r->data.end());
    return s;
}
} // namespace

CSGHDDMgrDiag::CSGHDDMgrDiag(const char* role) : TDSIService(role, false, false, false) {}

void CSGHDDMgrDiag::serve(int requestId, const char* name, uint32_t param)
{
    const int handle = unblockRequest();
    // Stored before the job is submitted, so that the id is already there when the response event
    // looks for it. Other requests leave no entry.
    if (requestId == REQUEST_GET_SMART_PARAMETER)
        mAskedIds[handle] = uint8_t(param);
    if (submitJob(INTERFACE_HDDMGR_DIAG, requestId, 0, handle, param, 0))
        return;
    // No response event will come for a refused job, so the entry would stay behind. For the other
    // request types the handle has no entry and the erase does nothing.
    mAskedIds.erase(handle);
    HM_LOG(HMCommon::LOG_ERROR, "%s : failed to service request, HDDMgr is overloaded!", name);
    prepareResponse(handle);
    // The id is taken from param because its entry is gone by now. For other requests this byte is
    // meaningless, but answer uses it only for the SMART parameter.
    answer(requestId, nullptr, uint8_t(param));
}

// A null r means that the job was never queued: the client then gets result 2 with fallback
// values. With a result, its own code is passed on unchanged, even when the values are incomplete
// and the fallbacks are used.
void CSGHDDMgrDiag::answer(int requestId, const SDiagResponse* r, uint8_t attributeId)
{
    const uint32_t result = r ? r->result : 2u;
    switch (requestId)
    {
    case REQUEST_GET_VENDOR_INFORMATION:
    {
        DSYSHDDMgrDiag::VendorInformation info("UNKNOWN", "UNKNOWN", "UNKNOWN", 0);
        // The three texts are taken together or not at all; with any other number the UNKNOWN
        // texts and capacity 0 remain.
        if (r && r->texts.size() == 3)
            info = DSYSHDDMgrDiag::VendorInformation(r->texts[0].c_str(), r->texts[1].c_str(), r->texts[2].c_str(),
                                                     r->capacity);
        responseGetVendorInformation(info, result);
        break;
    }
    case REQUEST_GET_SMART_PARAMETER:
    {
        DSYSHDDMgrDiag::SMARTParameter p;
        // Set outside the check below, so that a failed answer also names the attribute it belongs
        // to.
        p.attributeId = attributeId;
        // The order of the four values is fixed: flags, current, worst, threshold. The casts keep
        // the low bits only, so 0x1FF as current value would arrive as 0xFF. The raw bytes come
        // from data, not from values.
        if (r && r->values.size() == 4)
        {
            p.flags = uint16_t(r->values[0]);
            p.currentValue = uint8_t(r->values[1]);
            p.worstValue = uint8_t(r->values[2]);
            p.threshold = uint8_t(r->values[3]);
            p.rawValue.assign(r->data.begin(), r->data.end());
        }
        responseGetSMARTParameter(p, result);
        break;
    }
    case REQUEST_GET_SMART_RETURN_STATUS:
        responseGetSMARTReturnStatus(valueAt(r, 0), result);
        break;
    case REQUEST_EXECUTE_SMART_SELF_TEST:
        responseExecuteSMARTSelfTest(result);
        break;
    case REQUEST_READ_SMART_ATTRIBUTE_VALUES:
        responseReadSMARTAttributeValues(sectorOf(r), result);
        break;
    case REQUEST_READ_SMART_ATTRIBUTE_THRESHOLDS:
        responseReadSMARTAttributeThresholds(sectorOf(r), result);
        break;
    case REQUEST_READ_SMART_LOG_SECTOR:
        responseReadSMARTLogSector(sectorOf(r), result);
        break;
    case REQUEST_READ_DRV_DIAGNOSTIC_STATUS:
        responseReadDriveDiagnosticStatus(valueAt(r, 0), result);
        break;
    case REQUEST_EXECUTE_OFFLINE_DATA_COLLECTION:
        responseExecuteOfflineDataCollection(result);
        break;
    case REQUEST_GET_OFFLINE_DATA_COLLECTION_STATUS:
        responseGetOfflineDataCollectionStatus(valueAt(r, 0), result);
        break;
    case REQUEST_GET_OFFLINE_DATA_COLLECTION_TIME:
        responseGetOfflineDataCollectionTime(valueAt(r, 0), result);
        break;
    case REQUEST_GET_SMART_SELF_TEST_EXECUTION_STATUS:
        // The first value is cut to a byte while the second keeps its full width. A result with
        // just one value gives 0 for the second.
        responseGetSMARTSelfTestExecutionStatus(uint8_t(valueAt(r, 0)), valueAt(r, 1), result);
        break;
    case REQUEST_GET_SMART_SELF_TEST_POLLING_TIME:
        responseGetSMARTSelfTestPollingTime(uint8_t(valueAt(r, 0)), uint8_t(valueAt(r, 1)), result);
        break;
    default:
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Unknown response id %i", "processInternalEvent", requestId);
        break;
    }
}

// Handles response events only; this service has no attribute updates or invalidations to apply.
// The type is checked before data is looked at, since the cast below holds for EVENT_RESPONSE
// alone.
void CSGHDDMgrDiag::processInternalEvent(int type, void* data)
{
    if (type != EVENT_RESPONSE)
    {
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Unexpected event type %i", "processInternalEvent", type);
        return;
    }
    if (!data)
    {
        HM_LOG(HMCommon::LOG_ERROR, "Event type %i : no event data provided!", type);
        return;
    }
    const SJobResponseEvent& e = *static_cast<const SJobResponseEvent*>(data);
    HM_LOG(HMCommon::LOG_TRACE, "Response to request <%s>, session handle %i", getRequestName(e.requestId),
           e.sessionHandle);
    // Every job queued by serve has to answer with an SDiagResponse, and e.result must not be
    // null, because it is dereferenced here unchecked.
    const SDiagResponse& r = *static_cast<const SDiagResponse*>(e.result);
    prepareResponse(e.sessionHandle);
    // The result does not carry the attribute id: the request's, by session.
    uint8_t id = 0;
    // find() is used so that requests without an id add no entry; they pass 0, which answer
    // ignores. Erasing the entry keeps a later request with the same handle from picking up an old
    // id.
    const auto asked = mAskedIds.find(e.sessionHandle);
    if (asked != mAskedIds.end())
    {
        id = asked->second;
        mAskedIds.erase(asked);
    }
    answer(e.requestId, &r, id);
}

void CSGHDDMgrDiag::requestGetVendorInformation()
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestDiagGetVendorInformation");
    serve(REQUEST_GET_VENDOR_INFORMATION, "requestDiagGetVendorInformation");
}

void CSGHDDMgrDiag::requestGetSMARTParameter(tZyUInt8 attributeId)
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestDiagGetSMARTParameter %i", int(attributeId));
    // The id widens to 32 bits here and is cut back to a byte in serve and on the overload path,
    // without loss.
    serve(REQUEST_GET_SMART_PARAMETER, "requestDiagGetSMARTParameter", attributeId);
}

void CSGHDDMgrDiag::requestGetSMARTReturnStatus()
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestDiagGetSMARTReturnStatus");
    serve(REQUEST_GET_SMART_RETURN_STATUS, "requestDiagGetSMARTReturnStatus");
}

void CSGHDDMgrDiag::requestExecuteSMARTSelfTest(tZyUInt32 testCase)
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestDiagExecuteSMARTSelfTest testCase=%i", int(testCase));
    serve(REQUEST_EXECUTE_SMART_SELF_TEST, "requestDiagExecuteSMARTSelfTest", testCase);
}

void CSGHDDMgrDiag::requestReadSMARTAttributeValues()
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestDiagReadSMARTAttributeValues");
    serve(REQUEST_READ_SMART_ATTRIBUTE_VALUES, "requestDiagReadSMARTAttributeValues");
}

void CSGHDDMgrDiag::requestReadSMARTAttributeThresholds()
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestDiagReadSMARTAttributeThresholds");
    serve(REQUEST_READ_SMART_ATTRIBUTE_THRESHOLDS, "requestDiagReadSMARTAttributeThresholds");
}

void CSGHDDMgrDiag::requestReadSMARTLogSector(tZyUInt32 sector)
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestDiagReadSMARTLogSector sector=%u", unsigned(sector));
    // The log address is one register byte: a larger sector would read
    // another log.
    if (sector > 255)
    {
        HM_LOG(HMCommon::LOG_ERROR, "requestDiagReadSMARTLogSector : log sector %u out of range", unsigned(sector));
        // The request has not been unblocked yet, so it is answered directly, with no handle and
        // no prepareResponse. Sector 255 still passes; 256 would become 0 when cut to one byte.
        responseReadSMARTLogSector(DSYSHDDMgrDiag::Sector(), 2);
        return;
    }
    serve(REQUEST_READ_SMART_LOG_SECTOR, "requestDiagReadSMARTLogSector", sector);
}

void CSGHDDMgrDiag::requestReadDriveDiagnosticStatus()
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestDiagReadDriveDiagnosticStatus");
    serve(REQUEST_READ_DRV_DIAGNOSTIC_STATUS, "requestDiagReadDriveDiagnosticStatus");
}

void CSGHDDMgrDiag::requestExecuteOfflineDataCollection()
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestDiagExecuteOfflineDataCollection");
    serve(REQUEST_EXECUTE_OFFLINE_DATA_COLLECTION, "requestDiagExecuteOfflineDataCollection");
}

void CSGHDDMgrDiag::requestGetOfflineDataCollectionStatus()
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestGetOfflineDataCollectionStatus");
    // The status comes back as the first entry of the result's values; a result without entries is
    // reported as status 0.
    serve(REQUEST_GET_OFFLINE_DATA_COLLECTION_STATUS, "requestGetOfflineDataCollectionStatus");
}

void CSGHDDMgrDiag::requestGetOfflineDataCollectionTime()
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestGetOfflineDataCollectionTime");
    serve(REQUEST_GET_OFFLINE_DATA_COLLECTION_TIME, "requestGetOfflineDataCollectionTime");
}

void CSGHDDMgrDiag::requestGetSMARTSelfTestExecutionStatus()
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestDiagGetSMARTSelfTestExecutionStatus");
    serve(REQUEST_GET_SMART_SELF_TEST_EXECUTION_STATUS, "requestDiagGetSMARTSelfTestExecutionStatus");
}

void CSGHDDMgrDiag::requestGetSMARTSelfTestPollingTime()
{
    HM_LOG(HMCommon::LOG_NOTICE, "requestDiagGetSMARTSelfTestPollingTime");
    // The answer needs two values, each cut to a byte by answer.
    serve(REQUEST_GET_SMART_SELF_TEST_POLLING_TIME, "requestDiagGetSMARTSelfTestPollingTime");
}

} // namespace NHDDMgrDSI
