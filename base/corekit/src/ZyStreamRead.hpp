#ifndef COREKIT_SRC_ZYSTREAMREAD_HPP
#define COREKIT_SRC_ZYSTREAMREAD_HPP

// Reading a length-prefixed body from a stream without trusting the length:
// a stream that knows its size is read in one step; any other stream in
// chunks, so that storage only grows with the bytes actually delivered.
#include <corekit/ZyIStream.hpp>

namespace ZyPrivate
{
const unsigned int sStreamReadChunk = 65536u;

// grow(size) returns storage for size bytes that keeps the bytes already
// read. Returns the number of bytes read (less than n on a short read).
template <class Grow> unsigned int readBounded(IZyIStream const& stream, unsigned int n, Grow grow)
{
    unsigned int const chunk = stream.getReadableBytes() != IZyIStream::sUnknownLength ? n : sStreamReadChunk;
    unsigned int done = 0;
    while (done < n)
    {
        unsigned int const step = (n - done) < chunk ? (n - done) : chunk;
        unsigned char* base = grow(done + step);
        if (base == nullptr)
        {
            break;
        }
        unsigned int const got = stream.read(base + done, step);
        done += got < step ? got : step;
        if (got < step)
        {
            break;
        }
    }
    return done;
}
} // namespace ZyPrivate

#endif
