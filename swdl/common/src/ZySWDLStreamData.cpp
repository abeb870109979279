// Stream data objects: payload in memory, optional dump and payload CRC.
#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLDataReceiver.hpp>
#include <swdl_common/ZySWDLStreamData.hpp>

#include "SwdlTrace.hpp"

#include <tapclient/ZyTraceCallbackDef.hpp>

#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
#define SD_SCOPE SWDL_SCOPE_PREFIX "CZySWDLStreamData"
CZyTraceScopeDef sCtorDef(SD_SCOPE, "constructor");
CZyTraceScopeDef sReadDef(SD_SCOPE, "readData");
CZyTraceScopeDef sRequestDef(SD_SCOPE, "request");
CZyTraceScopeDef sGetterDef(SD_SCOPE, "geter");
CZyTraceScopeDef sFinishDef(SD_SCOPE, "finish");

char const* const sClassName = "CZySWDLStreamData";

std::atomic<tZyInt8> sCrcSwitch(-1);
std::atomic<bool> sDumpSwitch(false);

CZyTraceCallbackDef sEnableCrc(&CZySWDLStreamData::enableCrcCommand, SD_SCOPE "_enableCRC",
                               "CRC calculation of stream data, 1=enable, 0=disable (default)");
CZyTraceCallbackDef sDumpData(&CZySWDLStreamData::dumpDataCommand, SD_SCOPE "_dumpData",
                              "Save data after data object is created, 1=enable, 0=disable (default)");

// Writes the received payload to its dump file; a failed open writes
// nothing. The name comes from the master: makeDumpPath refuses a name that
// could leave "/var/", the dump file's O_NOFOLLOW a planted link.
void dump(CZyString const& name, tZyUInt8 const* data, tZyUInt32 size)
{
    CZyString path;
    if (!CGSwdlToolbox::makeDumpPath(name, "_sd.bin", path))
    {
        return;
    }
    CZyTraceScope(sCtorDef).sendFormattedMessage("[SWDL Core] CZySWDLStreamData(ctor): data obj=%s, dumping data to %s",
                                                 name.getBuffer(), path.getBuffer());
    CGSwdlToolbox::writeDumpFile(path, data, size);
}
} // namespace

CZySWDLStreamData::CZySWDLStreamData(CZySWDLDataHandler* handler, CZyBuffer const& payload, tZyUInt32 targetAddress,
                                     CZyString const& tag, CZyString const& targetPath, CZyString const& path,
                                     CZyString const& directory, CZyString const& name, tZyUInt32 announcedSize,
                                     tZyUInt8 flag)
    : IZySWDLBaseData(handler), mName(name), mTag(tag), mTargetAddress(targetAddress), mAnnouncedSize(announcedSize),
      mReadPosition(0), mPayload(payload), mPath(path), mFullPath(directory + name), mTargetPath(targetPath),
      mFlag(flag), mCrc(0xFFFFFFFFu)
{
    construct("name=%s");
}

CZySWDLStreamData::CZySWDLStreamData(CZySWDLDataHandler* handler, CZyString const& name, CZyBuffer const& payload,
                                     tZyUInt32 targetAddress, CZyString const& tag, tZyUInt32 announcedSize)
    : IZySWDLBaseData(handler), mName(name), mTag(tag), mTargetAddress(targetAddress), mAnnouncedSize(announcedSize),
      mReadPosition(0), mPayload(payload), mPath(), mFullPath(), mTargetPath(), mFlag(0), mCrc(0xFFFFFFFFu)
{
    construct("data obj=%s");
}

CZySWDLStreamData::~CZySWDLStreamData() {}

void CZySWDLStreamData::construct(char const* nameLabel)
{
    bool const crcOn = decideCrcSwitch(sCrcSwitch, sClassName);
    bool const dumpOn = sDumpSwitch.load();
    if (!crcOn && !dumpOn)
    {
        mSourceState.store(SOURCE_READY);
        return;
    }
    tZyUInt32 const size = mPayload.getSize();
    tZyUInt32 crc = 0xFFFFFFFFu;
    // A scratch copy, as the payload may be shared; without memory both
    // dump and CRC are skipped.
    tZyUInt8* copy = static_cast<tZyUInt8*>(std::malloc(size > 0 ? size : 1));
    if (copy != nullptr)
    {
        if (size > 0)
        {
            mPayload.copyFrom(copy, size, 0);
        }
        if (dumpOn)
        {
            dump(mName, copy, size);
        }
        if (crcOn)
        {
            crcStep(crc, copy, size);
        }
        std::free(copy);
        char format[160];
        std::snprintf(format, sizeof format,
                      "[SWDL Core] CZySWDLStreamData(ctor): %s, size(info data obj/stream)=%%Xh/%%Xh, CRC=%%08Xh%%s",
                      nameLabel);
        CZyTraceScope(sCtorDef).sendFormattedWarning(format, mName.getBuffer(), size, size, crc,
                                                     crcOn ? "" : " (disabled)");
    }
    mSourceState.store(SOURCE_READY);
}

