#include <tapclient/ZyTracePersistence.hpp>
#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyFileHandle.hpp>
#include <corekit/ZyFileOperations.hpp>
#include <corekit/ZyPath.hpp>
#include <corekit/ZySyslog.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

CZyNullTracePersistence CZyNullTracePersistence::sInstance;
const char* const CZyDefaultBinaryTracePersistence::sDefaultRoot = "/Zypersistence";
extern "C" const tZyUInt32 ___CZyTraceScopeManagerCompileTimeMagic = 1;

CZyDefaultBinaryTracePersistence::CZyDefaultBinaryTracePersistence() : mRoot(nullptr) {}

CZyDefaultBinaryTracePersistence::~CZyDefaultBinaryTracePersistence()
{
    delete[] mRoot;
}

CZyDefaultBinaryTracePersistence& CZyDefaultBinaryTracePersistence::getInstance()
{
    static CZyDefaultBinaryTracePersistence instance;
    return instance;
}

void CZyDefaultBinaryTracePersistence::setRoot(const char* directory)
{
    delete[] mRoot;
    mRoot = nullptr;
    if (directory != nullptr)
    {
        const std::size_t n = strlen(directory) + 1;
        mRoot = new char[n];
        memcpy(mRoot, directory, n);
    }
}

void CZyDefaultBinaryTracePersistence::getFilename(const char* name, char* buffer) const
{
    const int n = snprintf(buffer, 1024, "%s/persistTrace%s.bin", getRoot(), name != nullptr ? name : "");
    if (n < 0 || n >= 1024)
    {
        ZY_FATAL_ERROR("snprintf failed");
    }
}

bool CZyDefaultBinaryTracePersistence::load(const char* name, CZyByteStream& target)
{
    target.clear();
    char path[1024];
    getFilename(name, path);
    CZyFileStatus status;
    if (!ZyFileOperations::getFileStatus(CZyPath(path), status))
    {
        if (errno != ENOENT)
        {
            ZySyslog::logMsg(0, ZySyslog::WARNING, "Error loading persistence '%s': errcode=%d", path, errno);
        }
        return false;
    }
    CZyFileHandle file;
    if (!file.open(CZyPath(path), O_RDONLY | O_CLOEXEC))
    {
        ZySyslog::logMsg(0, ZySyslog::WARNING, "Error loading persistence '%s': errcode=%d", path, errno);
        return false;
    }
    // Read to the end rather than by the size taken before the open.
    unsigned char chunk[4096];
    for (;;)
    {
        const int n = file.read(chunk, sizeof chunk);
        if (n < 0)
        {
            ZySyslog::logMsg(0, ZySyslog::WARNING, "Error loading persistence '%s': errcode=%d", path, errno);
            return false;
        }
        if (n == 0)
        {
            return true;
        }
        target.write(chunk, static_cast<unsigned>(n));
    }
}

bool CZyDefaultBinaryTracePersistence::store(const char* name, CZyByteStream& data)
{
    char path[1024];
    getFilename(name, path);
    CZyFileHandle file;
    bool ok = file.open(CZyPath(path), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) &&
              file.writeN(data.getData(), data.getLength());
    const int savedErrno = errno;
    if (file.isOpen() && !file.close())
    {
        ok = false;
    }
    if (!ok)
    {
        ZySyslog::logMsg(0, ZySyslog::WARNING, "Persistence '%s' cannot be written: errcode=%d", path,
                         savedErrno != 0 ? savedErrno : errno);
    }
    return ok;
}

bool CZyDefaultBinaryTracePersistence::kill(const char* name)
{
    char path[1024];
    getFilename(name, path);
    if (!ZyFileOperations::remove(CZyPath(path)) && errno != ENOENT)
    {
        ZySyslog::logMsg(0, ZySyslog::WARNING, "Persistence '%s' cannot be removed: errcode=%d", path, errno);
        return false;
    }
    return true;
}

IZyIStream const& operator>>(IZyIStream const& stream, SZyScopeEntry& entry)
{
    stream >> entry.address >> entry.indirect >> entry.level >> entry.media >> entry.auxiliary;
    entry.real = 0;
    return stream;
}
