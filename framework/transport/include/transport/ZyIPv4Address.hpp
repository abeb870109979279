#ifndef TRANSPORT_ZYIPV4ADDRESS_HPP
#define TRANSPORT_ZYIPV4ADDRESS_HPP

// One IPv4 address in network byte order, from its dotted text.
#include <cstdint>

namespace ZyPrivate
{
class CZyIPv4Address
{
public:
    CZyIPv4Address() : mAddress(0xFFFFFFFFu) {}
    // All ones for a text that is no address; a null text also raises the
    // non-fatal assertion.
    explicit CZyIPv4Address(char const* text);
    // From network byte order.
    static CZyIPv4Address fromNetwork(std::uint32_t address);
    static CZyIPv4Address fromHost(std::uint32_t address);

    std::uint32_t getNetworkOrder() const { return mAddress; }
    std::uint32_t getHostOrder() const;

private:
    std::uint32_t mAddress;
};
} // namespace ZyPrivate

#endif