tZyUInt32 CZySWDLStreamData::readData(tZyUInt8* destination, tZyUInt32 length)
{
    CZyTraceScope scope(sReadDef);
    scope.sendFormattedMessage("[SWDL Core] Reading %Xh/%Xh bytes out of %s", length, mPayload.getSize(),
                               mName.getBuffer());
    tZyUInt32 count = 0;
    if (destination == nullptr)
    {
        scope.sendError("[SWDL Core] CZySWDLStreamData(readData): NULL pointer for destination buffer!");
    }
    else
    {
        count = mPayload.copyFrom(destination, length, mReadPosition);
        if (sCrcSwitch.load() == 1)
        {
            crcStep(mCrc, destination, count);
            scope.sendFormattedWarning("[SWDL Core] CZySWDLStreamData(readData %s, %s size=%Xh, CRC=%08Xh(%s)",
                                       mName.getBuffer(), count != 0 ? "curr." : "total", mReadPosition + count, mCrc,
                                       count != 0 ? "incremental" : "final");
        }
    }
    mReadPosition += count;
    scope.sendFormattedMessage("[SWDL Core] %Xh/%Xh bytes read from source", mReadPosition, mPayload.getSize());
    return count;
}

tZyUInt32 CZySWDLStreamData::getByteSize()
{
    tZyUInt32 const size = mPayload.getSize() != 0 ? mPayload.getSize() : mAnnouncedSize;
    CZyTraceScope(sGetterDef).sendFormattedMessage("[SWDL Core] getByteSize() = %Xh", size);
    return size;
}

CZyString CZySWDLStreamData::getTargetTag()
{
    CZyTraceScope(sGetterDef).sendFormattedMessage("[SWDL Core] getTargetTag () = %s", mTag.getBuffer());
    return mTag;
}

tZyUInt32 CZySWDLStreamData::getTargetAddress()
{
    CZyTraceScope(sGetterDef).sendFormattedMessage("getTargetAddress () = %Xh", mTargetAddress);
    return mTargetAddress;
}

CZyString CZySWDLStreamData::getName()
{
    CZyTraceScope(sGetterDef).sendFormattedMessage("[SWDL Core] getName () = %s", mName.getBuffer());
    return mName;
}

tZyUInt32 CZySWDLStreamData::getIndexInModule()
{
    tZyUInt32 const index = IZySWDLBaseData::getIndexInModule();
    CZyTraceScope(sGetterDef).sendFormattedMessage("[SWDL Core] getIndexInModule() = %Xh", index);
    return index;
}

void CZySWDLStreamData::openRequest()
{
    CZyTraceScope(sRequestDef).sendMessage("[SWDL Core] openRequest()");
}

bool CZySWDLStreamData::readRequest(IZySWDLDataReceiver* receiver, tZyUInt32 length)
{
    CZyTraceScope scope(sRequestDef);
    scope.sendFormattedMessage("[SWDL Core] CZySWDLStreamData::readRequest (dataReceiver: %p, length: %Xh)",
                               static_cast<void*>(receiver), length);
    tZyUInt8* bytes = new (std::nothrow) tZyUInt8[length > 0 ? length : 1];
    if (bytes == nullptr)
    {
        return true;
    }
    tZyUInt32 const count = readData(bytes, length);
    if (receiver != nullptr)
    {
        receiver->receiveData(bytes, count);
    }
    else
    {
        scope.sendError("[SWDL Core] DataReceiver was NULL");
    }
    delete[] bytes;
    return true;
}

bool CZySWDLStreamData::writeRequest(IZySWDLDataReceiver*, tZyUInt8 const*, tZyUInt32)
{
    CZyTraceScope(sRequestDef).sendMessage("[SWDL Core] CZySWDLStreamData(writeRequest)");
    return false;
}

tZyUInt32 CZySWDLStreamData::getDataSize()
{
    CZyTraceScope(sGetterDef).sendFormattedMessage("getDataSize () = %Xh", mPayload.getSize());
    return mPayload.getSize();
}

void CZySWDLStreamData::openFinished(tZyUInt32, tZyInt32)
{
    CZyTraceScope(sRequestDef).sendMessage("[SWDL Core] openFinished(UInt32, Int32)");
}

void CZySWDLStreamData::closeFinished()
{
    CZyTraceScope(sRequestDef).sendMessage("[SWDL Core] closeFinished()");
}

void CZySWDLStreamData::readFinished(tZyUInt32, tZyUInt8*, tZyInt32)
{
    CZyTraceScope(sRequestDef).sendMessage("[SWDL Core] readFinished(UInt32, UInt8*, FILE*)");
}

void CZySWDLStreamData::writeFinished(tZyUInt32)
{
    CZyTraceScope(sRequestDef).sendMessage("[SWDL Core] writeFinished(UInt32)");
}

void CZySWDLStreamData::finish(tZyUInt16 errorCode)
{
    finishJob(errorCode, "[SWDL Core] StreamData::finish(): SWDL ERROR error %Xh (%s) from %s");
}

void CZySWDLStreamData::addDataToObject(CZyBuffer const& data)
{
    mPayload.copyTo(data.getData(), data.getSize(), mPayload.getSize());
    CZyTraceScope(sRequestDef)
        .sendFormattedMessage("[SWDL Core] add %Xh bytes to dataObject %s (%Xh) - total now %Xh bytes", data.getSize(),
                              mName.getBuffer(), mObjectId, mPayload.getSize());
}

void CZySWDLStreamData::resetSwitchesForTest()
{
    sCrcSwitch.store(-1);
    sDumpSwitch.store(false);
}

int CZySWDLStreamData::enableCrcCommand(int value)
{
    return switchCrcFile(value, sClassName);
}

int CZySWDLStreamData::dumpDataCommand(int value)
{
    sDumpSwitch.store(value != 0);
    return value;
}
