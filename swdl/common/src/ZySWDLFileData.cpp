// File data objects: the payload in a file, read at once or through the
// data handler.
#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLDataHandler.hpp>
#include <swdl_common/ZySWDLDataReceiver.hpp>
#include <swdl_common/ZySWDLEvents.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdl_common/ZySWDLFileData.hpp>
#include <swdl_common/ZySWDLKeys.hpp>
#include <swdl_common/ZySWDLModule.hpp>

#include "SwdlTrace.hpp"

#include <corekit/ZyAssert.hpp>
#include <tapclient/ZyTraceCallbackDef.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace
{
#define FD_SCOPE SWDL_SCOPE_PREFIX "CZySWDLFileData"
CZyTraceScopeDef sSourceDef(FD_SCOPE, "source");
CZyTraceScopeDef sReadDef(FD_SCOPE, "readData");
CZyTraceScopeDef sRequestDef(FD_SCOPE, "request");
CZyTraceScopeDef sGetterDef(FD_SCOPE, "geter");

char const* const sClassName = "CZySWDLFileData";

std::atomic<tZyInt8> sCrcSwitch(-1);

CZyTraceCallbackDef sEnableCrc(&CZySWDLFileData::enableCrcCommand, FD_SCOPE "_enableCRC",
                               "CRC calculation of file data, 1=enable, 0=disable (default)");
} // namespace

CZySWDLFileData::CZySWDLFileData(CZySWDLDataHandler* handler, CZyString const& tag, CZyString const& targetPath,
                                 CZyString const& path, CZyString const& directory, CZyString const& name,
                                 tZyUInt8 writable)
    : IZySWDLBaseData(handler), mName(name), mPath(path), mFullPath(directory + name), mTag(tag),
      mTargetPath(targetPath), mBytesRead(0), mFileSize(0), mHandle(-1), mWritable(writable), mRequestPending(0),
      mReceiver(nullptr), mCrc(0xFFFFFFFFu), mReadFailed(false)
{
    decideCrcSwitch(sCrcSwitch, sClassName);
}

CZySWDLFileData::~CZySWDLFileData()
{
    if (mHandle >= 0)
    {
        int handle = mHandle;
        CZySWDLFileAccessHelper::close(handle);
    }
}

CZyString CZySWDLFileData::getSourcePath() const
{
    CZyString const source = getValue(ZySWDLKeys::KEY_SourcePath);
    if (source.isEmpty())
    {
        return mFullPath;
    }
    return getValue(ZySWDLKeys::KEY_MountPoint) + source;
}

bool CZySWDLFileData::openSource()
{
    CZyTraceScope scope(sSourceDef);
    mBytesRead = 0;
    mFileSize = 0;
    mReadFailed = false;
    CZyString const source = getSourcePath();
    int handle = CZySWDLFileAccessHelper::open(source.getBuffer(), O_RDONLY | O_CLOEXEC, 0);
    mHandle = handle;
    if (handle < 0)
    {
        mSourceState.store(SOURCE_NOT_OPEN);
        return false;
    }
    tZyUInt32 size = 0;
    if (CZySWDLFileAccessHelper::getFileSize(source.getBuffer(), size) != 0)
    {
        return false;
    }
    if (size == 0)
    {
        scope.sendFormattedWarning("[SWDL Core] The length of %s this file is ZERO!!", source.getBuffer());
        return false;
    }
    mFileSize = size;
    scope.sendFormattedMessage("[SWDL Core] The length of %s is %Xh", source.getBuffer(), size);
    mSourceState.store(SOURCE_READY);
    return true;
}

void CZySWDLFileData::closeSource()
{
    mBytesRead = 0;
    int handle = mHandle;
    CZySWDLFileAccessHelper::close(handle);
    mHandle = -1;
}

