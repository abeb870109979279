// The growable byte buffer of a SOME/IP message and the streams on it.
// Positions and sizes are 32-bit: an end that does not fit in 32 bits, and
// growth beyond 2^31 bytes, fail like a read past the end.
#pragma once

#include <cstdint>
#include <cstring>

class CSomeIPBufferBase
{
public:
    // Allocates min(size, 0x10000000) bytes and copies that many from data.
    CSomeIPBufferBase(unsigned char* data, unsigned int size);
    ~CSomeIPBufferBase();
    CSomeIPBufferBase(const CSomeIPBufferBase&) = delete;
    CSomeIPBufferBase& operator=(const CSomeIPBufferBase&) = delete;

    // len, or 0 when [pos, pos + len) is not inside the buffer.
    unsigned int read(unsigned int pos, unsigned int len, unsigned char* dst) const;
    // len, or 0 when the buffer cannot grow to pos + len.
    unsigned int write(unsigned int pos, unsigned int len, const unsigned char* src);
    // Grows to the smallest power of two >= n; the new size, or 0.
    unsigned int expand(unsigned int n);

    unsigned int size() const { return mSize; }
    unsigned char* data() const { return mData; }

private:
    uint32_t mSize;
    unsigned char* mData;
};

class CSomeIPBuffer : public CSomeIPBufferBase
{
public:
    CSomeIPBuffer() : CSomeIPBufferBase(nullptr, 256) {}
    CSomeIPBuffer(unsigned char* data, unsigned int size) : CSomeIPBufferBase(data, size) {}
};

class CSomeIPStreamBase
{
public:
    CSomeIPStreamBase(CSomeIPBuffer& buffer, unsigned int pos) : mBuffer(buffer), mPos(pos) {}

    // Pads with 0xFE to the next multiple of n: the count written, 0 when
    // aligned or n is 1, -1 for n 0 or a failed write.
    int align(unsigned int n);

    unsigned int getPos() const { return mPos; }
    CSomeIPBuffer& getBuffer() const { return mBuffer; }

protected:
    CSomeIPBuffer& mBuffer;
    uint32_t mPos;
};

// Payload coders read and write a few bytes per call: the common case, wholly
// inside the array, is done in place; the rest goes through the buffer.
class CSomeIPIStream : public CSomeIPStreamBase
{
public:
    using CSomeIPStreamBase::CSomeIPStreamBase;
    // len, or 0 (position unchanged) past the end; a null dst skips len bytes.
    unsigned int read(unsigned char* dst, unsigned int len)
    {
        if (dst && mBuffer.data() && mPos <= mBuffer.size() && len <= mBuffer.size() - mPos)
        {
            std::memcpy(dst, mBuffer.data() + mPos, len);
            mPos += len;
            return len;
        }
        return readThrough(dst, len);
    }

private:
    unsigned int readThrough(unsigned char* dst, unsigned int len);
};

class CSomeIPOStream : public CSomeIPStreamBase
{
public:
    using CSomeIPStreamBase::CSomeIPStreamBase;
    // len, or 0 (position unchanged) when the buffer cannot grow.
    unsigned int write(const unsigned char* src, unsigned int len)
    {
        if (src && mBuffer.data() && mPos <= mBuffer.size() && len <= mBuffer.size() - mPos)
        {
            std::memcpy(mBuffer.data() + mPos, src, len);
            mPos += len;
            return len;
        }
        return writeThrough(src, len);
    }

private:
    unsigned int writeThrough(const unsigned char* src, unsigned int len);
};
