#include <corekit/ZyIODevice.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyIODeviceServer.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <plat/fd.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace
{
const int kSendReply = ZyOperatingSystem::sTimeoutSend | ZyOperatingSystem::sTimeoutReply;

bool deadlineReached(std::uint64_t deadline)
{
    return ZyOperatingSystem::getClockValue(ZyOperatingSystem::sClockMonotonic) >= deadline;
}

// Runs call (returning >= 0 on success, -1 with errno) with the device
// time-out rules; returns the result with errno set on failure.
template <class Call> long timedCall(int timeoutMs, Call call)
{
    if (timeoutMs == -1)
    {
        long r;
        do
        {
            r = call();
        } while (r < 0 && errno == EINTR);
        return r;
    }
    const std::uint64_t deadline = ZyOperatingSystem::calculateKernelTimeout(timeoutMs);
    if (deadline == 0)
    {
        errno = ETIMEDOUT;
        return -1;
    }
    for (;;)
    {
        long r = -1;
        if (ZyOperatingSystem::setKernelTimeout(deadline, kSendReply))
        {
            r = call();
            if (r >= 0)
            {
                return r;
            }
        }
        if (errno != EINTR)
        {
            return -1;
        }
        if (deadlineReached(deadline))
        {
            errno = ETIMEDOUT;
            return -1;
        }
    }
}

// A read's or write's result as the device reports it: the bytes moved,
// 0 on time-out, -1 on failure; errorState tells which.
int transferred(long r, std::atomic<tZyUInt32>& errorState)
{
    if (r >= 0)
    {
        errorState = CZyIODevice::ERROR_NONE;
        return static_cast<int>(r);
    }
    if (errno == ETIMEDOUT)
    {
        errorState = CZyIODevice::ERROR_TIMEOUT;
        return 0;
    }
    errorState = CZyIODevice::ERROR_FAILURE;
    return -1;
}
} // namespace

CZyIODevice::tMountPointFunc CZyIODevice::spDeviceIO2MountPointFunc = &CZyIODevice::getMountPointNullImpl;

const char* CZyIODevice::getMountPointNullImpl(const char* name)
{
    return name;
}

const char* CZyIODevice::getMountPoint(const char* name)
{
    return spDeviceIO2MountPointFunc != nullptr ? spDeviceIO2MountPointFunc(name) : name;
}

int CZyIODevice::openFlags(AccessMode mode)
{
    switch (mode)
    {
    case ACCESS_READ:
        return O_RDONLY | O_CLOEXEC;
    case ACCESS_WRITE:
        return O_WRONLY | O_CLOEXEC;
    case ACCESS_READ_WRITE:
        return O_RDWR | O_CLOEXEC;
    case ACCESS_READ_INHERITABLE:
    default:
        return O_RDONLY;
    }
}

CZyIODevice::CZyIODevice() : mErrorState(ERROR_NONE), mFd(-1), mServerHandle(-1) {}

CZyIODevice::CZyIODevice(const CZyIODevice& other)
    : mErrorState(ERROR_NONE), mFd(-1), mServerHandle(other.mServerHandle)
{
    if (mServerHandle != -1)
    {
        mErrorState = ZyIODeviceServerRegistry::onDup(mServerHandle) ? ERROR_NONE : ERROR_FAILURE;
        return;
    }
    if (other.mFd == -1)
    {
        mErrorState = ERROR_FAILURE;
        return;
    }
    int fd;
    do
    {
        fd = plat_dup(other.mFd);
    } while (fd < 0 && errno == EINTR);
    mFd = fd < 0 ? -1 : fd;
    mErrorState = mFd == -1 ? ERROR_FAILURE : ERROR_NONE;
}

CZyIODevice::~CZyIODevice()
{
    if (mFd != -1)
    {
        int r;
        do
        {
            r = plat_close(mFd);
        } while (r != 0 && errno == EINTR);
    }
}

bool CZyIODevice::open(const char* path, AccessMode mode)
{
    return doOpen(getMountPoint(path), mode);
}

bool CZyIODevice::open(const char* name, const char* path, AccessMode mode)
{
    char full[1024];
    const int n = std::snprintf(full, sizeof full, "%s/%s", getMountPoint(name), path != nullptr ? path : "");
    if (n < 0 || n >= static_cast<int>(sizeof full))
    {
        return false;
    }
    return doOpen(full, mode);
}

