// The satellite-radio module's update through its tuner driver.
#include <swdlperiph/ZyJobSiriusUpdate.hpp>

#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdl_common/ZySWDLKeys.hpp>

#include "../common/PeriphTrace.hpp"

#include <corekit/ZySyslog.hpp>

#include <cerrno>
#include <cstring>

namespace
{
#define SIRIUS_SCOPE SWDLPERIPH_SCOPE("CZyJobSiriusUpdate")
CZyTraceScopeDef sCtorDef(SIRIUS_SCOPE, "constructor");
CZyTraceScopeDef sDtorDef(SIRIUS_SCOPE, "destructor");
CZyTraceScopeDef sExecuteDef(SIRIUS_SCOPE, "execute");
CZyTraceScopeDef sCleanUpDef(SIRIUS_SCOPE, "cleanUp");
CZyTraceScopeDef sSetErrorDef(SIRIUS_SCOPE, "setError");
CZyTraceScopeDef sStatusDef(SIRIUS_SCOPE, "getStatus");
CZyTraceScopeDef sEventDef(SIRIUS_SCOPE, "processEvent");

char const* const kDevice = "/dev/siriustuner";
char const* const kNoError = "No Error";

// Notification numbers: bit (n AND 7) of byte (n >> 3).
unsigned const kDeviceState = 0;        // SiriusAttrType_DeviceState
unsigned const kUpgradePercentage = 30; // SiriusAttrType_SiriusUpgradePercentage
unsigned const kUpgradeStatus = 62;     // SiriusRespType_SiriusUpgradeStatus

bool isSet(tZyUInt8 const* set, unsigned n)
{
    return ((set[n >> 3] >> (n & 7)) & 1) != 0;
}

struct SStatus
{
    char const* text;
    tZyUInt32 result;
};

// Status 7 means the module does not run the new version: a failure.
SStatus statusOf(tZyUInt32 status)
{
    static SStatus const kTable[] = {
        {"Upgrade finished with Success", 0},
        {"Upgrade finished with Failure (Updating)", 0x3019},
        {"Upgrade finished with Failure (Bad Path)", 0x1203},
        {"Upgrade finished with Failure (Incompatible)", 0x3017},
        {"Upgrade finished (Not Needed)", 0},
        {"Upgrade finished with Failure (Unknown)", 0x3017},
        {"Upgrade finished (same version)", 0},
        {"Upgrade finished (BrickBuster: incorrect version afer upgrade)", 0x3019},
        {"Upgrade finished (illigal downgrade)", 0},
    };
    return status < sizeof kTable / sizeof kTable[0] ? kTable[status] : kTable[5];
}

char const* reasonOf(tZyUInt32 code)
{
    switch (code)
    {
    case 0x3013:
        return "IO function (open/close/read/write/seek/devctl/...) retured error";
    case 0x1203:
        return "bad path, no upgrade file";
    case 0x3011:
        return "driver not started";
    case 0x3016:
        return "timeout during programming, no progress";
    case 0x3017:
        return "incompatible HW, unspecified failure";
    case 0x3019:
        return "error during programming detected";
    default:
        return "unknown";
    }
}
} // namespace

std::atomic<tZyUInt32> CZyJobSiriusUpdate::sUpgradeCondition(CONDITION_DEFAULT);

CZyJobSiriusUpdate::CZyJobSiriusUpdate(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle), mTuner(), mTimer(*this, ""), mBytesPerPercent(0), mLastPercent(0),
      mPollsWithoutProgress(0), mPollLimit(NO_PROGRESS_MS / POLL_INTERVAL_MS), mErrorInfo(kNoError), mResult(0),
      mErrno(0)
{
    mBytesPerPercent = getDataObject()->getDataSize() / 100;
    std::memset(mUpgradeRequest, 0, sizeof mUpgradeRequest);
    std::memset(mNotificationSet, 0, sizeof mNotificationSet);
    CZyTraceScope(sCtorDef).sendFormattedMessage("CZyJobSiriusUpdate: %u bytes per percent, poll limit %u",
                                                 mBytesPerPercent, mPollLimit);
}

CZyJobSiriusUpdate::~CZyJobSiriusUpdate()
{
    CZyTraceScope(sDtorDef).sendMessage("CZyJobSiriusUpdate deleted");
    if (mTuner.isOpened())
    {
        mTuner.close();
    }
}

bool CZyJobSiriusUpdate::command(tZyUInt32 code, void* data, int size, char const* name)
{
    CZyTraceScope(sStatusDef).sendFormattedMessage("devctl(%s)", name);
    int info = 0;
    bool const ok = mTuner.devctl(static_cast<int>(code), data, size, &info, DEVCTL_TIMEOUT_MS);
    mErrno = ok ? 0 : errno;
    return ok;
}

