#include <hddmgr_core/DiagRequestProcessor.hpp>
#include <hddmgr_core/EideAccess.hpp>
#include <hddmgr_core/EnvironmentLinks.hpp>
#include <hddmgr_core/ITCGate.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>
#include <hddmgr_common/HddCommonIO.hpp>

#include <cstring>

using namespace HMCommon;
using NHDDMgrDSI::SDiagJob;
using NHDDMgrDSI::SDiagResponse;

namespace NHddMgrGeneral
{

namespace
{
const char* const kWho = "CHDDMgrDiagRequestProcessor";
const size_t kEntries = 30, kEntrySize = 12, kFirstEntry = 2;

const char* errorText(int rc)
{
    return rc < 0 ? "DRIVE_NOT_ACCESSIBLE" : strerror(rc);
}

// The entry of id in a SMART sector, or null.
const uint8_t* findEntry(const uint8_t* sector, uint8_t id)
{
    for (size_t i = 0; i < kEntries; ++i)
    {
        const uint8_t* e = sector + kFirstEntry + i * kEntrySize;
        if (id != 0 && e[0] == id)
            return e;
    }
    return nullptr;
}
} // namespace

const uint64_t CHDDMgrDiagRequestProcessor::kCapacityMarker;

CHDDMgrDiagRequestProcessor::CHDDMgrDiagRequestProcessor(CITCGate& gate, CEideAccess& drive)
    : mGate(gate), mDrive(drive)
{
}

uint32_t CHDDMgrDiagRequestProcessor::resultOf(int rc)
{
    return rc == 0  ? SDiagResponse::RESULT_DONE
           : rc < 0 ? SDiagResponse::RESULT_NOT_ACCESSIBLE
                    : SDiagResponse::RESULT_FAILED;
}

uint32_t CHDDMgrDiagRequestProcessor::offlineStatus(uint8_t b)
{
    if (b & 0x78)
        return 0;
    static const uint32_t values[8] = {1, 0, 2, 3, 4, 5, 6, 0};
    return values[b & 0x7];
}

void CHDDMgrDiagRequestProcessor::selfTestStatus(uint8_t b, uint32_t& status, uint32_t& remaining)
{
    static const uint32_t values[16] = {1, 3, 4, 5, 9, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 2};
    status = values[b >> 4];
    remaining = status == 2 ? uint32_t(b & 0xF) : 0;
}

uint32_t CHDDMgrDiagRequestProcessor::returnStatusValue(int state)
{
    return state == HddCommonIO::SMART_GOOD ? 1 : state == HddCommonIO::SMART_BAD ? 2 : 0;
}

void CHDDMgrDiagRequestProcessor::parameterAnswer(uint8_t id, const uint8_t* attributes, const uint8_t* thresholds,
                                                  SDiagResponse& out)
{
    const uint8_t* t = findEntry(thresholds, id);
    const uint8_t* a = t ? findEntry(attributes, id) : nullptr;
    if (a == nullptr)
    {
        out.result = SDiagResponse::RESULT_NO_ATTRIBUTE;
        out.values.assign(4, 0);
        return;
    }
    // flags, current, worst, threshold; the six raw bytes as data.
    out.values = {uint32_t(a[1] | a[2] << 8), a[3], a[4], t[1]};
    out.data.assign(a + 5, a + 11);
    out.result = SDiagResponse::RESULT_DONE;
}

void CHDDMgrDiagRequestProcessor::init()
{
    const int id = mGate.addTimer(CITCGate::TC_DIAG, 1000, 1000);
    if (id < 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: Failed to create timer!", kWho);
        terminate(-1);
    }
    mTimerId = id;
}

void CHDDMgrDiagRequestProcessor::processEvent(const EventData& data)
{
    if (data.value != mTimerId || mTimerId == -1)
        return;
    std::lock_guard<std::mutex> g(mMutex);
    if (++mAge < CACHE_MAX_AGE)
        return;
    mAge = 0;
    if (mAttributes.flags & FG_VALID)
    {
        mAttributes.flags &= ~unsigned(FG_VALID);
        mAttributes.result = SDiagResponse::RESULT_FAILED;
        HM_LOG(LOG_DETAIL, "Invalidated SMART attribute values sector cache...");
    }
}

void CHDDMgrDiagRequestProcessor::setDriveAccess(bool allowed)
{
    if (allowed)
    {
        if (addFsmJob())
            HM_LOG(LOG_DETAIL, "FSM job posted...");
        else
            HM_LOG(LOG_WARNING, "Failed to add FSM job, hddmgr is overloaded!");
        return;
    }
    std::lock_guard<std::mutex> g(mMutex);
    mAttributes.flags &= ~unsigned(FG_VALID);
    mThresholds.flags &= ~unsigned(FG_VALID);
    mVendor.valid = false;
    mVendor.model = mVendor.serial = mVendor.firmware = "UNKNOWN";
    mVendor.capacity = kCapacityMarker;
    mCapabilities = 0;
    mAttributes.result = mThresholds.result = mVendor.result = SDiagResponse::RESULT_FAILED;
}

bool CHDDMgrDiagRequestProcessor::attributeCacheValid()
{
    std::lock_guard<std::mutex> g(mMutex);
    return (mAttributes.flags & FG_VALID) != 0;
}

unsigned CHDDMgrDiagRequestProcessor::capabilities()
{
    std::lock_guard<std::mutex> g(mMutex);
    return mCapabilities;
}

void CHDDMgrDiagRequestProcessor::takeCapabilities(const uint8_t* sector)
{
    if (mCapabilities & CAP_KNOWN)
        return;
    const unsigned c = sector[367];
    HM_LOG(LOG_MILESTONE, "HDD capability flags 0x%x", c);
    mCapabilities = CAP_KNOWN | CAP_SELF_TEST | CAP_OFFLINE;
    if (c & 0x04)
        HM_LOG(LOG_WARNING,
               "Off-line data collection is aborted when another command is issued\nExisting software doesn`t handle "
               "this situation properly (0x%x)",
               c);
    if (!(c & 0x08))
    {
        HM_LOG(LOG_WARNING, "Off-line read scanning is not supported (0x%x)", c);
        mCapabilities &= ~unsigned(CAP_OFFLINE);
    }
    if (!(c & 0x10))
    {
        HM_LOG(LOG_WARNING, "Short and Extended self-test routines are not supported (0x%x)", c);
        mCapabilities &= ~unsigned(CAP_SELF_TEST);
    }
}

bool CHDDMgrDiagRequestProcessor::keepable(const uint8_t* sector) const
{
    uint32_t status = 0;
    uint32_t remaining = 0;
    selfTestStatus(sector[363], status, remaining);
    return status != 2 && offlineStatus(sector[362]) != 3;
}

void CHDDMgrDiagRequestProcessor::answer(const SDiagJob& job, EAnswer kind, const uint8_t* sector, uint32_t result)
{
    SDiagResponse r;
    r.result = result;
    const bool ok = result == SDiagResponse::RESULT_DONE;
    switch (kind)
    {
    case ANSWER_SECTOR:
        if (ok)
            r.data.assign(sector, sector + SECTOR_SIZE);
        break;
    case ANSWER_POLLING_TIME:
        r.values = {ok ? sector[372] : 0u, ok ? sector[373] : 0u};
        break;
    case ANSWER_EXECUTION_STATUS:
    {
        uint32_t status = 0;
        uint32_t remaining = 0;
        if (ok)
            selfTestStatus(sector[363], status, remaining);
        r.values = {status, remaining};
        break;
    }
    case ANSWER_COLLECTION_TIME:
        r.values = {ok ? uint32_t(sector[364] | sector[365] << 8) : 0u};
        break;
    case ANSWER_COLLECTION_STATUS:
        r.values = {ok ? offlineStatus(sector[362]) : 0u};
        break;
    }
    NHDDMgrDSI::sendJobResponse(job, r);
}

void CHDDMgrDiagRequestProcessor::doProcessAttributeSector(const SDiagJob& job, EAnswer kind)
{
    static const int ids[] = {
        NHDDMgrDSI::REQUEST_READ_SMART_ATTRIBUTE_VALUES, NHDDMgrDSI::REQUEST_GET_SMART_SELF_TEST_POLLING_TIME,
        NHDDMgrDSI::REQUEST_GET_SMART_SELF_TEST_EXECUTION_STATUS, NHDDMgrDSI::REQUEST_GET_OFFLINE_DATA_COLLECTION_TIME,
        NHDDMgrDSI::REQUEST_GET_OFFLINE_DATA_COLLECTION_STATUS};
    HM_CHECK(ids[kind] == job.getRequestId());
    bool own;
    {
        std::lock_guard<std::mutex> g(mMutex);
        own = !(mAttributes.flags & FG_IN_PROGRESS);
        if (own)
        {
            mAttributes.flags = FG_IN_PROGRESS;
            HM_LOG(LOG_TRACE, "doProcessAttributeSector : try to update SMART Attribute sector cache");
        }
        else
            HM_LOG(LOG_DETAIL, "doProcessAttributeSector : simultaneous SMART attributes read requests");
    }
    uint8_t sector[SECTOR_SIZE];
    std::memset(sector, 0, sizeof sector);
    const int rc = mDrive.getEideSmartAttributesSector(sector, sizeof sector);
    if (rc != 0)
        HM_LOG(LOG_TRACE, "doProcessAttributeSector : failed to get SMART attributes sector with <%s>", errorText(rc));
    std::lock_guard<std::mutex> g(mMutex);
    if (!own)
    {
        if (rc == 0)
            takeCapabilities(sector);
        answer(job, kind, sector, resultOf(rc));
        return;
    }
    mAge = 0;
    mAttributes.flags &= ~unsigned(FG_IN_PROGRESS);
    mAttributes.result = resultOf(rc);
    std::memcpy(mAttributes.data, sector, sizeof sector);
    if (rc == 0)
    {
        takeCapabilities(sector);
        if (keepable(sector))
            mAttributes.flags |= FG_VALID;
    }
    answer(job, kind, mAttributes.data, mAttributes.result);
}

void CHDDMgrDiagRequestProcessor::ReadSMARTAttributeThresholds(const SDiagJob& job)
{
    HM_CHECK(NHDDMgrDSI::REQUEST_READ_SMART_ATTRIBUTE_THRESHOLDS == job.getRequestId());
    bool own;
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (mThresholds.flags & FG_VALID)
        {
            answer(job, ANSWER_SECTOR, mThresholds.data, mThresholds.result);
            return;
        }
        own = !(mThresholds.flags & FG_IN_PROGRESS);
        if (own)
        {
            mThresholds.flags |= FG_IN_PROGRESS;
            HM_LOG(LOG_DETAIL, "ReadSMARTAttributeThresholds : try to update SMART attribute thresholds sector cache");
        }
        else
            HM_LOG(LOG_DETAIL, "ReadSMARTAttributeThresholds : simultaneous requests, should be optimized");
    }
    uint8_t sector[SECTOR_SIZE];
    std::memset(sector, 0, sizeof sector);
    const int rc = mDrive.getEideSmartThresholdsSector(sector, sizeof sector);
    if (rc != 0)
        HM_LOG(LOG_TRACE, "ReadSMARTAttributeThresholds : failed with <%s>, doRequest=%i, useCache=%i", errorText(rc),
               1, own ? 1 : 0);
    std::lock_guard<std::mutex> g(mMutex);
    if (!own)
    {
        answer(job, ANSWER_SECTOR, sector, resultOf(rc));
        return;
    }
    mThresholds.flags &= ~unsigned(FG_IN_PROGRESS);
    mThresholds.result = resultOf(rc);
    std::memcpy(mThresholds.data, sector, sizeof sector);
    if (rc == 0)
        mThresholds.flags |= FG_VALID;
    answer(job, ANSWER_SECTOR, mThresholds.data, mThresholds.result);
}

