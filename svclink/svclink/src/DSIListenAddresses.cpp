/*
 * Works out which IPv4 addresses a DSI TCP listener binds and which peers it admits, and handles
 * network change events. listenAddresses() reads the environment: without a list it yields one
 * address, the configured one or loopback; with a list it has parseAddressList() fill a fixed
 * array and copies that. bindAndListen() opens a listener on one address, and portTakenOnOthers()
 * uses it to probe the rest.
 */
#include <svclink/DSI.hpp>
#include <svclink/DSIListenAddresses.hpp>

#include <corekit_net/NetworkMonitor.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <string>

CZyTraceScopeDef gsTraceServerScopeDef_sys_marlock_dsi_CDSINetworkNotificationEvent_eval(
    "sys_marlock_dsi_CDSINetworkNotificationEvent", "eval");

namespace
{
CZyTraceScope const sNetwork(gsTraceServerScopeDef_sys_marlock_dsi_CDSINetworkNotificationEvent_eval);
} // namespace

std::uint32_t DSITCP::configuredSourceAddress()
{
    return std::getenv("DSI_IP_ADDRESS") != nullptr ? DSI::getLocalIpAddress() : 0u;
}

std::size_t DSITCP::parseAddressList(char const* list, std::uint32_t* out, std::size_t max, CZyTraceScope const& trace,
                                     char const* prefix)
{
    if (list == nullptr || out == nullptr || max == 0u)
        return 0u;
    std::size_t count = 1u;
    out[0] = LOOPBACK_ADDRESS;
    std::string const value(list);
    std::size_t start = 0u;
    while (start <= value.size())
    {
        std::size_t end = value.find(',', start);
        if (end == std::string::npos)
            end = value.size();
        std::string const piece = value.substr(start, end - start);
        start = end + 1u;
        if (piece.empty())
            continue;
        in_addr a;
        if (inet_pton(AF_INET, piece.c_str(), &a) != 1)
        {
            trace.sendFormattedError("%sInvalid IP address to bind: %s", prefix, piece.c_str());
            continue;
        }
        std::uint32_t const address = ntohl(a.s_addr);
        if (address == LOOPBACK_ADDRESS)
            continue;
        // Checked after bad and loopback entries are skipped, so those use up no slot.
        if (count == max)
        {
            trace.sendFormattedError("%sToo many IP addresses to bind, ignored: %s", prefix, piece.c_str());
            continue;
        }
        out[count++] = address;
    }
    return count;
}

bool DSITCP::ListenAddresses::accepts(std::uint32_t peer) const
{
    if (!trusted)
        return true;
    for (std::uint32_t a : addresses)
        if (a == peer)
            return true;
    return false;
}

DSITCP::ListenAddresses DSITCP::listenAddresses(CZyTraceScope const& trace, char const* prefix)
{
    ListenAddresses result;
    char const* list = std::getenv("DSI_IP_TRUSTED_ADDRESSES");
    // A list without a usable entry still sets the flag, and accepts() then admits loopback alone.
    result.trusted = list != nullptr;
    if (list == nullptr)
    {
        std::uint32_t const configured = configuredSourceAddress();
        result.addresses.push_back(configured != 0u ? configured : LOOPBACK_ADDRESS);
        return result;
    }
    std::uint32_t parsed[MAX_LISTEN_ADDRESSES];
    std::size_t const n = parseAddressList(list, parsed, MAX_LISTEN_ADDRESSES, trace, prefix);
    result.addresses.assign(parsed, parsed + n);
    return result;
}

// Stops at the first step that fails, which leaves that step's errno for portTakenOnOthers() to
// read.
bool DSITCP::bindAndListen(ZyIO::Acceptor<ZyIO::IPv4::Endpoint>& acceptor, std::uint32_t address, int port)
{
    ZyIO::IPv4::Endpoint const e(static_cast<int>(address), port);
    return acceptor.isOpen() && acceptor.bind(e) == 0 && acceptor.listen(10) == 0;
}

bool DSITCP::portTakenOnOthers(std::vector<std::uint32_t> const& addresses, int port)
{
    // Starts at 1: the first address is not probed, and a list of one returns false.
    for (std::size_t i = 1u; i < addresses.size(); ++i)
    {
        // Bound and listening as the real listener would be, then closed.
        ZyIO::Acceptor<ZyIO::IPv4::Endpoint> probe(nullptr);
        if (!bindAndListen(probe, addresses[i], port) && errno == EADDRINUSE)
            return true;
    }
    return false;
}

bool CDSINetworkNotificationEvent::eval(int, short revents)
{
    if ((revents & 5) == 0)
        return false;
    // A failure is logged but the event still counts as handled.
    if (!mMonitor.handleDataAvailable())
        sNetwork.sendFormattedError("Failed to resolve network notification event: %d", errno);
    return true;
}
