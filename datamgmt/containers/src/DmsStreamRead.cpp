/*
 * Bounded reads from a general stream: a short read or an impossible count marks the stream
 * failed, and a refused count reads as 0.
 */
#include "DmsStreamRead.hpp"

namespace DmsStreamRead
{
    bool readExact(IZyIStream const& stream, void* destination, unsigned int n)
    {
        if (stream.read(destination, n) == n)
        {
            return true;
        }
        stream.setReadFailed();
        return false;
    }

    int readCount(IZyIStream const& stream, unsigned int minBytes)
    {
        int n = 0;
        if (!readWord(stream, n))
        {
            return 0;
        }
        if (n < 0)
        {
            stream.setReadFailed();
            return 0;
        }
        // Multiplied in 64 bits: 1073741824 elements of 4 bytes would wrap to 0 in 32 bits and
        // pass the check.
        unsigned long long const bytes = static_cast<unsigned long long>(n) * minBytes;
        if (bytes > IZyIStream::sMaxReadLength || !stream.checkReadLength(static_cast<unsigned int>(bytes)))
        {
            stream.setReadFailed();
            return 0;
        }
        return n;
    }

    int reserveFor(IZyIStream const& stream, int count)
    {
        if (stream.getReadableBytes() != IZyIStream::sUnknownLength)
        {
            return count;
        }
        return count < 1024 ? count : 1024;
    }
}