void CHDDMgrDiagRequestProcessor::answerParameter(const SDiagJob& job, const uint8_t* attributes, uint32_t attrResult,
                                                  const uint8_t* thresholds, uint32_t thrResult)
{
    SDiagResponse r;
    if (attrResult != SDiagResponse::RESULT_DONE || thrResult != SDiagResponse::RESULT_DONE)
    {
        r.result = attrResult != SDiagResponse::RESULT_DONE ? attrResult : thrResult;
        r.values.assign(4, 0);
    }
    else
        parameterAnswer(job.attributeId, attributes, thresholds, r);
    NHDDMgrDSI::sendJobResponse(job, r);
}

void CHDDMgrDiagRequestProcessor::GetSMARTParameter(const SDiagJob* job)
{
    if (job != nullptr)
        HM_CHECK(NHDDMgrDSI::REQUEST_GET_SMART_PARAMETER == job->getRequestId());
    bool readAttributes = false;
    bool readThresholds = false;
    bool busy;
    {
        std::lock_guard<std::mutex> g(mMutex);
        busy = ((mAttributes.flags | mThresholds.flags) & FG_IN_PROGRESS) != 0;
        if (job == nullptr && !busy)
            mAttributes.flags &= ~unsigned(FG_VALID); // the monitor's refresh
        if (job != nullptr && !busy && (mAttributes.flags & FG_VALID) && (mThresholds.flags & FG_VALID))
        {
            answerParameter(*job, mAttributes.data, mAttributes.result, mThresholds.data, mThresholds.result);
            return;
        }
        if (!busy)
        {
            readAttributes = !(mAttributes.flags & FG_VALID);
            readThresholds = !(mThresholds.flags & FG_VALID);
            if (readAttributes)
            {
                mAttributes.flags |= FG_IN_PROGRESS;
                HM_LOG(LOG_TRACE, "GetSMARTParameter : update SMART attribute values sector cache");
            }
            if (readThresholds)
            {
                mThresholds.flags |= FG_IN_PROGRESS;
                HM_LOG(LOG_TRACE, "GetSMARTParameter : update SMART attribute thresholds sector cache");
            }
        }
        else if (job != nullptr)
            HM_LOG(LOG_DETAIL, "GetSMARTParameter : unable to use internal cache");
    }
    uint8_t attributes[SECTOR_SIZE];
    uint8_t thresholds[SECTOR_SIZE];
    std::memset(attributes, 0, sizeof attributes);
    std::memset(thresholds, 0, sizeof thresholds);
    if (busy)
    {
        // Another thread holds the caches: private copies.
        const int ra = mDrive.getEideSmartAttributesSector(attributes, sizeof attributes);
        if (job == nullptr)
            return; // a refresh beside a running read: dropped
        if (ra != 0)
            HM_LOG(LOG_TRACE, "GetSMARTParameterNC : failed to get SMART attributes sector with <%s>", errorText(ra));
        const int rt = mDrive.getEideSmartThresholdsSector(thresholds, sizeof thresholds);
        if (rt != 0)
            HM_LOG(LOG_TRACE, "GetSMARTParameterNC : failed to get SMART attributes thresholds sector with <%s>",
                   errorText(rt));
        answerParameter(*job, attributes, resultOf(ra), thresholds, resultOf(rt));
        return;
    }
    int ra = 0;
    int rt = 0;
    if (readAttributes)
    {
        ra = mDrive.getEideSmartAttributesSector(attributes, sizeof attributes);
        if (ra != 0)
            HM_LOG(LOG_TRACE, "GetSMARTParameter : failed to get SMART attributes sector with <%s>", errorText(ra));
    }
    if (readThresholds)
    {
        rt = mDrive.getEideSmartThresholdsSector(thresholds, sizeof thresholds);
        if (rt != 0)
            HM_LOG(LOG_TRACE, "GetSMARTParameter : failed to get SMART attribute thresholds sector with <%s>",
                   errorText(rt));
    }
    std::lock_guard<std::mutex> g(mMutex);
    if (readAttributes)
    {
        mAge = 0;
        mAttributes.flags &= ~unsigned(FG_IN_PROGRESS);
        mAttributes.result = resultOf(ra);
        std::memcpy(mAttributes.data, attributes, sizeof attributes);
        if (ra == 0)
        {
            takeCapabilities(attributes);
            if (keepable(attributes))
                mAttributes.flags |= FG_VALID;
        }
    }
    if (readThresholds)
    {
        mThresholds.flags &= ~unsigned(FG_IN_PROGRESS);
        mThresholds.result = resultOf(rt);
        std::memcpy(mThresholds.data, thresholds, sizeof thresholds);
        if (rt == 0)
            mThresholds.flags |= FG_VALID;
    }
    if (job != nullptr)
        answerParameter(*job, mAttributes.data, mAttributes.result, mThresholds.data, mThresholds.result);
}

