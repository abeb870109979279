// Temporary-file jobs of the module handler, on its file writer.
#include <swdl_modules/FileBlockStreamer.hpp>
#include <swdl_modules/FileClosedEvent.hpp>

#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include "ModulesTrace.hpp"

#include <corekit/ZyVector.hpp>
#include <plat/fd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace
{
#define FBS_SCOPE SWDL_MODULES_SCOPE_PREFIX "CFileBlockStreamer"
CZyTraceScopeDef sExecuteDef(FBS_SCOPE, "execute");
CZyTraceScopeDef sDirectoryDef(FBS_SCOPE, "createDirectoryStructure");

char const* const sWho = "[SWDL Control] FileBlockStreamer";

// The files open between jobs; touched only on the file writer's thread.
TZyVector<SOpenFileEntry>& openFiles()
{
    static TZyVector<SOpenFileEntry>* const sTable = new TZyVector<SOpenFileEntry>();
    return *sTable;
}

int failureOf(int e)
{
    return e != 0 ? e : EIO;
}
} // namespace

CFileBlockStreamer::CFileBlockStreamer(CZyString const& path, CZyBuffer const& data)
    : mModuleId(0), mPath(path), mOpenFlag(1), mWriteOrDelete(1), mData(data)
{
}

CFileBlockStreamer::CFileBlockStreamer(CZyString const& path)
    : mModuleId(0), mPath(path), mOpenFlag(0), mWriteOrDelete(1), mData()
{
}

CFileBlockStreamer::CFileBlockStreamer(tZyUInt32 moduleId, CZyString const& path, bool open)
    : mModuleId(moduleId), mPath(path), mOpenFlag(open ? 1 : 0), mWriteOrDelete(0), mData()
{
}

CFileBlockStreamer::~CFileBlockStreamer() {}

void CFileBlockStreamer::closeOpenFilesForTest()
{
    TZyVector<SOpenFileEntry>& table = openFiles();
    for (SOpenFileEntry& entry : table)
    {
        int handle = entry.handle;
        CZySWDLFileAccessHelper::close(handle);
    }
    table.clear();
}

SOpenFileEntry* CFileBlockStreamer::getFileForName(CZyString const& path)
{
    CZyTraceScope scope(sExecuteDef);
    TZyVector<SOpenFileEntry>& table = openFiles();
    for (SOpenFileEntry& entry : table)
    {
        if (entry.name == path)
        {
            scope.sendFormattedMessage("%s: File %s is already open, handle is %d", sWho, path.getBuffer(),
                                       static_cast<int>(entry.handle));
            return &entry;
        }
    }
    scope.sendFormattedMessage("%s: File %s is not opened", sWho, path.getBuffer());
    return nullptr;
}

