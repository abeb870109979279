#ifndef COREKIT_ZYBYTESTREAM_HPP
#define COREKIT_ZYBYTESTREAM_HPP

// In-memory input and output stream on a shared CZyRCMemoryBuffer block that
// grows in powers of two from 32 bytes. Writing appends at the length;
// reading advances a separate read position.
#include <corekit/ZyStream.hpp>
#include <corekit/ZyRCMemoryBuffer.hpp>

class CZyBuffer;
class CZyString;

class CZyByteStream : public IZyIOStream
{
public:
    CZyByteStream();
    explicit CZyByteStream(unsigned int capacity);
    // A block of exactly length bytes holding a copy of those at data.
    CZyByteStream(void const* data, unsigned int length);
    CZyByteStream(CZyRCMemoryBuffer const& block, unsigned int length);
    explicit CZyByteStream(CZyBuffer const& buffer);
    CZyByteStream(CZyByteStream const& other);
    CZyByteStream& operator=(CZyByteStream const& other);
    CZyByteStream& operator=(CZyBuffer const& buffer);
    ~CZyByteStream() override;

    // IZyIStream
    bool waitToRead(int timeout) override;
    void ready() override;
    void readSkip(unsigned int count) const override;
    unsigned int doRead(void* destination, unsigned int count) const override;
    unsigned int getReadableBytes() const override;
    void setReadFailed() const override;
    bool isReadFailed() const override;

    // IZyOStream
    void flush() override;
    bool waitToWrite(int timeout) override;
    unsigned int doWrite(void const* source, unsigned int count) override;

    tZyUInt8 const* getData() const { return mBlock.getData(); }
    CZyRCMemoryBuffer const& getMemoryBuffer() const { return mBlock; }
    unsigned int getLength() const { return mLength; }
    unsigned int getCapacity() const { return mBlock.getSize(); }
    unsigned int getReadPosition() const { return mReadPosition; }

    // Forced: always a new block of exactly that capacity.
    void reserve(unsigned int capacity, bool force);
    void reserve(unsigned int capacity) { reserve(capacity, false); }
    // Empties the stream (length, read position and flag 0), keeping its block.
    void clear();

    // Appends up to count bytes read from another stream; returns the bytes read.
    unsigned int readFromIStream(IZyIStream const& stream, unsigned int count);
    // Next NUL-terminated text from the read position.
    CZyString toString() const;
    // Appends "%.2X " for every written byte.
    void dump(CZyString& out) const;
    // Up to count written bytes from offset into destination; returns the bytes copied.
    unsigned int copyTo(void* destination, unsigned int count, unsigned int offset) const;

    bool operator==(CZyByteStream const& other) const;
    bool operator!=(CZyByteStream const& other) const { return !(*this == other); }

    void toDSIStream(IZyOStream& stream) const;
    void fromDSIStream(IZyIStream const& stream);

private:
    tZyUInt8* writableData() const { return mBlock.rawData(); }

    CZyRCMemoryBuffer mBlock;
    tZyUInt32 mLength;
    mutable tZyUInt32 mReadPosition;
    mutable bool mReadFailed;

    friend IZyIStream const& operator>>(IZyIStream const& stream, CZyByteStream& bs);
    friend class CZyBufferedOutputStream;
};

// u32 length, then the bytes from offset 0.
IZyOStream& operator<<(IZyOStream& stream, CZyByteStream const& bs);
IZyIStream const& operator>>(IZyIStream const& stream, CZyByteStream& bs);

#endif