bool CZyIODevice::doOpen(const char* path, AccessMode mode)
{
    if (mFd != -1 || mServerHandle != -1)
    {
        mErrorState = ERROR_FAILURE;
        return false;
    }
    if (path == nullptr)
    {
        doAssert(__LINE__, __FILE__, "path");
        mErrorState = ERROR_FAILURE;
        return false;
    }
    const bool served = ZyIODeviceServerRegistry::onOpen(mServerHandle, path, mode);
    if (mServerHandle != -1)
    {
        mErrorState = served ? ERROR_NONE : ERROR_FAILURE;
        if (!served)
        {
            mServerHandle = -1; // the server refused: the device stays closed
        }
        return served;
    }
    int fd;
    do
    {
        fd = plat_open(path, openFlags(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        mErrorState = ERROR_FAILURE;
        return false;
    }
    mFd = fd;
    mErrorState = ERROR_NONE;
    return true;
}

int CZyIODevice::read(void* buffer, int length, int timeoutMs)
{
    if (mServerHandle != -1)
    {
        const int r = ZyIODeviceServerRegistry::onRead(mServerHandle, buffer, length, timeoutMs);
        if (mServerHandle != -1)
        {
            return r;
        }
        mErrorState = ERROR_FAILURE;
        return -1;
    }
    // How long a peer takes to answer is protocol time: it runs on the time scale.
    const int scaled = timeoutMs < 0 ? timeoutMs : static_cast<int>(ZyOperatingSystem::scaledMs(timeoutMs));
    const long r = timedCall(
        scaled, [&]() -> long { return plat_read(mFd, buffer, length < 0 ? 0 : static_cast<size_t>(length)); });
    return transferred(r, mErrorState);
}

int CZyIODevice::write(const void* buffer, int length, int timeoutMs)
{
    if (mServerHandle != -1)
    {
        const int r = ZyIODeviceServerRegistry::onWrite(mServerHandle, buffer, length, timeoutMs);
        if (mServerHandle != -1)
        {
            return r;
        }
        mErrorState = ERROR_FAILURE;
        return -1;
    }
    const long r = timedCall(
        timeoutMs, [&]() -> long { return plat_write(mFd, buffer, length < 0 ? 0 : static_cast<size_t>(length)); });
    return transferred(r, mErrorState);
}

bool CZyIODevice::devctl(int command, void* data, int size, int* info, int timeoutMs)
{
    if (mServerHandle != -1)
    {
        const bool r = ZyIODeviceServerRegistry::onDevctl(mServerHandle, command, data, size, info, timeoutMs);
        if (mServerHandle != -1)
        {
            errno = r ? 0 : -1;
            return r;
        }
        mErrorState = ERROR_FAILURE;
        return false;
    }
    // plat_devctl returns an error number; turn it into errno for the loop.
    const long r = timedCall(timeoutMs,
                             [&]() -> long
                             {
                                 const int err =
                                     plat_devctl(mFd, command, data, size < 0 ? 0 : static_cast<size_t>(size), info);
                                 if (err != 0)
                                 {
                                     errno = err;
                                     return -1;
                                 }
                                 return 0;
                             });
    if (r == 0)
    {
        errno = 0;
        mErrorState = ERROR_NONE;
        return true;
    }
    mErrorState = errno == ETIMEDOUT ? ERROR_TIMEOUT : ERROR_FAILURE;
    return false;
}

bool CZyIODevice::close()
{
    if (mServerHandle != -1)
    {
        const bool r = ZyIODeviceServerRegistry::onClose(mServerHandle);
        mErrorState = r ? ERROR_NONE : ERROR_FAILURE;
        mServerHandle = -1;
        return r;
    }
    if (mFd != -1)
    {
        int r;
        do
        {
            r = plat_close(mFd);
        } while (r != 0 && errno == EINTR);
        if (r != 0 && errno != ENOSYS)
        {
            mErrorState = ERROR_FAILURE;
        }
        else
        {
            mErrorState = ERROR_NONE;
        }
        mFd = -1;
    }
    return mErrorState == ERROR_NONE;
}

bool CZyIODevice::isOpened() const
{
    if (mServerHandle != -1)
    {
        return ZyIODeviceServerRegistry::onIsOpened(mServerHandle);
    }
    return mFd != -1;
}

tZyUInt32 CZyIODevice::getLastError() const
{
    if (mServerHandle != -1)
    {
        return ZyIODeviceServerRegistry::onGetLastError(mServerHandle);
    }
    return mErrorState;
}
