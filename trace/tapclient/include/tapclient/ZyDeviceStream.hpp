/*
 * Adapts a device to the corekit stream interface: bytes move through doRead and doWrite, while
 * the wait, ready and flush hooks answer at once without touching the device. One constructor
 * value sets both time-outs. The stream keeps a reference, so the device must outlive it.
 */
#ifndef TAPCLIENT_ZYDEVICESTREAM_HPP
#define TAPCLIENT_ZYDEVICESTREAM_HPP

// A binary stream over a device (CZyIODevice) with read and write time-outs
// and sticky error flags.
#include <corekit/ZyStream.hpp>
#include <corekit/ZyIODevice.hpp>

namespace ZyPrivate
{
// Counts a time-out down across several blocking calls.
class CZyTimeoutAdjuster
{
public:
    explicit CZyTimeoutAdjuster(int timeoutMs);
    // Not const, since time used is charged to mRemaining between calls: a budget of 2000 ms asked
    // for again after 300 ms leaves 1700 ms.
    int getCurrentTimeout();

private:
    tZyUInt64 mLastStamp;
    tZyInt64 mRemaining;
};
} // namespace ZyPrivate

class TZyDeviceStreamFlags
{
public:
    // Separate bits, so one word can hold read and write errors together: 0x10100 is a read and a
    // write time-out.
    enum
    {
        IO_ERROR = 0x01,
        WRITE_TIMEOUT = 0x100,
        DEVICE_FULL = 0x200,
        READ_TIMEOUT = 0x10000,
        READ_END = 0x20000
    };
};

template <class D> class TZyDeviceStream : public IZyIOStream
{
public:
    TZyDeviceStream(D& device, int timeoutMs)
        : mDevice(device), mReadTimeout(timeoutMs), mWriteTimeout(timeoutMs), mFlags(0)
    {
    }
    TZyDeviceStream(const TZyDeviceStream&) = delete;
    TZyDeviceStream& operator=(const TZyDeviceStream&) = delete;

    bool waitToRead(int) override { return true; }
    void ready() override {}
    void flush() override {}
    bool waitToWrite(int) override { return true; }
    unsigned int doRead(void* destination, unsigned int count) const override;
    unsigned int doWrite(const void* source, unsigned int count) override;

    unsigned getFlags() const { return mFlags; }

private:
    D& mDevice;
    int mReadTimeout;
    int mWriteTimeout;
    // Mutable because doRead is const and still has to record its errors here.
    mutable unsigned mFlags;
};

extern template class TZyDeviceStream<CZyIODevice>;

#endif
