/*
 * Passes DTC test results to the error memory service. A report starts in three ways: the error
 * memory connects, a client requests a test, or the core signals changed entries. Each path gets a
 * list from the reporter and gives it to report, which sends one request per entry. The provider
 * is a server itself and also owns the client proxy it sends through.
 */
#include <hddmgr_dsi/DTCInfoProvider.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>
#include <hddmgr_core/DtcReporter.hpp>

#include <vector>

namespace NHDDMgrDSI
{

namespace
{
const char kWho[] = "CDTCInfoProvider";
} // namespace

CDTCInfoProvider::CErrorMemory::CErrorMemory(const char* role, CDTCInfoProvider& owner)
    : CDSYSErrorMemoryAppDSIProxy(role), mOwner(owner)
{
}

void CDTCInfoProvider::CErrorMemory::componentConnected()
{
    HM_LOG(HMCommon::LOG_NOTICE, "DTC info provider : error memory connected");
    // Every DTC with a known result goes out again.
    if (mOwner.mDtc)
        mOwner.report(mOwner.mDtc->listActiveDTCs());
}

void CDTCInfoProvider::CErrorMemory::componentDisconnected()
{
    HM_LOG(HMCommon::LOG_NOTICE, "DTC info provider : error memory disconnected");
}

void CDTCInfoProvider::CErrorMemory::requestSetDTCFailed(tZyUInt32 resultType)
{
    HM_LOG(HMCommon::LOG_ERROR, "requestSetDTCFailed : %i", int(resultType));
}

void CDTCInfoProvider::CErrorMemory::responseInvalid(tZyUInt32 updateId)
{
    HM_LOG(HMCommon::LOG_ERROR, "DTC info provider : %i response invalid", int(updateId));
}

// The proxy receives a reference to this object while it is still being constructed; its
// constructor only stores it, so nothing is used too early.
CDTCInfoProvider::CDTCInfoProvider(const char* role, const char* errorMemoryRole, NHddMgrGeneral::CDtcReporter* dtc)
    : TDSIService(role, false, false, false), mReporter(role), mDtc(dtc), mErrorMemory(errorMemoryRole, *this)
{
}

bool CDTCInfoProvider::attach(CDSIConnection& connection)
{
    // Both sides are needed, the server and the error memory client. If either is refused, the
    // result is false and CHDDMgrDSIManager::start ends the process.
    return connection.add(static_cast<CDSIServer&>(*this)) && connection.add(mErrorMemory);
}

// The list is an array of pointers closed by a null pointer. An array holding just that null is
// valid and sends nothing.
void CDTCInfoProvider::report(NHddMgrGeneral::DTCReportEntry** list)
{
    HM_ASSERT(list); // "set"
    for (; *list; ++list)
    {
        const NHddMgrGeneral::DTCReportEntry& e = **list;
        const char* name = NHddMgrGeneral::getDTCName(e.dtcId);
        const char* result = NHddMgrGeneral::getDTCTestResultName(e.testResult);
        CZyBuffer data;
        if (e.envData)
        {
            char hex[257];
            NHddMgrGeneral::hexDump(hex, sizeof hex, *e.envData);
            HM_LOG(HMCommon::LOG_NOTICE, "DTC '%s'(0x%x), ver %i.%i, test result : '%s', environment data (hex) :\n%s",
                   name, unsigned(e.dtcId), int(e.versionMajor), int(e.versionMinor), result, hex);
            // The whole buffer is sent, whatever part of it fitted into the log text.
            data = *e.envData;
        }
        else
            HM_LOG(HMCommon::LOG_NOTICE, "DTC '%s'(0x%x), ver %i.%i, test result : '%s', no environment data", name,
                   unsigned(e.dtcId), int(e.versionMajor), int(e.versionMinor), result);
        // Refused while the error memory is away; its connect sends the list again.
        mErrorMemory.requestSetDTC(DSYSErrorMemoryApp::ErrorMemoryTest(
            e.dtcId, tZyUInt32(e.testResult), data, CZyString(mReporter.c_str()), e.versionMajor, e.versionMinor));
    }
    // Counts calls and not entries: a list of three DTCs adds 1, and so does an empty one.
    ++mReports;
}

void CDTCInfoProvider::requestDoTest(TZyVector<tZyUInt32> const& testIds)
{
    HM_LOG(HMCommon::LOG_NOTICE, "Requested to test %i DTC entries", int(testIds.size()));
    // An empty request doesn't mean "test everything"; it returns without a report.
    if (testIds.size() == 0 || !mDtc)
        return;
    // Copied because the reporter takes a plain pointer to uint32_t values and a count.
    std::vector<uint32_t> ids;
    for (unsigned i = 0; i < testIds.size(); ++i)
        ids.push_back(testIds[i]);
    report(mDtc->listDTCsToTest(ids.data(), ids.size()));
}

void CDTCInfoProvider::requestStartTest(TZyVector<tZyUInt32> const&) {}
void CDTCInfoProvider::requestStopTest(TZyVector<tZyUInt32> const&) {}

void CDTCInfoProvider::processInternalEvent(int type, void* data)
{
    // Other events are not released here, since their data may be something else: an invalidation,
    // for one, points to a static id.
    if (type != EVENT_ATTRIBUTE_UPDATE)
    {
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Unknown event %i", kWho, type);
        return;
    }
    SAttributeEventData* d = static_cast<SAttributeEventData*>(data);
    if (!d)
    {
        HM_LOG(HMCommon::LOG_ERROR, "Event type %i : no event data provided!", type);
        return;
    }
    // Only the attribute id matters. The value is not read, as the changed entries come from the
    // reporter.
    if (d->attribute == ATTR_DTC_INFO_VIRTUAL)
    {
        if (mDtc)
            report(mDtc->listChangedDTCs());
    }
    else
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Invalid attribute id %i", kWho, d->attribute);
    // Also reached for a wrong attribute id; without it the slot would stay busy or the heap copy
    // would leak.
    CDSIAttributes::releaseEventData(type, d);
}

} // namespace NHDDMgrDSI
