// Holds a loopback port number while a test writes a configuration that
// names it: a bound, non-listening TCP socket with SO_REUSEADDR (which the
// transports set too) keeps the number, checked free for UDP as well.
#pragma once

#include <cstdint>

namespace SomeIP
{
namespace test
{

class PortReservation
{
public:
    PortReservation();
    ~PortReservation();
    PortReservation(const PortReservation&) = delete;
    PortReservation& operator=(const PortReservation&) = delete;

    // 0 when no port could be held.
    uint16_t port() const { return mPort; }
    // The port in network byte order, as tuples keep it.
    uint16_t netPort() const;

private:
    int mFd = -1;
    uint16_t mPort = 0;
};

} // namespace test
} // namespace SomeIP
