#ifndef PERSISTENCY_FILEDEVICE_HPP
#define PERSISTENCY_FILEDEVICE_HPP

// One persistency file: a handle with an open mode, a 4096-byte read buffer
// (so the stream operators, which read a few bytes at a time, cost one file
// read per block), a time-out for every operation and the file's name for the
// trace texts. Belongs to one operation on one thread.
#include <corekit/ZyFileHandle.hpp>
#include <corekit/ZyStream.hpp>
#include <corekit/ZyString.hpp>

class CFileDevice : public CZyFileHandle
{
public:
    enum Mode
    {
        MODE_READ = 1,         // read only; the first block is read ahead
        MODE_CREATE_TRUNC = 2, // read-write, create, truncated to 0 bytes
        MODE_APPEND = 4,       // read-write, offset at the end
        MODE_CREATE = 5,       // read-write, create, not truncated
        MODE_CREATE_EXCL = 6   // read-write, create exclusively
    };
    static constexpr unsigned int sBufferSize = 4096;
    // Private data of the clients.
    static constexpr unsigned int sFileMode = 0600;

    CFileDevice();
    ~CFileDevice();

    bool open(CZyPath const& path, int mode, int timeoutMs);
    // Bytes copied (-1 when no file is open); the caller's bytes beyond them are zeroed.
    int read(void* buffer, unsigned int length, int timeoutMs);
    bool write(void const* data, unsigned int length, int timeoutMs);
    bool truncate();
    bool close();
    // Repositions the file to its start and empties the read buffer.
    bool rewind();

    int mode() const { return mMode; }
    int timeout() const { return mTimeoutMs; }
    CZyString const& name() const { return mName; }
    unsigned int bufferedBytes() const { return mFill - mPosition; }

private:
    int mMode;
    tZyUInt8 mBuffer[sBufferSize];
    unsigned int mFill;
    unsigned int mPosition;
    int mTimeoutMs;
    CZyString mName;
};

// The byte-stream interface on a file device.
class CFileDeviceStream : public IZyIOStream
{
public:
    explicit CFileDeviceStream(CFileDevice& device);

    bool waitToRead(int) override { return true; }
    void ready() override {}
    unsigned int doRead(void* destination, unsigned int count) const override;
    void flush() override {}
    bool waitToWrite(int) override { return true; }
    unsigned int doWrite(void const* source, unsigned int count) override;

private:
    CFileDevice& mDevice;
    int mReadTimeoutMs;
    int mWriteTimeoutMs;
};

// Whether the path is a directory afterwards, creating it (0700) with its
// missing parents. An empty path counts as present.
bool checkAndCreateDir(CZyPath const& path);

#endif
