// The data-object base: parameters, job count, object ids, the one result
// per object and the payload CRC switches.
#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLDataHandler.hpp>
#include <swdl_common/ZySWDLEvents.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdl_common/ZySWDLModule.hpp>

#include "SwdlTrace.hpp"

#include <cstdio>
#include <fcntl.h>

namespace
{
CZyTraceScopeDef sBaseDef(SWDL_SCOPE_PREFIX "IZySWDLBaseData", "base");
CZyTraceScopeDef sFinishDef(SWDL_SCOPE_PREFIX "IZySWDLBaseData", "finish");

// Incremented before each object takes it.
std::atomic<tZyUInt32> sObjectIdCounter(0);
std::atomic<bool> sObjectIdStartSet(false);
} // namespace

char const* const IZySWDLBaseData::sCrcSwitchFile = "/var/opt/sys/enableSWDL.crc";

IZySWDLBaseData::IZySWDLBaseData(CZySWDLDataHandler* handler)
    : mModule(nullptr), mDataHandler(handler), mObjectId(0), mJobCount(0), mParameters(), mSourceState(SOURCE_INITIAL),
      mInfo(), mFirstError(0), mReported(false)
{
    mObjectId = sObjectIdCounter.fetch_add(1) + 1;
}

IZySWDLBaseData::~IZySWDLBaseData()
{
    // Answers of the handler still under way for this object are dropped.
    if (mDataHandler != nullptr)
    {
        mDataHandler->withdraw(this);
    }
}

void IZySWDLBaseData::resetObjectIdsForTest()
{
    sObjectIdCounter.store(0);
    sObjectIdStartSet.store(false);
}

tZyUInt32 IZySWDLBaseData::getObjectIdCounter()
{
    return sObjectIdCounter.load();
}

bool IZySWDLBaseData::setObjectIdStart(tZyUInt32 start)
{
    if (sObjectIdStartSet.exchange(true))
    {
        return false;
    }
    sObjectIdCounter.store(start);
    return true;
}

CZySWDLModule* IZySWDLBaseData::getModule()
{
    return mModule;
}

void IZySWDLBaseData::setModule(CZySWDLModule* module)
{
    mModule = module;
}

tZyUInt32 IZySWDLBaseData::getIndexInModule()
{
    if (mModule == nullptr)
    {
        return 0;
    }
    for (tZyInt32 i = 0; i < mModule->getDataObjectCount(); ++i)
    {
        if (mModule->getDataObject(i) == this)
        {
            return static_cast<tZyUInt32>(i);
        }
    }
    return 0;
}

tZyUInt32 IZySWDLBaseData::getObjectID()
{
    return mObjectId;
}

char const* IZySWDLBaseData::getDataHandlerName()
{
    return "SWDLDataHandler";
}

void IZySWDLBaseData::setParameters(TZyVector<SGSwdl::KeyValue> const& list)
{
    if (&list != &mParameters)
    {
        mParameters = list;
    }
}

bool IZySWDLBaseData::hasKey(CZyString const& key) const
{
    for (SGSwdl::KeyValue const& kv : mParameters)
    {
        if (kv.key == key)
        {
            return true;
        }
    }
    return false;
}

CZyString IZySWDLBaseData::getValue(CZyString const& key) const
{
    for (SGSwdl::KeyValue const& kv : mParameters)
    {
        if (kv.key == key)
        {
            return kv.value;
        }
    }
    return CZyString();
}

tZyUInt32 IZySWDLBaseData::getValueHex(CZyString const& key) const
{
    unsigned int value = 0;
    CZyString const text = getValue(key);
    if (text.isEmpty() || std::sscanf(text.getBuffer(), "%X", &value) != 1)
    {
        return 0;
    }
    return value;
}

tZyInt32 IZySWDLBaseData::getValueDec(CZyString const& key) const
{
    int value = 0;
    CZyString const text = getValue(key);
    if (text.isEmpty() || std::sscanf(text.getBuffer(), "%d", &value) != 1)
    {
        return 0;
    }
    return value;
}

CZySWDLDataHandler* IZySWDLBaseData::getDataHandler()
{
    CZyTraceScope(sBaseDef).sendMessage("we have to return the data DataHandler");
    return mDataHandler;
}

void IZySWDLBaseData::setJobCount(tZyUInt8 count)
{
    mJobCount.store(static_cast<tZyInt8>(count));
}

tZyUInt8 IZySWDLBaseData::getJobCount() const
{
    tZyInt8 const n = mJobCount.load();
    return n > 0 ? static_cast<tZyUInt8>(n) : 0;
}

