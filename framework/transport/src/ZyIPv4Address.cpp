/*
 * Keeps an IPv4 address in network byte order and converts it at the host-order calls; a null
 * text, or one inet_addr cannot parse, gives 0xFFFFFFFF.
 */
#include <transport/ZyIPv4Address.hpp>

#include <corekit/ZyAssert.hpp>

#include <arpa/inet.h>

namespace ZyPrivate
{
CZyIPv4Address::CZyIPv4Address(char const* text) : mAddress(0xFFFFFFFFu)
{
    if (text == nullptr)
    {
        doCheapAssert(__LINE__, "CZyDSISenderThread");
        return;
    }
    mAddress = inet_addr(text);
}

CZyIPv4Address CZyIPv4Address::fromNetwork(std::uint32_t address)
{
    CZyIPv4Address a;
    a.mAddress = address;
    return a;
}

CZyIPv4Address CZyIPv4Address::fromHost(std::uint32_t address)
{
    return fromNetwork(htonl(address));
}

std::uint32_t CZyIPv4Address::getHostOrder() const
{
    return ntohl(mAddress);
}
} // namespace ZyPrivate