void CHDDMgrDiagRequestProcessor::refreshAttributeSector()
{
    GetSMARTParameter(nullptr);
}

void CHDDMgrDiagRequestProcessor::GetSMARTReturnStatus(const SDiagJob& job)
{
    HM_CHECK(NHDDMgrDSI::REQUEST_GET_SMART_RETURN_STATUS == job.getRequestId());
    int state = -1;
    const int rc = mDrive.getEideSmartStatus(state);
    if (rc != 0)
        HM_LOG(LOG_TRACE, "GetSMARTReturnStatus : failed with <%s>", errorText(rc));
    SDiagResponse r;
    r.result = resultOf(rc);
    r.values = {rc == 0 ? returnStatusValue(state) : 0u};
    NHDDMgrDSI::sendJobResponse(job, r);
}

void CHDDMgrDiagRequestProcessor::ReadSMARTLogSector(const SDiagJob& job)
{
    HM_CHECK(NHDDMgrDSI::REQUEST_READ_SMART_LOG_SECTOR == job.getRequestId());
    uint8_t sector[SECTOR_SIZE];
    std::memset(sector, 0, sizeof sector);
    const int rc = mDrive.getEideSmartLogSector(job.logAddress, sector, sizeof sector);
    if (rc != 0)
        HM_LOG(LOG_TRACE, "ReadSMARTLogSector : failed with <%s>", errorText(rc));
    SDiagResponse r;
    r.result = resultOf(rc);
    if (rc == 0)
        r.data.assign(sector, sector + SECTOR_SIZE);
    NHDDMgrDSI::sendJobResponse(job, r);
}

