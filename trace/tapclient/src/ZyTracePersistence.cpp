#include <tapclient/ZyTracePersistence.hpp>
#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZySyslog.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        if (errno != ENOENT)
        {
            ZySyslog::logMsg(0, ZySyslog::WARNING, "Error loading persistence '%s': errcode=%d", path, errno);
        }
        return false;
    }
    bool ok = true;
    unsigned char chunk[4096];
    for (;;)
    {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n < 0)
        {
            ZySyslog::logMsg(0, ZySyslog::WARNING, "Error loading persistence '%s': errcode=%d", path, errno);
            ok = false;
            break;
        }
        if (n == 0)
        {
            break;
        }
        target.write(chunk, static_cast<unsigned>(n));
    }
    ::close(fd);
    return ok;
}

bool CZyDefaultBinaryTracePersistence::store(const char* name, CZyByteStream& data)
{
    char path[1024];
    getFilename(name, path);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    const unsigned char* p = data.getData();
    unsigned left = data.getLength();
    while (ok && left > 0)
    {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<unsigned>(n);
    }
    const int savedErrno = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok)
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
    if (::unlink(path) != 0)
    {
        if (errno != ENOENT)
        {
            ZySyslog::logMsg(0, ZySyslog::WARNING, "Persistence '%s' cannot be removed: errcode=%d", path, errno);
            return false;
        }
    }
    return true;
}

IZyIStream const& operator>>(IZyIStream const& stream, SZyScopeEntry& entry)
{
    stream >> entry.address >> entry.indirect >> entry.level >> entry.media >> entry.auxiliary;
    entry.real = 0;
    return stream;
}
