#ifndef SVCLINK_DSILISTENADDRESSES_HPP
#define SVCLINK_DSILISTENADDRESSES_HPP

// Where a TCP listener of the service-interface transport listens and whom it
// accepts: the configured address (DSI_IP_ADDRESS) or the loopback address
// alone, or with DSI_IP_TRUSTED_ADDRESSES the loopback address first and then
// the trusted ones; an accepted peer must then be one of them. Addresses are
// in host byte order.
#include <corekit_net/ZyIODispatcher.hpp>
#include <corekit_net/ZyIOEndpoint.hpp>
#include <corekit_net/ZyIOSocket.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

class CZyTraceScope;
class NetworkMonitor;

namespace DSITCP
{
std::uint32_t const LOOPBACK_ADDRESS = 0x7F000001u;
// Addresses of one listener, the loopback address included.
std::size_t const MAX_LISTEN_ADDRESSES = 8u;

// DSI_IP_ADDRESS when it is set and parses, else 0.
std::uint32_t configuredSourceAddress();

// Splits list at ",": each IPv4 token in list order, the loopback address
// first (moved there, or added), at most max entries in all. A token that
// is no address is skipped with the error trace "<prefix>Invalid IP
// address to bind: <token>". Returns the count; 0 for a null list or out
// or a max of 0, else at least 1.
std::size_t parseAddressList(char const* list, std::uint32_t* out, std::size_t max, CZyTraceScope const& trace,
                             char const* prefix);

struct ListenAddresses
{
    // First the address of the main listener.
    std::vector<std::uint32_t> addresses;
    // A trusted list was configured: accept only its peers.
    bool trusted;

    bool accepts(std::uint32_t peer) const;
};
// From the environment, as described above.
ListenAddresses listenAddresses(CZyTraceScope const& trace, char const* prefix);

// Binds an outgoing socket to DSI_IP_ADDRESS (when set), so the peer sees
// this node's own address. False only when the bind itself failed.
bool bindSource(ZyIO::StreamSocket<ZyIO::IPv4::Endpoint>& socket);
// Opens the socket and binds its source; an error code.
ZyIO::error_code openOutgoing(ZyIO::StreamSocket<ZyIO::IPv4::Endpoint>& socket);

// Binds the acceptor (opened by its constructor) to address:port and
// listens with a backlog of 10.
bool bindAndListen(ZyIO::Acceptor<ZyIO::IPv4::Endpoint>& acceptor, std::uint32_t address, int port);

// One port serves every listen address, picked by the system on the first
// only: whether another socket holds it on one of the others (a listener
// there would never come). An address that is not up does not count.
bool portTakenOnOthers(std::vector<std::uint32_t> const& addresses, int port);
// Picks of the first listener's port before a held one is kept anyway.
int const MAX_PORT_PICKS = 8;
} // namespace DSITCP

// Reactor handler of a network monitor's descriptor: lets the monitor read
// its notifications, which report awaited addresses that came up.
class CDSINetworkNotificationEvent : public ZyIO::HandlerBase
{
public:
    typedef ZyIO::ReadEventTraits EventTraits;
    explicit CDSINetworkNotificationEvent(NetworkMonitor& monitor) : mMonitor(monitor) {}

    bool eval(int fd, short revents) override;

private:
    NetworkMonitor& mMonitor;
};

#endif