unsigned CHDDMgrDiagRequestProcessor::knownCapabilities()
{
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (mCapabilities & CAP_KNOWN)
            return mCapabilities;
    }
    uint8_t sector[SECTOR_SIZE];
    const int rc = mDrive.getEideSmartAttributesSector(sector, sizeof sector);
    std::lock_guard<std::mutex> g(mMutex);
    if (rc == 0)
        takeCapabilities(sector);
    return mCapabilities;
}

void CHDDMgrDiagRequestProcessor::executeSelfTest(const SDiagJob& job)
{
    HM_CHECK(NHDDMgrDSI::REQUEST_EXECUTE_SMART_SELF_TEST == job.getRequestId());
    static const uint8_t subcommands[4] = {0, 127, 1, 2};
    const int id = job.selfTestId;
    SDiagResponse r;
    if (id < 1 || id > 3)
    {
        HM_LOG(LOG_TRACE, "unknown smart test id %i", id);
        r.result = SDiagResponse::RESULT_UNKNOWN_SELF_TEST;
        NHDDMgrDSI::sendJobResponse(job, r);
        return;
    }
    if (id != 1)
    {
        const unsigned caps = knownCapabilities();
        if (!(caps & CAP_KNOWN))
        {
            HM_LOG(LOG_TRACE, "Unable to execute SMART self-test : failed to get SMART attribute sector");
            r.result = SDiagResponse::RESULT_FAILED;
            NHDDMgrDSI::sendJobResponse(job, r);
            return;
        }
        if (!(caps & CAP_SELF_TEST))
        {
            HM_LOG(LOG_WARNING, "Requested SMART self-test is not supported by HDD!");
            r.result = SDiagResponse::RESULT_NOT_SUPPORTED;
            NHDDMgrDSI::sendJobResponse(job, r);
            return;
        }
    }
    const int rc = mDrive.startSmartSelfTest(subcommands[id]);
    if (rc != 0)
        HM_LOG(LOG_TRACE, "smart test id %i : failed to start, error <%s>", id, errorText(rc));
    r.result = resultOf(rc);
    NHDDMgrDSI::sendJobResponse(job, r);
}