tZyUInt32 CZySWDLFileData::readData(tZyUInt8* destination, tZyUInt32 length)
{
    CZyTraceScope scope(sReadDef);
    scope.sendFormattedMessage("[SWDL Core] Read data out of ....%s", mName.getBuffer());
    if (mHandle == -1)
    {
        openSource();
    }
    if (mHandle < 0)
    {
        scope.sendError(
            "[SWDL Core] CZySWDLFileData: ERROR - FileSourcePointer is ZERO... not read something out of it.");
        mSourceState.store(SOURCE_NOT_OPEN);
        closeSource();
        return 0;
    }
    tZyInt32 got = CZySWDLFileAccessHelper::read(mHandle, destination, length);
    if (got < 0)
    {
        scope.sendFormattedError("[SWDL Core] READ ERROR!!! Error was %s", strerror(errno));
        mReadFailed = true;
        mSourceState.store(SOURCE_NOT_OPEN);
        got = 0;
    }
    tZyUInt32 const count = static_cast<tZyUInt32>(got);
    if (sCrcSwitch.load() == 1)
    {
        crcStep(mCrc, destination, count);
        scope.sendFormattedWarning("[SWDL Core] CZySWDLFileData(read data): data object=%s, %s size=%Xh, CRC=%08Xh(%s)",
                                   mName.getBuffer(), count != 0 ? "curr." : "total", mBytesRead + count, mCrc,
                                   count != 0 ? "incremental" : "final");
    }
    scope.sendFormattedMessage("Read out the data source %Xh bytes; read %Xh bytes", count, length);
    if (count == 0)
    {
        closeSource();
    }
    else
    {
        mBytesRead += count;
    }
    scope.sendFormattedMessage("[SWDL Core] Totally read bytes of source until here %Xh ", mBytesRead);
    return count;
}

tZyUInt32 CZySWDLFileData::getByteSize()
{
    if (mHandle == -1)
    {
        openSource();
    }
    CZyTraceScope(sGetterDef)
        .sendFormattedMessage("[SWDL Core] getByteSize() of %s is %Xh", mName.getBuffer(), mFileSize);
    return mFileSize;
}

tZyUInt32 CZySWDLFileData::getDataSize()
{
    if (mHandle == -1)
    {
        openSource();
    }
    CZyTraceScope(sGetterDef).sendFormattedMessage("[SWDL Core] getDataSize=%Xh", mFileSize);
    return mFileSize;
}

bool CZySWDLFileData::isDataAvailable()
{
    if (mHandle == -1)
    {
        openSource();
    }
    return mHandle >= 0;
}

tZyUInt32 CZySWDLFileData::getTargetAddress()
{
    tZyUInt32 address = 0;
    if (mTag.getLength() >= 8)
    {
        address = CGSwdlToolbox::hexStringToUInt(mTag.getRight(8));
    }
    CZyTraceScope(sGetterDef).sendFormattedMessage("[SWDL Core] getTargetAddress = 0x%x", address);
    return address;
}

CZyString CZySWDLFileData::getName()
{
    CZyTraceScope(sGetterDef).sendFormattedMessage("[SWDL Core] getName = %s", mName.getBuffer());
    return mName;
}

CZyString CZySWDLFileData::getFullPath()
{
    CZyTraceScope(sGetterDef).sendFormattedMessage("[SWDL Core] getFullPath = %s", mFullPath.getBuffer());
    return mFullPath;
}

CZySWDLModule* CZySWDLFileData::getModule()
{
    if (mModule == nullptr)
    {
        doCheapAssert(340, "CZySWDLFileData");
        return nullptr;
    }
    CZyTraceScope(sGetterDef)
        .sendFormattedMessage("[SWDL Core] getModule (Identifier)= %s", mModule->getIdentifier().getBuffer());
    return mModule;
}

bool CZySWDLFileData::isReadable()
{
    CZyTraceScope(sGetterDef).sendFormattedMessage("[SWDL Core] isReadable (%Xh != 0)", mFileSize);
    return mFileSize != 0;
}

void CZySWDLFileData::openRequest()
{
    CZyString const source = getSourcePath();
    CZyTraceScope(sRequestDef)
        .sendFormattedMessage("File: path: %s readOnly:%s", source.getBuffer(), mWritable != 0 ? "NO" : "YES");
    if (mDataHandler != nullptr)
    {
        mDataHandler->openFile(this, source, CZyString(mWritable != 0 ? "w+b" : "rb"));
    }
}

