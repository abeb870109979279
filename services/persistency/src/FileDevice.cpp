#include <persistency/FileDevice.hpp>
#include <persistency/PersTrace.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyFileOperations.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace
{
int flagsOf(int mode)
{
    switch (mode)
    {
    case CFileDevice::MODE_READ:
        return O_RDONLY;
    case CFileDevice::MODE_CREATE_TRUNC:
    case CFileDevice::MODE_CREATE:
        return O_RDWR | O_CREAT;
    case CFileDevice::MODE_APPEND:
        return O_RDWR | O_APPEND;
    case CFileDevice::MODE_CREATE_EXCL:
        return O_RDWR | O_CREAT | O_EXCL;
    default:
        return -1;
    }
}

const unsigned int sDirMode = 0700;
} // namespace

CFileDevice::CFileDevice() : mMode(0), mFill(0), mPosition(0), mTimeoutMs(-1)
{
    std::memset(mBuffer, 0, sizeof(mBuffer));
}

CFileDevice::~CFileDevice()
{
    CZyFileHandle::close();
}

bool CFileDevice::open(CZyPath const& path, int mode, int timeoutMs)
{
    mTimeoutMs = timeoutMs;
    mName = path.getString();
    mMode = mode;
    mFill = 0;
    mPosition = 0;
    int const flags = flagsOf(mode);
    bool ok = false;
    if (flags >= 0)
    {
        ok = CZyFileHandle::open(path, static_cast<unsigned int>(flags | O_CLOEXEC), sFileMode);
        if (ok && mode == MODE_READ)
        {
            read(mBuffer, 0, timeoutMs);
        }
        else if (ok && mode == MODE_CREATE_TRUNC)
        {
            ok = truncate();
        }
        else if (ok && mode == MODE_APPEND)
        {
            ok = seek(0, SEEK_FROM_END);
        }
    }
    else
    {
        errno = EINVAL;
    }
    if (!ok)
    {
        int const error = errno;
        PersTrace::errorLog("PersSrvDBG: CFileDevice::open (%s) (%d) failed (%d) (%d - %s)!!! ", mName.getBuffer(),
                            mode, 0, error, std::strerror(error));
        CZyFileHandle::close();
    }
    return isOpen();
}

int CFileDevice::read(void* buffer, unsigned int length, int timeoutMs)
{
    if (!isOpen())
    {
        PersTrace::errorLog("PersSrvDBG: CFileDevice::read %s failed! file is not open (%d)", mName.getBuffer(), errno);
        return -1;
    }
    tZyUInt8* const out = static_cast<tZyUInt8*>(buffer);
    if (out == nullptr && length > 0)
    {
        return 0;
    }
    unsigned int done = 0;
    for (;;)
    {
        if (length - done >= mFill - mPosition)
        {
            unsigned int const left = mFill - mPosition;
            if (left > 0)
            {
                std::memcpy(out + done, mBuffer + mPosition, left);
                done += left;
            }
            mFill = 0;
            mPosition = 0;
            int const got = CZyFileHandle::read(mBuffer, sBufferSize, timeoutMs);
            mFill = got > 0 ? static_cast<unsigned int>(got) : 0u;
            unsigned int const take = std::min(length - done, mFill);
            if (take > 0)
            {
                std::memcpy(out + done, mBuffer, take);
                done += take;
                mPosition = take;
            }
            if (mFill < sBufferSize || (done == length && mPosition < mFill))
            {
                break;
            }
        }
        else
        {
            unsigned int const take = length - done;
            std::memcpy(out + done, mBuffer + mPosition, take);
            mPosition += take;
            done = length;
            break;
        }
    }
    if (done < length)
    {
        std::memset(out + done, 0, length - done);
    }
    return static_cast<int>(done);
}

bool CFileDevice::write(void const* data, unsigned int length, int timeoutMs)
{
    if (!isOpen())
    {
        PersTrace::errorLog("PersSrvDBG: CFileDevice::write failed! file is not open (%d)", errno);
        return false;
    }
    if (!writeN(data, length, timeoutMs))
    {
        PersTrace::errorLog("PersSrvDBG: CFileDevice::write %s failed (%d) !", mName.getBuffer(), errno);
        return false;
    }
    return true;
}

