#include <corekit/ZyIStream.hpp>

IZyIStream::~IZyIStream() {}

void IZyIStream::align(unsigned int) const {}

void IZyIStream::readSkip(unsigned int count) const
{
    unsigned char scratch[512];
    while (count > 0u)
    {
        unsigned int const n = count < sizeof(scratch) ? count : static_cast<unsigned int>(sizeof(scratch));
        read(scratch, n);
        count -= n;
    }
}

unsigned int IZyIStream::getReadableBytes() const
{
    return sUnknownLength;
}

void IZyIStream::setReadFailed() const {}

bool IZyIStream::isReadFailed() const
{
    return false;
}

bool IZyIStream::checkReadLength(unsigned int n) const
{
    unsigned int const readable = getReadableBytes();
    bool const ok = readable == sUnknownLength ? n <= sMaxReadLength : n <= readable;
    if (!ok)
    {
        setReadFailed();
    }
    return ok;
}