bool CZySWDLFileData::readRequest(IZySWDLDataReceiver* receiver, tZyUInt32 length)
{
    CZyString const source = getSourcePath();
    CZyTraceScope(sRequestDef)
        .sendFormattedMessage("[SWDL Core] rec. ReceiverPtr: %p File: %Xh length: %Xh path: %s",
                              static_cast<void*>(receiver), static_cast<unsigned>(mHandle), length, source.getBuffer());
    mReceiver = receiver;
    mRequestPending = 1;
    if (mDataHandler != nullptr)
    {
        mDataHandler->readFromFile(this, source, mHandle, length);
    }
    return true;
}

bool CZySWDLFileData::writeRequest(IZySWDLDataReceiver* receiver, tZyUInt8 const* data, tZyUInt32 length)
{
    CZyTraceScope scope(sRequestDef);
    CZyString const source = getSourcePath();
    scope.sendFormattedMessage("[SWDL Core] write ReceiverPtr: %p buffer: %p length: %Xh path: %s",
                               static_cast<void*>(receiver), static_cast<void const*>(data), length,
                               source.getBuffer());
    mRequestPending = 1;
    mReceiver = receiver;
    if (mDataHandler != nullptr)
    {
        mDataHandler->writeToFile(this, source, data, length);
    }
    scope.sendFormattedMessage("[SWDL Core] ReceiverPtr: %p buffer: %p lengtrh: %Xh", static_cast<void*>(receiver),
                               static_cast<void const*>(data), length);
    return true;
}

void CZySWDLFileData::openFinished(tZyUInt32 size, tZyInt32 handle)
{
    mFileSize = size;
    mHandle = handle;
    CZyTraceScope(sRequestDef)
        .sendFormattedMessage("[SWDL Core] openFinished handle: %Xh sizeOfData: %Xh", static_cast<unsigned>(handle),
                              size);
    CZySWDLDataObjectReadyEvent::create(CZySWDLDataObjectReadyEventData())->send();
}

void CZySWDLFileData::closeFinished()
{
    mHandle = -1;
}

void CZySWDLFileData::readFinished(tZyUInt32 readBytes, tZyUInt8* data, tZyInt32 handle)
{
    CZyTraceScope scope(sRequestDef);
    scope.sendFormattedMessage("[SWDL Core] CZySWDLFileData(readFinished) readByte: %d", static_cast<int>(readBytes));
    if (mReceiver != nullptr)
    {
        if (sCrcSwitch.load() == 1)
        {
            crcStep(mCrc, data, readBytes);
            scope.sendFormattedWarning("[SWDL Core] CZySWDLFileData(readFinished): data object=%s, CRC=%08Xh",
                                       mName.getBuffer(), mCrc);
        }
        mReceiver->receiveData(data, readBytes);
    }
    mHandle = handle;
    mBytesRead += readBytes;
}

void CZySWDLFileData::writeFinished(tZyUInt32 written)
{
    if (mReceiver != nullptr)
    {
        mReceiver->dataWritten(written);
    }
    CZyTraceScope(sRequestDef).sendMessage("[SWDL Core] CZySWDLFileData(writeFinished)");
}

void CZySWDLFileData::finish(tZyUInt16 errorCode)
{
    finishJob(errorCode, "[SWDL Core] CZySWDLFileData(finish): ERROR %Xh (%s) from %s");
}

void CZySWDLFileData::setProgress(tZyUInt8 percent)
{
    sendProgress(0, percent, false, true);
}

void CZySWDLFileData::addDataToObject(CZyBuffer const&)
{
    CZyTraceScope(sRequestDef)
        .sendFormattedWarning("[SWDL Core] CZySWDLFileData::addDataToObject(%s, %Xh) - Adding Data to a File data "
                              "Object is not Supported - ignore it",
                              mName.getBuffer(), mObjectId);
}

void CZySWDLFileData::resetSwitchForTest()
{
    sCrcSwitch.store(-1);
}

int CZySWDLFileData::enableCrcCommand(int value)
{
    return switchCrcFile(value, sClassName);
}