bool CFileDevice::truncate()
{
    bool ok;
    if (mTimeoutMs < 0)
    {
        ok = CZyFileHandle::truncate(0);
    }
    else
    {
        // One deadline for all attempts; the kernel time-out bounds a served path.
        SZyKernelTimer const timer(mTimeoutMs);
        do
        {
            timer.start();
            ok = CZyFileHandle::truncate(0);
            // A call that sends no message leaves the time-out armed, and the
            // thread's next send would fail at once with ETIMEDOUT.
            int const error = errno;
            ZyOperatingSystem::resetKernelTimeout();
            errno = error;
            if (!ok && errno == EINTR && timer.timeoutOccurred())
            {
                errno = ETIMEDOUT;
            }
        } while (!ok && errno == EINTR);
    }
    if (!ok)
    {
        int const error = errno;
        PersTrace::errorLog("PersSrvDBG: CFileDevice::truncate: error truncate file %s (%d - %s) !", mName.getBuffer(),
                            error, std::strerror(error));
    }
    return ok;
}

bool CFileDevice::close()
{
    if (!isOpen())
    {
        PersTrace::errorLog("PersSrvDBG: CFileDevice::close %s failed. File is not open", mName.getBuffer());
        PersTrace::errorLog("PersSrvDBG: CFileDevice::close %s failed! close failed (%d)", mName.getBuffer(), errno);
        return false;
    }
    if ((mMode == MODE_CREATE_TRUNC || mMode == MODE_APPEND) && mPosition > 0)
    {
        unsigned int const waiting = mPosition;
        mPosition = 0;
        if (!writeN(mBuffer, waiting, mTimeoutMs))
        {
            PersTrace::errorLog("PersSrvDBG: CFileDevice::close %s failed! write failed (%d)(%d)", mName.getBuffer(),
                                static_cast<int>(waiting), errno);
            PersTrace::errorLog("PersSrvDBG: CFileDevice::close %s failed! close failed (%d)", mName.getBuffer(),
                                errno);
            return false;
        }
    }
    mName.clear();
    mFill = 0;
    mPosition = 0;
    return CZyFileHandle::close();
}

bool CFileDevice::rewind()
{
    mFill = 0;
    mPosition = 0;
    return seek(0, SEEK_FROM_START);
}

CFileDeviceStream::CFileDeviceStream(CFileDevice& device)
    : mDevice(device), mReadTimeoutMs(device.timeout()), mWriteTimeoutMs(device.timeout())
{
}

unsigned int CFileDeviceStream::doRead(void* destination, unsigned int count) const
{
    if (destination == nullptr && count > 0)
    {
        doAssert(45, "CFileDeviceStream", "destination != nullptr");
        return 0;
    }
    int const got = mDevice.read(destination, count, mReadTimeoutMs);
    return got > 0 ? static_cast<unsigned int>(got) : 0u;
}

unsigned int CFileDeviceStream::doWrite(void const* source, unsigned int count)
{
    if (source == nullptr && count > 0)
    {
        doAssert(61, "CFileDeviceStream", "source != nullptr");
        return 0;
    }
    if (!mDevice.isOpen() || count == 0)
    {
        return 0;
    }
    return mDevice.write(source, count, mWriteTimeoutMs) ? count : 0u;
}

bool checkAndCreateDir(CZyPath const& path)
{
    CZyPath canonical(CZyPath::canonify(path.getString()));
    if (!canonical.isValid())
    {
        PersTrace::error("PersSrvDBG: CFileDevice::%s directory path is empty", "checkAndCreateDir");
        return true;
    }
    CZyFileStatus status;
    if (ZyFileOperations::getFileStatus(canonical, status) && status.isDirectory())
    {
        return true;
    }
    bool const made = ZyFileOperations::makeDirRecursive(canonical, sDirMode);
    int const error = errno;
    // A directory made meanwhile by someone else counts as present.
    CZyFileStatus after;
    if (made || (ZyFileOperations::getFileStatus(canonical, after) && after.isDirectory()))
    {
        PersTrace::messageLog("PersSrvDBG: CFileDevice::%s path '%s', (direcrory created) result=Success",
                              "checkAndCreateDir", canonical.c_str());
        return true;
    }
    PersTrace::errorLog("PersSrvDBG: CFileDevice::%s path '%s', result=Failed, errno=%d", "checkAndCreateDir",
                        canonical.c_str(), error);
    return false;
}
