// One file access of a file data object on the data handler's executor.
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdl_common/ZySWDLFileDataOperation.hpp>

#include "SwdlTrace.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace
{
#define FDO_SCOPE SWDL_SCOPE_PREFIX "CZySWDLFileDataOperation"
CZyTraceScopeDef sCtorDef(FDO_SCOPE, "constructor");
CZyTraceScopeDef sExecuteDef(FDO_SCOPE, "execute");
CZyTraceScopeDef sSendDef(FDO_SCOPE, "sendDataHandlerEvent");

char const* const sCtorText = "[SWDL Control] FileDataOperation (ctor):\ntype       --> %d\ndataObject --> %p";
} // namespace

CZySWDLFileDataOperation::CZySWDLFileDataOperation(IZySWDLBaseData* dataObject, CZyString const& path,
                                                   tZyUInt8 const* buffer, tZyUInt32 size)
    : mKind(KIND_WRITE), mDataObject(dataObject), mPath(path), mAccessType(), mHandle(-1), mSize(size),
      mWriteBuffer(buffer), mReadBuffer(), mBytesRead(0), mBytesWritten(0),
      mSourceState(CZySWDLDataHandlerEventData::NO_SOURCE_STATE), mTicket(0)
{
    CZyTraceScope scope(sCtorDef);
    scope.sendFormattedMessage("[SWDL Control] FileDataOperation (ctor):\ntype       --> %d\ndataObject --> "
                               "%p\nmpBuffer   --> %p\nsizeOfData --> %d",
                               static_cast<int>(mKind), static_cast<void*>(dataObject),
                               static_cast<void const*>(buffer), static_cast<int>(size));
    if (buffer != nullptr)
    {
        scope.sendHexArray(buffer, size);
    }
}

CZySWDLFileDataOperation::CZySWDLFileDataOperation(IZySWDLBaseData* dataObject, CZyString const& path, tZyInt32 handle,
                                                   tZyUInt32 size)
    : mKind(KIND_READ), mDataObject(dataObject), mPath(path), mAccessType(), mHandle(handle), mSize(size),
      mWriteBuffer(nullptr), mReadBuffer(), mBytesRead(0), mBytesWritten(0),
      mSourceState(CZySWDLDataHandlerEventData::NO_SOURCE_STATE), mTicket(0)
{
    CZyTraceScope(sCtorDef).sendFormattedMessage(sCtorText, static_cast<int>(mKind), static_cast<void*>(dataObject));
}

CZySWDLFileDataOperation::CZySWDLFileDataOperation(IZySWDLBaseData* dataObject, CZyString const& path,
                                                   CZyString const& accessType)
    : mKind(KIND_OPEN), mDataObject(dataObject), mPath(path), mAccessType(accessType), mHandle(-1), mSize(0),
      mWriteBuffer(nullptr), mReadBuffer(), mBytesRead(0), mBytesWritten(0),
      mSourceState(CZySWDLDataHandlerEventData::NO_SOURCE_STATE), mTicket(0)
{
    CZyTraceScope(sCtorDef).sendFormattedMessage(
        "[SWDL Control] FileDataOperation (ctor):\ntype       --> %d\ndataObject --> %p\nfilePath   --> "
        "%s\naccessType --> %s",
        static_cast<int>(mKind), static_cast<void*>(dataObject), path.getBuffer(), accessType.getBuffer());
}

CZySWDLFileDataOperation::~CZySWDLFileDataOperation() {}

