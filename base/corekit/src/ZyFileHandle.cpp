#include <corekit/ZyFileHandle.hpp>

#include <corekit/ZyError.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <plat/fd.h>
#include <plat/neutrino.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

// ------------------------------------------------------------ kernel timer

SZyKernelTimer::SZyKernelTimer(int timeoutMs) : expiry(ZyOperatingSystem::calculateKernelTimeout(timeoutMs)) {}

bool SZyKernelTimer::start() const
{
    return start(PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY);
}

bool SZyKernelTimer::start(unsigned int states) const
{
    if (expiry == 0)
    {
        errno = ETIMEDOUT;
        return false;
    }
    if (expiry == sNoTimeout)
    {
        return true;
    }
    return ZyOperatingSystem::setKernelTimeout(expiry, static_cast<int>(states));
}

bool SZyKernelTimer::timeoutOccurred() const
{
    if (expiry == sNoTimeout)
    {
        return false;
    }
    const int saved = errno;
    const bool reached = now() >= expiry;
    errno = saved;
    return reached;
}

tZyUInt64 SZyKernelTimer::now()
{
    return ZyOperatingSystem::getClockValue(ZyOperatingSystem::sClockMonotonic);
}

CZyFileStatus::CZyFileStatus()
{
    std::memset(static_cast<struct stat*>(this), 0, sizeof(struct stat));
}

// ------------------------------------------------------------ file handle

