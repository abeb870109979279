/*
 * Default behaviour for output streams: writeSkip() sends zeros through write() in blocks of at
 * most 512 bytes, and align() does nothing.
 */
#include <corekit/ZyOStream.hpp>

IZyOStream::~IZyOStream() {}

void IZyOStream::align(unsigned int) {}

void IZyOStream::writeSkip(unsigned int count)
{
    static unsigned char const zeros[512] = {};
    while (count > 0u)
    {
        unsigned int const n = count < sizeof(zeros) ? count : static_cast<unsigned int>(sizeof(zeros));
        write(zeros, n);
        count -= n;
    }
}
