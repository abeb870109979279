// The firmware receive jobs: the payload into one file in the temporary
// directory, appended to by every later job of the class in a run.
#include "RadioFileReceive.hpp"

#include <swdlperiph/SiriusXMFileReceive.hpp>
#include <swdlperiph/ZySaturnFileReceive.hpp>

#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdl_common/ZySWDLJobBase.hpp>

#include <plat/fd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>

namespace
{
constexpr tZyUInt32 kMaxReadSize = 100000;
constexpr tZyUInt32 kDeviceFileTransfer = 0x3014;

SRadioReceiveClass sSaturn(SWDLPERIPH_SCOPE("CZySaturnFileReceive"), "CZySaturnFileReceive", "Saturn_FW.bin");
SRadioReceiveClass sSirius(SWDLPERIPH_SCOPE("CSiriusXMFileReceive"), "CSiriusXMFileReceive", "Sirius_XM_FW.bin");

// All of length, continuing a write that took part; false when one fails.
bool writeAll(int fd, tZyUInt8 const* data, tZyUInt32 length)
{
    tZyUInt32 done = 0;
    while (done < length)
    {
        ssize_t const n = plat_write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false;
        }
        done += static_cast<tZyUInt32>(n);
    }
    return true;
}
} // namespace

SRadioReceiveClass::SRadioReceiveClass(char const* scope, char const* cls, char const* file)
    : className(cls), fileName(file), removed(false), ctor(scope, "constructor"), dtor(scope, "destructor"),
      execute(scope, "execute"), worker(scope, "startInWorkerThread"), adjust(scope, "AdjustTempFWFile"),
      name(scope, "GetFWFileName")
{
}