namespace
{
typedef ssize_t (*tTransfer)(int, void*, size_t);

ssize_t platRead(int fd, void* buffer, size_t n)
{
    return plat_read(fd, buffer, n);
}
ssize_t platWrite(int fd, void* buffer, size_t n)
{
    return plat_write(fd, buffer, n);
}

int finish(ssize_t result)
{
    if (result > 0)
    {
        return static_cast<int>(result);
    }
    if (result == 0)
    {
        errno = 0;
        return 0;
    }
    return errno == ETIMEDOUT ? 0 : -1;
}

// One read or write with the time-out rules of the file handle.
int transfer(tTransfer call, int fd, void* buffer, unsigned int n, int timeoutMs)
{
    if (n != 0 && buffer == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    if (timeoutMs < 0)
    {
        ssize_t r;
        do
        {
            r = call(fd, buffer, n);
        } while (r < 0 && errno == EINTR);
        return finish(r);
    }
    const SZyKernelTimer timer(timeoutMs);
    for (;;)
    {
        if (!timer.start())
        {
            if (errno == EINTR)
            {
                continue;
            }
            return errno == ETIMEDOUT ? 0 : -1;
        }
        const ssize_t r = call(fd, buffer, n);
        if (r >= 0)
        {
            return finish(r);
        }
        if (errno == EINTR)
        {
            if (timer.timeoutOccurred())
            {
                errno = ETIMEDOUT;
                return 0;
            }
            continue;
        }
        return errno == ETIMEDOUT ? 0 : -1;
    }
}
} // namespace

CZyFileHandle::CZyFileHandle(CZyPath const& path, unsigned int flags, unsigned int mode) : mFd(-1)
{
    open(path, flags, mode);
}

CZyFileHandle::~CZyFileHandle()
{
    if (!close())
    {
        ZyError::reportOSError(0, ZySyslog::ERROR, "closing file failed");
    }
}

bool CZyFileHandle::open(CZyPath const& path, unsigned int flags, unsigned int mode)
{
    close();
    int fd;
    do
    {
        fd = plat_open(path.c_str(), static_cast<int>(flags), static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    mFd = fd < 0 ? -1 : fd;
    return mFd != -1;
}

bool CZyFileHandle::close()
{
    if (mFd == -1)
    {
        return true;
    }
    if (zyErrnoSafe(&plat_close)(mFd) != 0)
    {
        return false;
    }
    mFd = -1;
    return true;
}

int CZyFileHandle::read(void* buffer, unsigned int n, int timeoutMs)
{
    return transfer(&platRead, mFd, buffer, n, timeoutMs);
}

int CZyFileHandle::write(void const* buffer, unsigned int n, int timeoutMs)
{
    return transfer(&platWrite, mFd, const_cast<void*>(buffer), n, timeoutMs);
}

bool CZyFileHandle::writeN(void const* buffer, unsigned int n, int timeoutMs)
{
    if (n != 0 && buffer == nullptr)
    {
        errno = EINVAL;
        return false;
    }
    if (n == 0)
    {
        errno = 0;
        return true;
    }
    const char* bytes = static_cast<const char*>(buffer);
    const SZyKernelTimer timer(timeoutMs);
    unsigned int done = 0;
    while (done < n)
    {
        if (!timer.isInfinite() && !timer.start())
        {
            break;
        }
        const ssize_t r = plat_write(mFd, bytes + done, n - done);
        if (r >= 0)
        {
            done += static_cast<unsigned int>(r);
            continue;
        }
        if (errno != EINTR)
        {
            break;
        }
        if (timer.timeoutOccurred())
        {
            errno = ETIMEDOUT;
            break;
        }
    }
    return done == n;
}

bool CZyFileHandle::seek(long long offset, SeekDirection direction)
{
    return zyErrnoSafe(&plat_lseek)(mFd, static_cast<off_t>(offset), static_cast<int>(direction)) != -1;
}

long long CZyFileHandle::tell()
{
    return zyErrnoSafe(&plat_lseek)(mFd, static_cast<off_t>(0), SEEK_CUR);
}

bool CZyFileHandle::truncate(unsigned long long size)
{
    return zyErrnoSafe(&::ftruncate)(mFd, static_cast<off_t>(size)) == 0;
}

bool CZyFileHandle::sync()
{
    return zyErrnoSafe(&::fsync)(mFd) == 0;
}

// ------------------------------------------------------------ memory-mapped file

CZyMemoryMappedFile::CZyMemoryMappedFile(CZyPath const& path) : mAddress(nullptr), mSize(0)
{
    open(path);
}

CZyMemoryMappedFile::~CZyMemoryMappedFile()
{
    if (!unmap())
    {
        ZyError::reportOSError(0, ZySyslog::ERROR, "unmapping memory mapping failed - closing anyway");
    }
}

bool CZyMemoryMappedFile::open(CZyPath const& path)
{
    return CZyFileHandle::open(path, O_RDONLY);
}

bool CZyMemoryMappedFile::map(unsigned long long offset, unsigned int size, bool lazy)
{
    if (!unmap())
    {
        ZyError::reportOSError(0, ZySyslog::ERROR, "unmapping memory mapping failed - mapping anyway");
        mAddress = nullptr;
        mSize = 0;
    }
    // Lazy allocation: reserve no swap for the anonymous form.
    const int lazyFlag = lazy ? MAP_NORESERVE : 0;
    void* address;
    do
    {
        if (mFd != -1)
        {
            address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | lazyFlag, mFd, static_cast<off_t>(offset));
        }
        else
        {
            address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | lazyFlag, -1, 0);
        }
    } while (address == MAP_FAILED && errno == EINTR);
    if (address == MAP_FAILED)
    {
        if (errno == ENOTSUP)
        {
            errno = ENOSYS;
        }
        mAddress = nullptr;
        return false;
    }
    mAddress = address;
    mSize = size;
    return true;
}

bool CZyMemoryMappedFile::unmap()
{
    if (mAddress == nullptr)
    {
        return true;
    }
    if (zyErrnoSafe(&::munmap)(mAddress, static_cast<size_t>(mSize)) != 0)
    {
        return false;
    }
    mAddress = nullptr;
    mSize = 0;
    return true;
}

bool CZyMemoryMappedFile::close()
{
    if (!unmap())
    {
        ZyError::reportOSError(0, ZySyslog::ERROR, "unmapping memory mapping failed - closing anyway");
    }
    return CZyFileHandle::close();
}