void IZySWDLBaseData::decrementJobCount()
{
    tZyInt8 n = mJobCount.load();
    while (n > 0 && !mJobCount.compare_exchange_weak(n, static_cast<tZyInt8>(n - 1)))
    {
    }
}

tZyUInt32 IZySWDLBaseData::sourceFailure(tZyUInt32 readFailure)
{
    tZyUInt32 const state = mSourceState.load();
    if (state != SOURCE_NOT_OPEN && state != SOURCE_OPEN_FAILED)
    {
        return SwdlError::NO_ERROR;
    }
    bool const opened = state == SOURCE_NOT_OPEN && sourceWasOpened();
    CZyString const source = describeSource();
    CZyTraceScope(sFinishDef)
        .sendFormattedError("[SWDL Core] the payload source %s could not be %s", source.getBuffer(),
                            opened ? "read" : "opened");
    return opened ? readFailure : SwdlError::MEDIUM_MISSING_FILE;
}

void IZySWDLBaseData::finishJob(tZyUInt16 errorCode, char const* errorText)
{
    CZyTraceScope scope(sFinishDef);
    if (errorCode != 0)
    {
        CZyString const text = CGSwdlToolbox::getErrorText(errorCode);
        CZyString const name = getName();
        scope.sendFormattedError(errorText, static_cast<unsigned>(errorCode), text.getBuffer(), name.getBuffer());
        ZySyslog::logMsg(0, ZySyslog::ERROR, "SWDL ERROR: error %Xh (%s) from %s", static_cast<unsigned>(errorCode),
                         text.getBuffer(), name.getBuffer());
        tZyUInt16 none = 0;
        mFirstError.compare_exchange_strong(none, errorCode);
    }
    // One result per object, when its last job is gone: the master deletes
    // the object on it.
    if (mJobCount.load() > 0 || mReported.exchange(true))
    {
        return;
    }
    sendProgress(mFirstError.load(), 0, true, false);
}

void IZySWDLBaseData::sendProgress(tZyUInt16 errorCode, tZyUInt8 progress, bool finished, bool progressReport)
{
    CZySWDLDataObjectProgressEventData data;
    data.errorCode = errorCode;
    data.reserved = 0;
    data.progress = progress;
    data.finished = finished ? 1 : 0;
    data.progressReport = progressReport ? 1 : 0;
    data.objectId = mObjectId;
    CZySWDLDataObjectProgressEvent::create(data)->send();
}

bool IZySWDLBaseData::decideCrcSwitch(std::atomic<tZyInt8>& state, char const* className)
{
    tZyInt8 const known = state.load();
    if (known >= 0)
    {
        return known == 1;
    }
    tZyUInt32 size = 0;
    bool const on = CZySWDLFileAccessHelper::getFileSize(sCrcSwitchFile, size) == 0;
    tZyInt8 unknown = -1;
    if (state.compare_exchange_strong(unknown, static_cast<tZyInt8>(on ? 1 : 0)))
    {
        CZyTraceScope(sBaseDef).sendFormattedWarning(on ? "[SWDL Core] %s: enabling CRC check of payload data"
                                                        : "[SWDL Core] %s: disabling CRC check of payload data",
                                                     className);
        return on;
    }
    return unknown == 1;
}

int IZySWDLBaseData::switchCrcFile(int value, char const* className)
{
    CZyTraceScope scope(sBaseDef);
    struct stat record;
    bool const present = CZySWDLFileAccessHelper::stat(sCrcSwitchFile, &record) == 0;
    if (value != 0 && !present)
    {
        int handle =
            CZySWDLFileAccessHelper::open(sCrcSwitchFile, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (handle >= 0)
        {
            CZySWDLFileAccessHelper::close(handle);
            scope.sendFormattedWarning("[SWDL Core] %s: enabling CRC check of payload data", className);
        }
        else
        {
            scope.sendFormattedWarning("[SWDL Core] %s: cannot enable CRC check of payload data", className);
        }
    }
    else if (value == 0 && present)
    {
        if (CZySWDLFileAccessHelper::unlink(sCrcSwitchFile) == 0)
        {
            scope.sendFormattedWarning("[SWDL Core] %s: disabling CRC check of payload data", className);
        }
        else
        {
            scope.sendFormattedWarning("[SWDL Core] %s: cannot disable CRC check of payload data", className);
        }
    }
    return value;
}

void IZySWDLBaseData::crcStep(tZyUInt32& crc, tZyUInt8 const* data, tZyUInt32 count)
{
    CGSwdlToolbox::crc32Update(count, crc, data, false);
}