bool CZySWDLFileDataOperation::execute(int&)
{
    CZyTraceScope scope(sExecuteDef);
    void const* const shownBuffer =
        mKind == KIND_WRITE ? static_cast<void const*>(mWriteBuffer) : static_cast<void const*>(mReadBuffer.data());
    scope.sendFormattedMessage("[SWDL Control] FileDataOperation: \ntype       --> %d\ndataObject --> "
                               "%p\nfilePath   --> %s\nfileHandle --> %d\nsizeOfData --> %d\nmpBuffer   --> %p",
                               static_cast<int>(mKind), static_cast<void*>(mDataObject), mPath.getBuffer(),
                               static_cast<int>(mHandle), static_cast<int>(mSize), shownBuffer);
    if (mDataObject == nullptr)
    {
        SwdlTrace::errorLog(scope, "[SWDL Control] FileDataOperation: NULL-pointer for DataObject!");
        return false;
    }
    char const* action = nullptr;
    char const* object = "";
    int savedErrno = 0;
    switch (mKind)
    {
    case KIND_OPEN:
    {
        mHandle = -1;
        scope.sendFormattedMessage("SWDL: open(%s, %s) - just make a stat() !!!", mPath.getBuffer(),
                                   mAccessType.getBuffer());
        mSize = 0;
        struct stat record;
        if (CZySWDLFileAccessHelper::stat(mPath.getBuffer(), &record) == 0)
        {
            if (record.st_size > 0)
            {
                mSize = static_cast<tZyUInt32>(record.st_size);
            }
        }
        else
        {
            savedErrno = errno;
            action = "opening";
            mSourceState = IZySWDLBaseData::SOURCE_OPEN_FAILED;
        }
        break;
    }
    case KIND_READ:
    {
        if (!mReadBuffer.empty())
        {
            scope.sendError("[SWDL Control] FileDataOperation: Double allocation of buffer");
        }
        mReadBuffer.resize(mSize);
        if (mHandle == -1)
        {
            mHandle = CZySWDLFileAccessHelper::open(mPath.getBuffer(), O_RDONLY | O_CLOEXEC, 0);
        }
        if (mHandle < 0)
        {
            savedErrno = errno;
            mHandle = -1;
            action = "opening";
            object = "for reading";
            mSourceState = IZySWDLBaseData::SOURCE_OPEN_FAILED;
            break;
        }
        tZyInt32 const got = CZySWDLFileAccessHelper::read(mHandle, mReadBuffer.data(), mSize);
        if (got < 0)
        {
            savedErrno = errno;
            action = "reading";
            mSourceState = IZySWDLBaseData::SOURCE_NOT_OPEN;
            mBytesRead = 0;
        }
        else
        {
            mBytesRead = static_cast<tZyUInt32>(got);
        }
        // A short read ends the sequence; after a full one the next read
        // continues on the same handle.
        if (mBytesRead < mSize)
        {
            int handle = mHandle;
            CZySWDLFileAccessHelper::close(handle);
            mHandle = -1;
        }
        break;
    }
    default: // write
    {
        scope.sendFormattedMessage("[SWDL Control] FileDataOperation: open(%s, %s)", mPath.getBuffer(),
                                   "(O_RDWR | O_CREAT | O_TRUNC | O_BINARY),(S_IREAD | S_IWRITE)");
        int handle = CZySWDLFileAccessHelper::open(mPath.getBuffer(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (handle < 0)
        {
            savedErrno = errno;
            action = "opening";
            object = "for writing";
            mSourceState = IZySWDLBaseData::SOURCE_OPEN_FAILED;
            break;
        }
        scope.sendFormattedMessage("[SWDL Control] FileDataOperation: before write: size=%Xh, handle=%d", mSize,
                                   handle);
        tZyInt32 got = 0;
        if (mWriteBuffer != nullptr && mSize > 0)
        {
            scope.sendHexArray(mWriteBuffer, mSize);
            got = CZySWDLFileAccessHelper::write(handle, mWriteBuffer, mSize);
        }
        if (got < 0)
        {
            savedErrno = errno;
            action = "writing";
            mSourceState = IZySWDLBaseData::SOURCE_WRITE_FAILED;
        }
        else
        {
            mBytesWritten = static_cast<tZyUInt32>(got);
        }
        // Every write rewrites the whole file.
        CZySWDLFileAccessHelper::close(handle);
        mHandle = -1;
        break;
    }
    }
    if (action != nullptr)
    {
        SwdlTrace::errorLog(scope, "[SWDL Control] FileDataOperation: Error %s file %s %s, message: %s", action,
                            mPath.getBuffer(), object, std::strerror(savedErrno));
    }
    sendDataHandlerEvent();
    return true;
}

void CZySWDLFileDataOperation::sendDataHandlerEvent()
{
    CZyTraceScope(sSendDef).sendFormattedMessage(
        "\ntype         --> %d\ndataObject   --> %p\nreadBytes    --> %u\nwrittenBytes --> %u\nmpBuffer     --> "
        "%p\nmFileHandle  --> %d\nfilePath     --> %s",
        static_cast<int>(mKind), static_cast<void*>(mDataObject), mBytesRead, mBytesWritten,
        static_cast<void const*>(mReadBuffer.data()), static_cast<int>(mHandle), mPath.getBuffer());
    CZySWDLDataHandlerEventData record;
    record.type = mKind;
    record.dataObject = mDataObject;
    record.handle = -1;
    record.readBytes = 0;
    record.written = 0;
    record.size = 0;
    record.ticket = mTicket;
    record.sourceState = mSourceState;
    switch (mKind)
    {
    case KIND_OPEN:
        record.handle = mHandle;
        record.size = mSize;
        break;
    case KIND_READ:
        record.bytes.copyTo(mReadBuffer.data(), mBytesRead, 0);
        record.readBytes = mBytesRead;
        record.handle = mHandle;
        std::vector<tZyUInt8>().swap(mReadBuffer);
        break;
    default:
        record.written = mBytesWritten;
        break;
    }
    CZySWDLDataHandlerEvent::create(record)->send();
}