void CHDDMgrDiagRequestProcessor::executeOfflineDataCollection(const SDiagJob& job)
{
    HM_CHECK(NHDDMgrDSI::REQUEST_EXECUTE_OFFLINE_DATA_COLLECTION == job.getRequestId());
    SDiagResponse r;
    const unsigned caps = knownCapabilities();
    if (!(caps & CAP_KNOWN))
    {
        HM_LOG(LOG_TRACE, "Unable to start SMART off-line data collection : failed to get SMART attribute sector");
        r.result = SDiagResponse::RESULT_FAILED;
    }
    else if (!(caps & CAP_OFFLINE))
    {
        HM_LOG(LOG_WARNING, "Off-line data collection is not supported by HDD!");
        r.result = SDiagResponse::RESULT_NOT_SUPPORTED;
    }
    else
    {
        const int rc = mDrive.startSmartSelfTest(0);
        if (rc != 0)
            HM_LOG(LOG_TRACE, "failed to start off-line data collection with <%s>", errorText(rc));
        r.result = resultOf(rc);
    }
    NHDDMgrDSI::sendJobResponse(job, r);
}

void CHDDMgrDiagRequestProcessor::ReadDriveDiagnsticStatus(const SDiagJob& job)
{
    HM_CHECK(NHDDMgrDSI::REQUEST_READ_DRV_DIAGNOSTIC_STATUS == job.getRequestId());
    uint8_t code = 0;
    const int rc = mDrive.startDriveSelfTest(code);
    if (rc == 0)
        HM_LOG(LOG_TRACE, "drive diagnostic status is 0x%x", unsigned(code));
    else
        HM_LOG(LOG_TRACE, "ReadDriveDiagnsticStatus: failed with <%s>", errorText(rc));
    SDiagResponse r;
    r.result = resultOf(rc);
    r.values = {rc == 0 ? uint32_t(code) : 0u};
    NHDDMgrDSI::sendJobResponse(job, r);
}