namespace RadioFileReceive
{
bool getFWFileName(SRadioReceiveClass& cls, CZyString& path)
{
    CZyTraceScope const scope(cls.name);
    scope.sendMessage("Want to getValidTempPath ");
    CZyString dir;
    if (!CGSwdlToolbox::getValidTempPath(dir))
    {
        return false;
    }
    path = dir + "/" + cls.fileName;
    scope.sendFormattedMessage("Got valid Path %s", path.getBuffer());
    return true;
}

bool adjustTempFWFile(SRadioReceiveClass& cls)
{
    CZyTraceScope const scope(cls.adjust);
    scope.sendMessage("AdjustTempFWFile called");
    if (cls.removed.load())
    {
        scope.sendMessage("AdjustTempFWFile already deleted no further action required here");
        return true;
    }
    CZyString path;
    if (!getFWFileName(cls, path))
    {
        scope.sendError("Unable to get a valid Path for temporary siriusXM FW file storage");
        return false;
    }
    if (CGSwdlToolbox::fileExists(path))
    {
        scope.sendFormattedMessage("File %s exists -> delete it", path.getBuffer());
        CGSwdlToolbox::deleteFile(path);
    }
    cls.removed.store(true);
    return true;
}

void endOfRun(SRadioReceiveClass& cls)
{
    cls.removed.store(false);
}

void execute(SRadioReceiveClass& cls, CZySWDLJobBase& job)
{
    CZyTraceScope const scope(cls.execute);
    scope.sendFormattedMessage("%s execute called, calling now AdjustTempFWFile", cls.className);
    if (!adjustTempFWFile(cls))
    {
        scope.sendError("Unable to set up preconditions for receiving xm FW File -> abort Job");
        job.finish(kDeviceFileTransfer);
        return;
    }
    scope.sendMessage("AdjustTempFWFile -> OK");
    CZyString path;
    if (!getFWFileName(cls, path))
    {
        scope.sendError("Unable to get FW Filename -> abort Job");
        job.finish(kDeviceFileTransfer);
        return;
    }
    CZyString const mapped = CZySWDLFileAccessHelper::mapPath(path.getBuffer());
    int fd = -1;
    if (CGSwdlToolbox::fileExists(path))
    {
        scope.sendFormattedMessage("file %s available so open it and append", path.getBuffer());
        fd = plat_open(mapped.getBuffer(), O_RDWR | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            scope.sendFormattedError("Unable to open file %s (O_RDWR | O_BINARY | O_APPEND ),(S_IREAD | S_IWRITE)",
                                     path.getBuffer());
            job.finish(kDeviceFileTransfer);
            return;
        }
    }
    else
    {
        scope.sendFormattedMessage("file %s isn't available so create it", path.getBuffer());
        fd = plat_open(mapped.getBuffer(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            scope.sendFormattedError(
                "Unable to open file %s O_RDWR | O_CREAT | O_TRUNC | O_BINARY),(S_IREAD | S_IWRITE)", path.getBuffer());
            job.finish(kDeviceFileTransfer);
            return;
        }
    }
    std::unique_ptr<tZyUInt8[]> buffer(new (std::nothrow) tZyUInt8[kMaxReadSize]);
    if (!buffer)
    {
        scope.sendError("*pBuffer = new UInt8[MAX_READ_SIZE]");
        plat_close(fd);
        job.finish(SwdlError::OUT_OF_MEMORY);
        return;
    }
    for (;;)
    {
        memset(buffer.get(), 0, kMaxReadSize);
        tZyUInt32 const got = job.getDataObject()->readData(buffer.get(), kMaxReadSize);
        if (got == 0)
        {
            break;
        }
        if (!writeAll(fd, buffer.get(), got))
        {
            scope.sendFormattedError("Unable to write to file %s", path.getBuffer());
            plat_close(fd);
            job.finish(kDeviceFileTransfer);
            return;
        }
    }
    // A payload whose source cannot be read ends like one that is exhausted:
    // the object's state tells them apart, and the file is not complete.
    if (tZyUInt32 const failure = job.getDataObject()->sourceFailure(kDeviceFileTransfer))
    {
        scope.sendFormattedError("Unable to read the payload for %s", path.getBuffer());
        plat_close(fd);
        job.finish(failure);
        return;
    }
    if (CGSwdlToolbox::fileExists(path))
    {
        scope.sendFormattedMessage("File %s is available as it should be size is 0x%x, closeing file now",
                                   path.getBuffer(), CGSwdlToolbox::getFileSize(path));
    }
    plat_close(fd);
    job.finish(0);
}
} // namespace RadioFileReceive

CZySaturnFileReceive::CZySaturnFileReceive(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle)
{
    CZyTraceScope(sSaturn.ctor).sendMessage("CZySaturnFileReceive ctor called");
}

CZySaturnFileReceive::~CZySaturnFileReceive()
{
    CZyTraceScope(sSaturn.dtor).sendMessage("CZySaturnFileReceive Dtor called");
}

bool CZySaturnFileReceive::startInWorkerThread()
{
    CZyTraceScope(sSaturn.worker).sendMessage("startInWorkerThread called");
    return false;
}

void CZySaturnFileReceive::execute()
{
    RadioFileReceive::execute(sSaturn, *this);
}

bool CZySaturnFileReceive::GetFWFileName(CZyString& path)
{
    return RadioFileReceive::getFWFileName(sSaturn, path);
}

bool CZySaturnFileReceive::AdjustTempFWFile()
{
    return RadioFileReceive::adjustTempFWFile(sSaturn);
}

void CZySaturnFileReceive::EndOfRun()
{
    RadioFileReceive::endOfRun(sSaturn);
}

CSiriusXMFileReceive::CSiriusXMFileReceive(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle)
{
    CZyTraceScope(sSirius.ctor).sendMessage("CSiriusXMFileReceive ctor called");
}

CSiriusXMFileReceive::~CSiriusXMFileReceive()
{
    CZyTraceScope(sSirius.dtor).sendMessage("CSiriusXMFileReceive Dtor called");
}

bool CSiriusXMFileReceive::startInWorkerThread()
{
    CZyTraceScope(sSirius.worker).sendMessage("startInWorkerThread called");
    return false;
}

void CSiriusXMFileReceive::execute()
{
    RadioFileReceive::execute(sSirius, *this);
}

bool CSiriusXMFileReceive::GetFWFileName(CZyString& path)
{
    return RadioFileReceive::getFWFileName(sSirius, path);
}

bool CSiriusXMFileReceive::AdjustTempFWFile()
{
    return RadioFileReceive::adjustTempFWFile(sSirius);
}

void CSiriusXMFileReceive::EndOfRun()
{
    RadioFileReceive::endOfRun(sSirius);
}