void CZyJobSiriusUpdate::end()
{
    if (mResult != 0)
    {
        CZyTraceScope(sEventDef).sendFormattedError("Finish Sirius update with error %Xh(%s), errno = %d(%s)", mResult,
                                                    CGSwdlToolbox::getErrorText(mResult).getBuffer(), mErrno,
                                                    std::strerror(mErrno));
    }
    cleanUp();
    finish(mResult);
}

void CZyJobSiriusUpdate::execute()
{
    CZyTraceScope scope(sExecuteDef);
    IZySWDLBaseData* const object = getDataObject();
    CZyString const source = object->getValue(ZySWDLKeys::KEY_SourcePath);
    scope.sendFormattedMessage("CZyJobSiriusUpdate::execute(): device driver=%s, upgrade binary=%s...", kDevice,
                               source.getBuffer());
    tZyUInt32 size = 0;
    if (CZySWDLFileAccessHelper::getFileSize(kDevice, size) != 0)
    {
        CZyString const description = CZyString("Cannot access ") + kDevice;
        scope.sendFormattedError("%s...", description.getBuffer());
        setError(0x3011, description, 0);
        end();
        return;
    }
    // The driver takes at most 255 characters: a longer path cut there
    // would name another file.
    CZyString const path = object->getValue(ZySWDLKeys::KEY_MountPoint) + source;
    if (path.getByteLength() >= PATH_SIZE)
    {
        CZyString description;
        description.format("Upgrade file path of %u characters longer than %u", path.getByteLength(),
                           static_cast<unsigned>(PATH_SIZE - 1));
        scope.sendFormattedError("%s", description.getBuffer());
        setError(0x1203, description, 0);
        end();
        return;
    }
    scope.sendFormattedMessage("open(%s, RW)", kDevice);
    if (!mTuner.open(kDevice, CZyIODevice::ACCESS_READ_WRITE))
    {
        int const e = errno;
        CZyString description;
        description.format("FAILED opening Sirius device driver '%s'", kDevice);
        setError(0x3013, description, e);
        end();
        return;
    }
    mNotificationSet[kDeviceState >> 3] |= static_cast<tZyUInt8>(1u << (kDeviceState & 7));
    mNotificationSet[kUpgradePercentage >> 3] |= static_cast<tZyUInt8>(1u << (kUpgradePercentage & 7));
    if (!command(DCMD_ST_ADD_NOTIFICATION, mNotificationSet, NOTIFICATION_SET_SIZE, "DCMD_ST_ADD_NOTIFICATION"))
    {
        setError(0x3013, "FAILED with devctl(DCMD_ST_ADD_NOTIFICATION)", mErrno);
        end();
        return;
    }
    setInitialProgress(object->getDataSize());
    mTimer.start(POLL_INTERVAL_MS, 1);
}

void CZyJobSiriusUpdate::processEvent(CZyTimerEvent const& event)
{
    if (event.getData().getTimer() != &mTimer || isFinished())
    {
        return;
    }
    mTimer.stop();
    tZyUInt8 percentage = mLastPercent;
    if (getStatus(&percentage) == 0)
    {
        if (percentage != mLastPercent)
        {
            // A percentage that goes back moves no progress backwards.
            if (percentage > mLastPercent)
            {
                progress(mBytesPerPercent * (percentage - mLastPercent));
            }
            mLastPercent = percentage;
            mPollsWithoutProgress = 0;
        }
        else
        {
            ++mPollsWithoutProgress;
        }
        if (mPollsWithoutProgress < mPollLimit)
        {
            mTimer.start(POLL_INTERVAL_MS, 1);
            return;
        }
        setError(0x3016, "No heartbeat/progress info from Sirius update...", mErrno);
    }
    end();
}

