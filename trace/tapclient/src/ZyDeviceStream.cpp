#include <tapclient/ZyDeviceStream.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <cerrno>

namespace ZyPrivate
{
CZyTimeoutAdjuster::CZyTimeoutAdjuster(int timeoutMs)
    : mLastStamp(0), mRemaining(static_cast<tZyInt64>(timeoutMs) * 1000000LL)
{
}

int CZyTimeoutAdjuster::getCurrentTimeout()
{
    if (mRemaining > 0)
    {
        const tZyUInt64 now = ZyOperatingSystem::getMonotonicTime();
        if (mLastStamp != 0)
        {
            const tZyInt64 passed = static_cast<tZyInt64>(now - mLastStamp);
            mRemaining = mRemaining > passed ? mRemaining - passed : 0;
        }
        mLastStamp = now;
    }
    return static_cast<int>(mRemaining / 1000000LL);
}
} // namespace ZyPrivate

template <class D> unsigned int TZyDeviceStream<D>::doRead(void* destination, unsigned int count) const
{
    if (destination == nullptr)
    {
        ZY_ASSERT_MSG(count == 0, "device stream read into null buffer");
        return 0;
    }
    if ((mFlags & 0xFF00FFu) != 0)
    {
        return 0;
    }
    ZyPrivate::CZyTimeoutAdjuster timeout(mReadTimeout);
    unsigned done = 0;
    while (done < count)
    {
        const int n = mDevice.read(static_cast<tZyUInt8*>(destination) + done, static_cast<int>(count - done),
                                   timeout.getCurrentTimeout());
        if (n < 0)
        {
            mFlags |= TZyDeviceStreamFlags::IO_ERROR;
            break;
        }
        if (n == 0)
        {
            mFlags |= errno == ETIMEDOUT ? TZyDeviceStreamFlags::READ_TIMEOUT : TZyDeviceStreamFlags::READ_END;
            break;
        }
        done += static_cast<unsigned>(n);
    }
    return done;
}

template <class D> unsigned int TZyDeviceStream<D>::doWrite(const void* source, unsigned int count)
{
    if (source == nullptr || (mFlags & 0xFFFFu) != 0)
    {
        return 0;
    }
    ZyPrivate::CZyTimeoutAdjuster timeout(mWriteTimeout);
    unsigned done = 0;
    while (done < count)
    {
        const int n = mDevice.write(static_cast<const tZyUInt8*>(source) + done, static_cast<int>(count - done),
                                    timeout.getCurrentTimeout());
        if (n < 0)
        {
            mFlags |= errno == ENOSPC ? TZyDeviceStreamFlags::DEVICE_FULL : TZyDeviceStreamFlags::IO_ERROR;
            break;
        }
        if (n == 0)
        {
            if (errno == ETIMEDOUT)
            {
                mFlags |= TZyDeviceStreamFlags::WRITE_TIMEOUT;
            }
            break;
        }
        done += static_cast<unsigned>(n);
    }
    return done;
}

template class TZyDeviceStream<CZyIODevice>;
