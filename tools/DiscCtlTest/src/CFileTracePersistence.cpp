#include "CFileTracePersistence.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZySyslog.hpp>

#include <plat/syspath.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

char const* const CFileTracePersistence::sRoot = "/Zypersistence/";

namespace
{
unsigned int const kChunk = 256;

// Once: on Linux the descriptor is gone even when close reports EINTR.
bool closeOnce(int fd)
{
    return ::close(fd) == 0 || errno == EINTR;
}

bool writeAll(int fd, unsigned char const* data, unsigned int length)
{
    unsigned int done = 0;
    while (done < length)
    {
        ssize_t const n = ::write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<unsigned int>(n);
    }
    return true;
}
} // namespace

std::string CFileTracePersistence::path(const char* name)
{
    char buffer[1024];
    int const n = std::snprintf(buffer, sizeof buffer, "%spersistTrace%s.bin", sRoot, name != nullptr ? name : "");
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer)
        return std::string();
    return plat_system_path(buffer);
}

bool CFileTracePersistence::load(const char* name, CZyByteStream& target)
{
    target.clear();
    std::string const file = path(name);
    int const fd = file.empty() ? -1 : ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        if (errno != ENOENT)
            ZySyslog::logMsg(0, ZySyslog::WARNING, "Error loading persistence '%s': errcode=%d", file.c_str(), errno);
        return false;
    }
    unsigned char chunk[kChunk];
    bool ok = true;
    for (;;)
    {
        ssize_t const n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            ZySyslog::logMsg(0, ZySyslog::WARNING, "Error loading persistence '%s': errcode=%d", file.c_str(), errno);
            target.clear();
            ok = false;
            break;
        }
        if (n == 0)
            break;
        target.write(chunk, static_cast<unsigned int>(n));
    }
    closeOnce(fd);
    return ok;
}

bool CFileTracePersistence::store(const char* name, CZyByteStream& data)
{
    std::string const file = path(name);
    if (file.empty())
        return false;
    // A temporary file beside the old one, renamed over it once complete, so
    // that a crash never leaves a cut file for the next start to load.
    std::vector<char> temp(file.begin(), file.end());
    for (char c : std::string(".XXXXXX"))
        temp.push_back(c);
    temp.push_back('\0');
    int const fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
    {
        ZySyslog::logMsg(0, ZySyslog::WARNING, "Persistence '%s' cannot be written: errcode=%d", file.c_str(), errno);
        return false;
    }
    int error = 0;
    errno = 0;
    bool const written = writeAll(fd, data.getData(), data.getLength());
    if (!written)
        error = errno != 0 ? errno : EIO;
    ZY_ASSERT_MSG(written, "trace settings written short");
    if (written && (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0))
        error = errno;
    if (!closeOnce(fd) && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.data(), file.c_str()) != 0)
        error = errno;
    if (error == 0)
        return true;
    ::unlink(temp.data());
    ZySyslog::logMsg(0, ZySyslog::WARNING, "Persistence '%s' cannot be written: errcode=%d", file.c_str(), error);
    return false;
}

bool CFileTracePersistence::kill(const char* name)
{
    std::string const file = path(name);
    int const fd =
        file.empty() ? -1 : ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        ZySyslog::logMsg(0, ZySyslog::WARNING, "Persistence '%s' cannot be emptied: errcode=%d", file.c_str(), errno);
        return false;
    }
    return closeOnce(fd);
}

namespace discctltest
{
IZyTracePersistence* createTracePersistence()
{
    return new CFileTracePersistence();
}
} // namespace discctltest