int CZyJobSiriusUpdate::getStatus(tZyUInt8* percentage)
{
    CZyTraceScope scope(sStatusDef);
    tZyUInt8 pending[NOTIFICATION_SET_SIZE] = {};
    if (!command(DCMD_ST_GET_STATUS, pending, sizeof pending, "DCMD_ST_GET_STATUS"))
    {
        setError(0x3013, "FAILED with devctl(DCMD_ST_GET_STATUS)", mErrno);
        return -1;
    }
    bool const percent = isSet(pending, kUpgradePercentage);
    bool const status = isSet(pending, kUpgradeStatus);
    bool const state = isSet(pending, kDeviceState);
    if (percent)
        scope.sendMessage("Notification 'SiriusAttrType_SiriusUpgradePercentage' pending...");
    if (status)
        scope.sendMessage("Notification 'SiriusRespType_SiriusUpgradeStatus' pending...");
    if (state)
        scope.sendMessage("Notification 'SiriusAttrType_DeviceState' pending...");
    if (percent)
    {
        if (!command(DCMD_ST_GET_ATTR_UPGRADE_PERCENT, percentage, 1, "DCMD_ST_GET_ATTR_UPGRADE_PERCENT"))
        {
            setError(0x3013, "FAILED with devctl(DCMD_ST_GET_ATTR_UPGRADE_PERCENT)", mErrno);
            return -1;
        }
        scope.sendFormattedMessage("Sirius upgrade approximately %d%% complete", *percentage);
    }
    if (status)
    {
        tZyUInt8 word[4] = {};
        if (!command(DCMD_ST_GET_RESP_UPGRADE, word, sizeof word, "DCMD_ST_GET_RESP_UPGRADE"))
        {
            setError(0x3013, "FAILED with devctl(DCMD_ST_GET_RESP_UPGRADE)", mErrno);
            return -1;
        }
        tZyUInt32 const value = CGSwdlToolbox::getUInt32LE(word);
        SStatus const s = statusOf(value);
        if (s.result == 0)
        {
            scope.sendFormattedWarning("Sirius status = %s", s.text);
        }
        else
        {
            CZyString description;
            description.format("FAILED - status=%d(%s)", static_cast<int>(value), s.text);
            setError(s.result, description, mErrno);
        }
        return -1;
    }
    if (state)
    {
        tZyUInt8 word[4] = {};
        if (!command(DCMD_ST_GET_ATTR_DEVICE_STATE, word, sizeof word, "DCMD_ST_GET_ATTR_DEVICE_STATE"))
        {
            setError(0x3013, "FAILED with devctl(DCMD_ST_GET_ATTR_DEVICE_STATE)", mErrno);
            return -1;
        }
        tZyUInt32 const deviceState = CGSwdlToolbox::getUInt32LE(word);
        if (deviceState == 0)
        {
            scope.sendMessage("deviceState=eSFDeviceState_Uninitialized");
            if (!command(DCMD_ST_INIT, nullptr, 0, "DCMD_ST_INIT"))
            {
                setError(0x3013, "FAILED with devctl(DCMD_ST_INIT)", mErrno);
                return -1;
            }
            return 0;
        }
        if (deviceState == 1)
        {
            scope.sendMessage("deviceState=eSFDeviceState_Initializing");
            return 0;
        }
        if (deviceState >= 3 && deviceState <= 5)
        {
            static char const* const kFailure[] = {" Sirius: initialization failure!", " Sirius: internal failure!",
                                                   " Sirius: module not present!?"};
            scope.sendError(kFailure[deviceState - 3]);
            scope.sendError(" Sirius state = Failure: change to 'eSFUpgradeCondition_Always'");
            sUpgradeCondition.store(CONDITION_ALWAYS);
        }
        CZyString const path = getDataObject()->getValue(ZySWDLKeys::KEY_MountPoint) +
                               getDataObject()->getValue(ZySWDLKeys::KEY_SourcePath);
        std::memset(mUpgradeRequest, 0, sizeof mUpgradeRequest);
        tZyUInt32 const condition = sUpgradeCondition.load();
        for (int i = 0; i < 4; ++i)
        {
            mUpgradeRequest[i] = static_cast<tZyUInt8>(condition >> (8 * i));
        }
        // execute refused a path that does not fit.
        std::memcpy(mUpgradeRequest + 4, path.getBuffer(), path.getByteLength());
        if (!command(DCMD_ST_UPGRADE_REQUEST, mUpgradeRequest, REQUEST_SIZE, "DCMD_ST_UPGRADE_REQUEST"))
        {
            setError(0x3013, "FAILED with devctl(DCMD_ST_UPGRADE_REQUEST)", mErrno);
            return -1;
        }
        return 0;
    }
    return 0;
}

void CZyJobSiriusUpdate::setError(tZyUInt32 result, CZyString const& description, int error)
{
    CZyTraceScope scope(sSetErrorDef);
    if (mResult != 0)
    {
        scope.sendFormattedError("%s: %s", "CZyJobSiriusUpdate - skip preceeding errorinfo:", mErrorInfo.getBuffer());
        ZySyslog::logMsg(0, ZySyslog::ERROR, "%s: %s",
                         "CZyJobSiriusUpdate - skip preceeding errorinfo:", mErrorInfo.getBuffer());
    }
    mResult = result;
    mErrno = error;
    mErrorInfo.format("%s, errno=%d(%s), SWDL error=%Xh(%s), possible reason=%s", description.getBuffer(), error,
                      std::strerror(error), result, CGSwdlToolbox::getErrorText(result).getBuffer(), reasonOf(result));
}

void CZyJobSiriusUpdate::cleanUp()
{
    if (mTimer.isRunning())
    {
        mTimer.stop();
    }
    if (mResult != 0 && mErrorInfo != kNoError)
    {
        CZyTraceScope(sCleanUpDef).sendFormattedError("%s: %s", "CZyJobSiriusUpdate", mErrorInfo.getBuffer());
        ZySyslog::logMsg(0, ZySyslog::ERROR, "%s: %s", "CZyJobSiriusUpdate", mErrorInfo.getBuffer());
        mErrorInfo = kNoError;
    }
    if (mTuner.isOpened())
    {
        mTuner.close();
    }
}
