#include <transport/ZyDSIOCountStream.hpp>

CZyDSIOCountStream::CZyDSIOCountStream(void*, unsigned, std::uint32_t value)
    : mCount(value >= DSI::HEADER_SIZE ? value - DSI::HEADER_SIZE : 0u)
{
}

CZyDSIOCountStream::CZyDSIOCountStream(void*, unsigned, SPartyID const&, SPartyID const&, std::uint32_t) : mCount(0) {}

void CZyDSIOCountStream::flush() {}

bool CZyDSIOCountStream::waitToWrite(int)
{
    return true;
}

void CZyDSIOCountStream::align(unsigned int n)
{
    if (n > 1u)
        mCount += (n - mCount % n) % n;
}

void CZyDSIOCountStream::writeSkip(unsigned int count)
{
    mCount += count;
}

unsigned int CZyDSIOCountStream::doWrite(void const*, unsigned int count)
{
    mCount += count;
    return count;
}
