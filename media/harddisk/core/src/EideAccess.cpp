#include <hddmgr_core/EideAccess.hpp>

#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/HMTempSimuControl.hpp>
#include <hddmgr_core/SmartDataSimu.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <plat/fd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

using HMCommon::LOG_NOTICE;
using HMCommon::LOG_TRACE;

namespace NHddMgrGeneral
{

namespace
{
struct SReqDescriptor
{
    const char* name;
    bool driveAccess;
};

const SReqDescriptor gsReqDescriptorList[CEideAccess::REQ_KIND_COUNT] = {
    {"SET_APM_LEVEL", false},
    {"GET_APM_LEVEL", false},
    {"SET_POWER_MODE", false},
    {"GET_POWER_MODE", false},
    {"GET_POWER_MODE_EXT", false},
    {"GET_TEMP", false},
    {"GET_SMART_ATTRIBUTES_SECTOR", true},
    {"GET_SMART_THRESHOLDS_SECTOR", true},
    {"GET_SMART_LOG_SECTOR", true},
    {"GET_SMART_STATUS", false},
    {"GET_IDENTIFICATION_SECTOR", true},
    {"START_DRIVE_SELFTEST", false},
    {"START_SMART_SELFTEST", true},
    {"CTRL_SMART_OPERATIONS", false},
};

const SReqDescriptor& req(int kind)
{
    HM_ASSERT(kind >= 0 && kind < CEideAccess::REQ_KIND_COUNT);
    return gsReqDescriptorList[kind];
}
} // namespace

const char* CEideAccess::reqName(int kind)
{
    return req(kind).name;
}

const char* CEideAccess::extPowerModeName(int mode)
{
    static const char* const names[] = {"ACTIVE", "ACTIVE IDLE", "LOW POWER IDLE"};
    return mode >= 0 && mode <= 2 ? names[mode] : "UNKNOWN";
}

void CEideAccess::setDtcReporting(bool on)
{
    std::lock_guard<std::mutex> g(mMutex);
    mDtcReporting = on;
}

bool CEideAccess::dtcOn()
{
    return mDtc && mDtcReporting;
}

// Opens the driver into ctx (mutex held): 0 or the errno, reported.
int CEideAccess::openDriver(const char* who, int kind, SContext& ctx)
{
    int const fd = plat_open(mPath.c_str(), O_RDWR);
    int const err = fd < 0 ? errno : 0;
    ctx.fd = fd;
    if (kind < 0)
    {
        if (err)
            HM_LOG(LOG_NOTICE, "%s : <%s> EIDE driver mountpoint : open() failed with <%s>", who, mPath.c_str(),
                   strerror(err));
        else
            HM_LOG(LOG_TRACE, "%s : <%s> EIDE driver mountpoint : open() succeeded", who, mPath.c_str());
    }
    else if (err)
        HM_LOG(LOG_NOTICE, "%s [REQ=%s]: <%s> EIDE driver mountpoint : open() failed with <%s>", who, reqName(kind),
               mPath.c_str(), strerror(err));
    else
        HM_LOG(LOG_TRACE, "%s [REQ=%s]: <%s> EIDE driver mountpoint : open() succeeded", who, reqName(kind),
               mPath.c_str());
    if (dtcOn())
    {
        if (err == ENOENT)
            mDtc->reportEIDEAccessNotAvailable();
        else if (err)
            mDtc->reportEIDEccessFailed();
        else
            mDtc->reportEIDEAccessOk();
    }
    return err;
}

int CEideAccess::initConnection()
{
    std::lock_guard<std::mutex> g(mMutex);
    if (mActive && mActive->refCnt == 0)
    {
        if (mActive->fd >= 0)
            plat_close(mActive->fd);
        mActive->fd = -1;
    }
    else
        mActive = new SContext(); // one with users stays with them
    return openDriver("initConnection", -1, *mActive);
}

int CEideAccess::checkConnection()
{
    std::lock_guard<std::mutex> g(mMutex);
    if (mPath.empty() || !mActive || mActive->fd < 0)
        return EBADF;
    struct stat st;
    if (plat_fstat(mActive->fd, &st) != 0)
        return errno;
    // A connection whose driver withdrew its path is no longer valid, even
    // where the old descriptor still answers.
    return plat_stat(mPath.c_str(), &st) == 0 ? 0 : errno;
}

CEideAccess::SContext* CEideAccess::init(int kind, int& out)
{
    HM_LOG(LOG_TRACE, "init [REQ=%s]", reqName(kind));
    std::lock_guard<std::mutex> g(mMutex);
    if (!mActive)
        mActive = new SContext();
    if (mActive->fd < 0)
        openDriver("init", kind, *mActive);
    if (mActive->fd < 0)
        return nullptr;
    if (req(kind).driveAccess)
    {
        if (mPowerState != EIDE_PM_ACTIVE || mChangePending)
        {
            out = RES_NOT_ALLOWED;
            HM_LOG(LOG_NOTICE, "init [REQ=%s]: not allowed (due to pmode restrictions)", reqName(kind));
            return nullptr;
        }
        ++mRunning;
    }
    ++mActive->refCnt;
    HM_LOG(LOG_TRACE, "init [REQ=%s]: done, connection context provided (ctx_users=%i)", reqName(kind),
           mActive->refCnt);
    return mActive;
}

int CEideAccess::reopen(int kind, SContext*& ctx)
{
    std::lock_guard<std::mutex> g(mMutex);
    SContext* const old = mActive;
    if (ctx->refCnt == 1)
    {
        HM_LOG(LOG_TRACE, "reopen [REQ=%s]: close existing connection", reqName(kind));
        if (ctx->fd >= 0)
            plat_close(ctx->fd);
        ctx->fd = -1;
        if (ctx != mActive)
        {
            mActive = ctx;
            HM_LOG(LOG_TRACE, "reopen [REQ=%s]: update active context (ctx_users=%i)", reqName(kind), ctx->refCnt);
        }
    }
    else
    {
        --ctx->refCnt;
        ctx = new SContext();
        ctx->refCnt = 1;
        mActive = ctx;
        HM_LOG(LOG_TRACE, "reopen [REQ=%s]: allocate new context (ctx_users=%i)", reqName(kind), ctx->refCnt);
    }
    // A replaced active context nobody holds is done with.
    if (old && old != mActive && old->refCnt == 0)
    {
        if (old->fd >= 0)
            plat_close(old->fd);
        delete old;
    }
    return openDriver("reopen", kind, *ctx);
}

void CEideAccess::finishRequest()
{
    // mutex held
    if (--mRunning == 0 && mChangePending)
    {
        HM_LOG(LOG_TRACE, "Wake up pending power mode change request");
        mCond.notify_all();
    }
}

void CEideAccess::cleanup(int kind, SContext* ctx)
{
    std::lock_guard<std::mutex> g(mMutex);
    HM_CHECK(ctx->refCnt > 0);
    --ctx->refCnt;
    if (ctx == mActive)
        HM_LOG(LOG_TRACE, "cleanup [REQ=%s]: done (ctx_users=%i)", reqName(kind), ctx->refCnt);
    else if (ctx->refCnt == 0)
    {
        HM_LOG(LOG_TRACE, "cleanup [REQ=%s]: close connection", reqName(kind));
        if (ctx->fd >= 0)
            plat_close(ctx->fd);
        HM_LOG(LOG_TRACE, "cleanup [REQ=%s]: release memory", reqName(kind));
        delete ctx;
    }
    else
        HM_LOG(LOG_TRACE, "cleanup [REQ=%s]: to be done (ctx_users=%i)", reqName(kind), ctx->refCnt);
    if (req(kind).driveAccess)
        finishRequest();
}

int CEideAccess::run(int kind, const Op& op, const Op& after)
{
    // Without a connection the result is a lost connection, not whatever
    // the caller's variable held.
    int out = RES_CONNECTION_LOST;
    SContext* ctx = init(kind, out);
    if (!ctx)
        return out;
    int rc = 0;
    for (int attempt = 1; attempt <= mRetries; ++attempt)
    {
        rc = op(ctx->fd);
        if (rc == 0)
            break;
        if (attempt < mRetries && reopen(kind, ctx) != 0)
        {
            rc = RES_CONNECTION_LOST;
            break;
        }
    }
    if (rc == 0 && after)
        after(ctx->fd);
    cleanup(kind, ctx);
    return rc;
}

void CEideAccess::changeUserDriveAccessState(bool allow)
{
    std::unique_lock<std::mutex> l(mMutex);
    // A power-mode change running on another thread ends first.
    mCond.wait(l, [this] { return !mChangePending; });
    if (allow)
        mPowerState = EIDE_PM_ACTIVE;
    else if (mPowerState == EIDE_PM_ACTIVE)
        mPowerState = -1;
}

bool CEideAccess::openDriveAccessScope()
{
    std::lock_guard<std::mutex> g(mMutex);
    if (mPowerState != EIDE_PM_ACTIVE || mChangePending)
        return false;
    ++mRunning;
    return true;
}

void CEideAccess::closeDriveAccessScope()
{
    std::lock_guard<std::mutex> g(mMutex);
    finishRequest();
}

int CEideAccess::powerState()
{
    std::lock_guard<std::mutex> g(mMutex);
    return mPowerState;
}

int CEideAccess::setEidePowerMode(EEidePowerMode mode)
{
    {
        std::unique_lock<std::mutex> l(mMutex);
        if (mChangePending)
            HM_FATAL(
                "%s : ERROR: Invalid implementation : simultaneous HDD power mode change requests are not allowed!",
                "setEidePowerMode");
        mChangePending = true;
        if (mRunning > 0)
            HM_LOG(LOG_TRACE, "setEidePowerMode : wait for %i existing HDD requests to complete", mRunning);
        mCond.wait(l, [this] { return mRunning == 0; });
    }
    int const rc = run(SET_POWER_MODE, [mode](int fd) { return ::NHddMgrGeneral::setEidePowerMode(fd, mode); });
    {
        std::lock_guard<std::mutex> g(mMutex);
        mChangePending = false;
        if (rc == 0)
            mPowerState = mode;
        mCond.notify_all();
    }
    return rc;
}

int CEideAccess::setEideAPMLevel(int level)
{
    return run(SET_APM_LEVEL, [level](int fd) { return HddCommonIO::setEideAPMLevel(fd, level); });
}

int CEideAccess::getEideAPMLevel(int& level)
{
    uint8_t sector[HddCommonIO::kSectorSize];
    int const rc = getEideIdentificationSector(sector, sizeof sector);
    if (rc == 0)
        level = HddCommonIO::getCurrentAPMLevel(sector, sizeof sector);
    return rc;
}

int CEideAccess::getEidePowerMode(int& mode, int& extMode)
{
    return run(GET_POWER_MODE_EXT, [&](int fd) { return HddCommonIO::getEidePowerMode(fd, &mode, &extMode); });
}

int CEideAccess::getEideTemperature(int32_t& temperature)
{
    if (CHMTempSimuControl::getSimulatedTemperature(temperature))
        return 0;
    return run(GET_TEMP, [&](int fd) { return HddCommonIO::readtemp_direct(fd, &temperature); });
}

int CEideAccess::getEideSmartAttributesSector(uint8_t* sector, size_t length)
{
    int const rc = run(GET_SMART_ATTRIBUTES_SECTOR,
                       [&](int fd) { return HddCommonIO::getEideSmartAttributesSector(fd, sector, length); });
    if (rc == 0)
    {
        if (mSmart)
            mSmart->modifyAttributeSector(sector, length);
        if (dtcOn())
            mDtc->reportSMARTAttributesSector(sector, length);
    }
    return rc;
}

int CEideAccess::getEideSmartThresholdsSector(uint8_t* sector, size_t length)
{
    int const rc = run(GET_SMART_THRESHOLDS_SECTOR,
                       [&](int fd) { return HddCommonIO::getEideSmartAttributesThresholdsSector(fd, sector, length); });
    if (rc == 0 && dtcOn())
        mDtc->reportSMARTThresholdsSector(sector, length);
    return rc;
}

int CEideAccess::getEideSmartLogSector(uint8_t index, uint8_t* sector, size_t length)
{
    return run(GET_SMART_LOG_SECTOR,
               [&](int fd) { return HddCommonIO::getEideSmartLogSector(fd, index, sector, length); });
}

int CEideAccess::getEideSmartStatus(int& state)
{
    return run(
        GET_SMART_STATUS, [&](int fd) { return HddCommonIO::getEideSmartStatus(fd, &state); },
        [&](int fd)
        {
            if (state != HddCommonIO::SMART_GOOD && state != HddCommonIO::SMART_BAD)
                return 0;
            int last;
            {
                std::lock_guard<std::mutex> g(mMutex);
                last = mLastSmartStatus;
                mLastSmartStatus = state;
            }
            if (state == HddCommonIO::SMART_GOOD)
            {
                if (dtcOn())
                    mDtc->reportNonCriticalSMART();
                return 0;
            }
            if (last == HddCommonIO::SMART_BAD)
                return 0;
            HM_LOG(LOG_NOTICE, "Smart status changed to BAD, get SMART thresholds/attributes sectors...");
            if (dtcOn() && mDtc->isSmartSectorsReportRequired())
            {
                uint8_t sector[HddCommonIO::kSectorSize];
                if (HddCommonIO::getEideSmartAttributesThresholdsSector(fd, sector, sizeof sector) == 0)
                    mDtc->reportSMARTThresholdsSector(sector, sizeof sector);
                if (HddCommonIO::getEideSmartAttributesSector(fd, sector, sizeof sector) == 0)
                {
                    if (mSmart)
                        mSmart->modifyAttributeSector(sector, sizeof sector);
                    mDtc->reportSMARTAttributesSector(sector, sizeof sector);
                }
            }
            if (dtcOn())
                mDtc->reportCriticalSMART();
            return 0;
        });
}

int CEideAccess::getEideIdentificationSector(uint8_t* sector, size_t length)
{
    return run(GET_IDENTIFICATION_SECTOR,
               [&](int fd) { return HddCommonIO::getEideIdentificationSector(fd, sector, length); });
}

int CEideAccess::startDriveSelfTest(uint8_t& code)
{
    int const rc =
        run(START_DRIVE_SELFTEST, [&](int fd) { return HddCommonIO::getEideExecuteDriveSelfTest(fd, &code); });
    if (rc == 0 && dtcOn())
        mDtc->reportSMARTDiagnosticStatus(code);
    return rc;
}

int CEideAccess::startSmartSelfTest(uint8_t test)
{
    return run(START_SMART_SELFTEST, [test](int fd) { return HddCommonIO::getEideExecuteSmartSelfTest(fd, test); });
}

int CEideAccess::ctrlSmartOperations(bool enable)
{
    return run(CTRL_SMART_OPERATIONS, [enable](int fd) { return HddCommonIO::ctrlEideSmartOperations(fd, enable); });
}

int CEideAccess::driveCapacity(const uint8_t* sector, size_t length, uint64_t& bytes)
{
    if (!sector || length < HddCommonIO::kSectorSize)
        return EINVAL;
    uint32_t const sectors =
        uint32_t(sector[120]) | uint32_t(sector[121]) << 8 | uint32_t(sector[122]) << 16 | uint32_t(sector[123]) << 24;
    bytes = uint64_t(sectors) * 512u;
    return 0;
}

int CEideAccess::smartEnabled(const uint8_t* sector, size_t length, bool& enabled)
{
    if (!sector || length < HddCommonIO::kSectorSize)
        return EINVAL;
    enabled = (sector[170] & 0x01) != 0;
    return 0;
}

} // namespace NHddMgrGeneral