void CHDDMgrDiagRequestProcessor::getVendorInformation(const SDiagJob* job, NHDDMgrDSI::TExtensionList* list)
{
    HM_CHECK(!(job != nullptr && list != nullptr));
    if (job != nullptr)
        HM_CHECK(NHDDMgrDSI::REQUEST_GET_VENDOR_INFORMATION == job->getRequestId());
    bool valid;
    {
        std::lock_guard<std::mutex> g(mMutex);
        valid = mVendor.valid;
    }
    if (!valid)
    {
        HM_LOG(LOG_TRACE, "Vendor information cache is invalid, try to update it...");
        uint8_t sector[SECTOR_SIZE];
        std::memset(sector, 0, sizeof sector);
        const int rc = mDrive.getEideIdentificationSector(sector, sizeof sector);
        char model[42] = "";
        char serial[21] = "";
        char firmware[9] = "";
        uint64_t capacity = 0;
        bool smart = false;
        if (rc != 0 || HddCommonIO::getModelNumber(sector, sizeof sector, model, sizeof model) != 0 ||
            HddCommonIO::getSerialNumber(sector, sizeof sector, serial, sizeof serial) != 0 ||
            HddCommonIO::getFirmwareRevision(sector, sizeof sector, firmware, sizeof firmware) != 0 ||
            CEideAccess::driveCapacity(sector, sizeof sector, capacity) != 0 ||
            CEideAccess::smartEnabled(sector, sizeof sector, smart) != 0)
        {
            HM_LOG(LOG_TRACE, "Retrieving vendor information failed with <%s>", errorText(rc != 0 ? rc : EINVAL));
        }
        else
        {
            if (smart)
                HM_LOG(LOG_NOTICE, "Smart operations are enabled");
            else
            {
                HM_LOG(LOG_NOTICE, "Smart operations are disabled, try to enable them...");
                if (mDrive.ctrlSmartOperations(true) == 0)
                    HM_LOG(LOG_NOTICE, "Enabled smart operations");
                else
                    HM_LOG(LOG_WARNING, "Failed to enable smart operations!");
            }
            std::lock_guard<std::mutex> g(mMutex);
            if (!mVendor.valid)
            {
                mVendor.valid = true;
                mVendor.model = model;
                mVendor.serial = serial;
                mVendor.firmware = firmware;
                mVendor.capacity = capacity;
                mVendor.result = SDiagResponse::RESULT_DONE;
            }
        }
    }
    std::lock_guard<std::mutex> g(mMutex);
    if (job != nullptr)
    {
        SDiagResponse r;
        r.texts = {mVendor.model, mVendor.serial, mVendor.firmware};
        r.capacity = mVendor.capacity;
        r.result = mVendor.result;
        NHDDMgrDSI::sendJobResponse(*job, r);
    }
    else if (list != nullptr)
    {
        if (mVendor.result == SDiagResponse::RESULT_DONE)
        {
            list->push_back({"HDDModel", mVendor.model});
            list->push_back({"HDDSerialNumber", mVendor.serial});
            list->push_back({"HDDFirmwareRevision", mVendor.firmware});
        }
        else
            list->push_back({"HDDModel", ""});
    }
}

} // namespace NHddMgrGeneral
