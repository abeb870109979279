#include <corekit/ZyStream.hpp>

IZyIOStream::~IZyIOStream() {}

CZyNullStream CZyNullStream::INSTANCE;

bool CZyNullStream::waitToRead(int)
{
    return false;
}

void CZyNullStream::ready() {}

void CZyNullStream::align(unsigned int) const {}

void CZyNullStream::readSkip(unsigned int) const {}

unsigned int CZyNullStream::doRead(void*, unsigned int) const
{
    return 0u;
}

void CZyNullStream::flush() {}

bool CZyNullStream::waitToWrite(int)
{
    return false;
}

void CZyNullStream::align(unsigned int) {}

void CZyNullStream::writeSkip(unsigned int) {}

unsigned int CZyNullStream::doWrite(void const*, unsigned int)
{
    return 0u;
}
