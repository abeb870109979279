#ifndef COREKIT_ZYOSTREAM_HPP
#define COREKIT_ZYOSTREAM_HPP

// Abstract binary output stream. Values are written by the free operator<<
// overloads (little-endian bytes as they lie in memory, no alignment).
#include <corekit/ZyTypes.hpp>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "stream byte forms assume a little-endian host");

class IZyOStream
{
public:
    virtual ~IZyOStream();

    virtual void flush() = 0;
    virtual bool waitToWrite(int timeout) = 0;
    virtual void align(unsigned int alignment);
    // Default: writes count zero bytes in chunks of at most 512.
    virtual void writeSkip(unsigned int count);
    // Returns the number of bytes written.
    virtual unsigned int doWrite(void const* source, unsigned int count) = 0;

    unsigned int write(void const* source, unsigned int count) { return doWrite(source, count); }
};

inline IZyOStream& operator<<(IZyOStream& s, bool v)
{
    unsigned char b = v ? 1u : 0u;
    s.write(&b, 1u);
    return s;
}
inline IZyOStream& operator<<(IZyOStream& s, char v)
{
    s.write(&v, 1u);
    return s;
}
inline IZyOStream& operator<<(IZyOStream& s, signed char v)
{
    s.write(&v, 1u);
    return s;
}
inline IZyOStream& operator<<(IZyOStream& s, unsigned char v)
{
    s.write(&v, 1u);
    return s;
}
inline IZyOStream& operator<<(IZyOStream& s, short v)
{
    s.write(&v, 2u);
    return s;
}
inline IZyOStream& operator<<(IZyOStream& s, unsigned short v)
{
    s.write(&v, 2u);
    return s;
}
inline IZyOStream& operator<<(IZyOStream& s, int v)
{
    s.write(&v, 4u);
    return s;
}
inline IZyOStream& operator<<(IZyOStream& s, unsigned int v)
{
    s.write(&v, 4u);
    return s;
}
inline IZyOStream& operator<<(IZyOStream& s, long long v)
{
    s.write(&v, 8u);
    return s;
}
inline IZyOStream& operator<<(IZyOStream& s, unsigned long long v)
{
    s.write(&v, 8u);
    return s;
}
inline IZyOStream& operator<<(IZyOStream& s, float v)
{
    s.write(&v, 4u);
    return s;
}
inline IZyOStream& operator<<(IZyOStream& s, double v)
{
    s.write(&v, 8u);
    return s;
}

#endif
