#ifndef COREKIT_ZYISTREAM_HPP
#define COREKIT_ZYISTREAM_HPP

// Abstract binary input stream. Values are read by the free operator>>
// overloads (little-endian bytes as they lie in memory, no alignment).
#include <corekit/ZyTypes.hpp>

class IZyIStream
{
public:
    // Returned by getReadableBytes when the stream cannot tell.
    static constexpr unsigned int sUnknownLength = 0xFFFFFFFFu;
    // Upper bound for any length or count read from a stream whose size is
    // unknown; larger values are treated as corrupt input.
    static constexpr unsigned int sMaxReadLength = 0x10000000u;

    virtual ~IZyIStream();

    virtual bool waitToRead(int timeout) = 0;
    virtual void ready() = 0;
    virtual void align(unsigned int alignment) const;
    // Default: reads and discards count bytes in chunks of at most 512.
    virtual void readSkip(unsigned int count) const;
    // Returns the number of bytes read.
    virtual unsigned int doRead(void* destination, unsigned int count) const = 0;

    // Bytes the stream still holds, or sUnknownLength.
    virtual unsigned int getReadableBytes() const;
    // Marks the stream as failed after corrupt input (default: nothing).
    virtual void setReadFailed() const;
    virtual bool isReadFailed() const;

    unsigned int read(void* destination, unsigned int count) const { return doRead(destination, count); }

    // True when a length of n bytes (or elements of at least one byte) read
    // from this stream can be honoured; otherwise marks the stream failed.
    bool checkReadLength(unsigned int n) const;
};

inline IZyIStream const& operator>>(IZyIStream const& s, bool& v)
{
    unsigned char b = v ? 1u : 0u;
    s.read(&b, 1u);
    v = (b != 0u);
    return s;
}
inline IZyIStream const& operator>>(IZyIStream const& s, char& v)
{
    s.read(&v, 1u);
    return s;
}
inline IZyIStream const& operator>>(IZyIStream const& s, signed char& v)
{
    s.read(&v, 1u);
    return s;
}
inline IZyIStream const& operator>>(IZyIStream const& s, unsigned char& v)
{
    s.read(&v, 1u);
    return s;
}
inline IZyIStream const& operator>>(IZyIStream const& s, short& v)
{
    s.read(&v, 2u);
    return s;
}
inline IZyIStream const& operator>>(IZyIStream const& s, unsigned short& v)
{
    s.read(&v, 2u);
    return s;
}
inline IZyIStream const& operator>>(IZyIStream const& s, int& v)
{
    s.read(&v, 4u);
    return s;
}
inline IZyIStream const& operator>>(IZyIStream const& s, unsigned int& v)
{
    s.read(&v, 4u);
    return s;
}
inline IZyIStream const& operator>>(IZyIStream const& s, long long& v)
{
    s.read(&v, 8u);
    return s;
}
inline IZyIStream const& operator>>(IZyIStream const& s, unsigned long long& v)
{
    s.read(&v, 8u);
    return s;
}
inline IZyIStream const& operator>>(IZyIStream const& s, float& v)
{
    s.read(&v, 4u);
    return s;
}
inline IZyIStream const& operator>>(IZyIStream const& s, double& v)
{
    s.read(&v, 8u);
    return s;
}

#endif