bool CFileBlockStreamer::createDirectoryStructure(CZyString const& path)
{
    CZyTraceScope scope(sDirectoryDef);
    std::string const full(path.getBuffer());
    std::string::size_type const last = full.rfind('/');
    std::string const directory = last == std::string::npos ? std::string() : full.substr(0, last);
    scope.sendFormattedMessage("%s: Path to tmp file is %s ", sWho, directory.c_str());
    // Each prefix by its absolute path: the working directory, which every
    // thread of the process shares, stays as it is.
    std::string::size_type end = 0;
    while (end != std::string::npos && !directory.empty())
    {
        end = directory.find('/', end + 1);
        std::string const prefix = directory.substr(0, end);
        if (prefix.empty())
        {
            continue;
        }
        CZyString const mapped = CZySWDLFileAccessHelper::mapPath(prefix.c_str());
        int e = plat_mkdir(mapped.getBuffer(), 0700) == 0 ? 0 : errno;
        if (e == 0 || e == EEXIST)
        {
            // A folder that is a link would carry the file elsewhere.
            int const folder = plat_open(mapped.getBuffer(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            e = folder < 0 ? errno : 0;
            if (folder >= 0)
            {
                plat_close(folder);
                continue;
            }
        }
        scope.sendFormattedError("%s: Unable to create directory %s, errno=%d(%s)", sWho, prefix.c_str(), e,
                                 strerror(e));
        errno = e;
        return false;
    }
    return true;
}

SOpenFileEntry* CFileBlockStreamer::openFile(bool truncate, char const* failureText)
{
    CZyTraceScope scope(sExecuteDef);
    int const flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    int handle = -1;
    int failure = 0;
    if (!createDirectoryStructure(mPath))
    {
        failure = failureOf(errno);
    }
    else
    {
        handle = CZySWDLFileAccessHelper::open(mPath.getBuffer(), flags, 0600);
        failure = handle < 0 ? failureOf(errno) : 0;
    }
    TZyVector<SOpenFileEntry>& table = openFiles();
    table.push_back(SOpenFileEntry{handle, mPath, failure});
    if (handle < 0)
    {
        scope.sendFormattedError(failureText, sWho, mPath.getBuffer());
        return nullptr;
    }
    scope.sendFormattedMessage("%s: %d=fopen(%s)", sWho, handle, mPath.getBuffer());
    return &table.back();
}

void CFileBlockStreamer::writeBlock(SOpenFileEntry& entry)
{
    CZyTraceScope scope(sExecuteDef);
    tZyUInt32 const size = mData.getSize();
    scope.sendFormattedMessage("%s: fwrite, handle=%d, buffersize=%Xh, buffer=%p", sWho, static_cast<int>(entry.handle),
                               size, static_cast<void const*>(mData.getData()));
    if (size == 0)
    {
        return;
    }
    errno = 0;
    tZyInt32 const written = CZySWDLFileAccessHelper::write(entry.handle, mData.getData(), size);
    if (written != static_cast<tZyInt32>(size))
    {
        entry.failure = failureOf(written < 0 ? errno : 0);
        scope.sendFormattedError("%s: Unable to write %Xh bytes to %s, errno=%d(%s)", sWho, size, mPath.getBuffer(),
                                 entry.failure, strerror(entry.failure));
    }
}

void CFileBlockStreamer::closeFile()
{
    CFileClosedEventData data = {static_cast<tZyUInt16>(mModuleId & 0xFFFFu), 0};
    TZyVector<SOpenFileEntry>& table = openFiles();
    if (getFileForName(mPath) != nullptr)
    {
        for (int i = 0; i < static_cast<int>(table.size()); ++i)
        {
            SOpenFileEntry& entry = table[static_cast<std::size_t>(i)];
            if (entry.name == mPath)
            {
                int handle = entry.handle;
                CZySWDLFileAccessHelper::close(handle);
                data.failure = entry.failure;
                table.erase(i);
                break;
            }
        }
    }
    CFileClosedEvent* const event = new CFileClosedEvent(data);
    event->send();
}

void CFileBlockStreamer::deleteFile()
{
    // A file still open (its module was dropped before its last block) is
    // closed first, so neither the descriptor nor the entry outlives it.
    TZyVector<SOpenFileEntry>& table = openFiles();
    for (int i = 0; i < static_cast<int>(table.size()); ++i)
    {
        SOpenFileEntry& entry = table[static_cast<std::size_t>(i)];
        if (entry.name == mPath)
        {
            int handle = entry.handle;
            CZySWDLFileAccessHelper::close(handle);
            table.erase(i);
            break;
        }
    }
    CZySWDLFileAccessHelper::unlink(mPath.getBuffer());
}

bool CFileBlockStreamer::execute(int&)
{
    CZyTraceScope scope(sExecuteDef);
    if (mWriteOrDelete != 0)
    {
        scope.sendFormattedMessage("%s: We have to write to a file or delete it", sWho);
        if (mOpenFlag == 0)
        {
            deleteFile();
            return true;
        }
        SOpenFileEntry* entry = getFileForName(mPath);
        if (entry == nullptr)
        {
            scope.sendFormattedMessage("%s: Must open file %s", sWho, mPath.getBuffer());
            entry = openFile(true, "%s: Unable to open (create) file %s for writing");
        }
        else
        {
            scope.sendFormattedMessage("%s: Write to %s, handle=%d ", sWho, mPath.getBuffer(),
                                       static_cast<int>(entry->handle));
        }
        // After a failure the file can no longer hold the whole data.
        if (entry != nullptr && entry->failure == 0)
        {
            writeBlock(*entry);
        }
        return true;
    }
    if (mOpenFlag != 0)
    {
        if (getFileForName(mPath) == nullptr)
        {
            openFile(false, "%s: Unable to open (create) file %s for reading/writing");
        }
        return true;
    }
    closeFile();
    return true;
}
