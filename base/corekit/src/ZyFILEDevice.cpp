#include <corekit/ZyFILEDevice.hpp>

#include <corekit/ZyAssert.hpp>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace
{
const char* const kFile = "ZyFILEDevice.cpp";
}

CZyFILEDevice::~CZyFILEDevice()
{
    if (mOwnStream)
    {
        close();
    }
}

const char* CZyFILEDevice::modeFor(unsigned int flags)
{
    const unsigned int access = flags & O_ACCMODE;
    const bool writable = access == O_WRONLY || access == O_RDWR;
    if (!writable)
    {
        return (flags & (O_TRUNC | O_APPEND | O_CREAT)) != 0 ? nullptr : "rb";
    }
    // The stream's mode follows the access; creation and truncation are
    // done by the open flags themselves.
    if ((flags & O_APPEND) != 0)
    {
        return access == O_RDWR ? "a+b" : "ab";
    }
    return access == O_RDWR ? "r+b" : "wb";
}

bool CZyFILEDevice::open(CZyPath const& path, unsigned int flags)
{
    if (mOwnStream)
    {
        close();
    }
    mStream = nullptr;
    mOwnStream = true;
    const char* mode = modeFor(flags);
    if (mode == nullptr)
    {
        errno = EINVAL;
        return false;
    }
    int fd;
    do
    {
        fd = ::open(path.c_str(), static_cast<int>(flags) | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        return false;
    }
    mStream = ::fdopen(fd, mode);
    if (mStream == nullptr)
    {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    return true;
}

int CZyFILEDevice::read(void* buffer, unsigned int n, int)
{
    if (mStream == nullptr)
    {
        doAssert(__LINE__, kFile, "read on an unopened stream");
        return -1;
    }
    if (n == 0)
    {
        return buffer != nullptr ? -1 : 0;
    }
    if (buffer == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    // After an interruption the read goes on behind the bytes already read.
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    for (;;)
    {
        done += std::fread(bytes + done, 1, n - done, mStream);
        if (done == n || !std::ferror(mStream))
        {
            return static_cast<int>(done);
        }
        if (errno != EINTR)
        {
            return -1;
        }
        std::clearerr(mStream);
    }
}

int CZyFILEDevice::write(void const* buffer, unsigned int n, int)
{
    if (mStream == nullptr)
    {
        doAssert(__LINE__, kFile, "write on an unopened stream");
        return -1;
    }
    if (n == 0)
    {
        return buffer != nullptr ? -1 : 0;
    }
    if (buffer == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    for (;;)
    {
        done += std::fwrite(bytes + done, 1, n - done, mStream);
        if (done == n)
        {
            return static_cast<int>(n);
        }
        if (!std::ferror(mStream) || errno != EINTR)
        {
            return -1;
        }
        std::clearerr(mStream);
    }
}

bool CZyFILEDevice::sync()
{
    if (mStream == nullptr)
    {
        doAssert(__LINE__, kFile, "sync on an unopened stream");
        return false;
    }
    return std::fflush(mStream) == 0;
}

bool CZyFILEDevice::close()
{
    if (mStream == nullptr)
    {
        return true;
    }
    // fclose releases the stream even when it fails: never touch it again.
    const bool closed = std::fclose(mStream) == 0;
    mStream = nullptr;
    return closed;
}
