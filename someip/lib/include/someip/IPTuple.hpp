// An IPv4 endpoint as the library keeps it everywhere: address and port both
// in network byte order, exactly as inet_addr() and htons() give them, so a
// tuple, a sockaddr_in and an SD option copy the fields unchanged.
#pragma once

#include <cstdint>

namespace SomeIP
{

class CDelegateLogger;

class CIPTuple
{
public:
    // The longest dump, "255.255.255.255:65535", and its terminating zero.
    static constexpr unsigned int DUMP_SIZE = 22;

    CIPTuple() : mIPAddress(0), mPort(0) {}
    // Both stored unchanged: callers pass network byte order.
    CIPTuple(unsigned int address, unsigned short port) : mIPAddress(address), mPort(port) {}

    // Writes "a.b.c.d:port" (address bytes first byte first, port in host
    // order) into buffer, which holds at least DUMP_SIZE bytes; returns buffer.
    char* dump(char* buffer) const;

    // Maps key on tuples: by the stored address as an unsigned number, then
    // by the stored port.
    bool operator<(const CIPTuple& o) const
    {
        return mIPAddress != o.mIPAddress ? mIPAddress < o.mIPAddress : mPort < o.mPort;
    }
    bool operator==(const CIPTuple& o) const { return mIPAddress == o.mIPAddress && mPort == o.mPort; }
    bool operator!=(const CIPTuple& o) const { return !(*this == o); }

    uint32_t mIPAddress; // network byte order; 0 = none
    uint16_t mPort;      // network byte order; 0 = none
};

// The dump's text, e.g. "192.0.2.7:30501".
CDelegateLogger& operator<<(CDelegateLogger& log, const CIPTuple& t);

} // namespace SomeIP
