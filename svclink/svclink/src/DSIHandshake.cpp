#include <svclink/DSIHandshake.hpp>

#include <cstring>

namespace DSI
{
namespace
{
unsigned place(unsigned char* out, MessageHeader const& header, void const* body, unsigned length)
{
    std::memcpy(out, &header, HEADER_SIZE);
    std::memcpy(out + HEADER_SIZE, body, length);
    return HEADER_SIZE + length;
}

struct SIPCBody
{
    std::uint32_t channel;
    std::uint32_t spare;
};
} // namespace

MessageHeader handshakeHeader(std::uint32_t cmd, SPartyID const& server, SPartyID const& client, std::uint32_t length)
{
    MessageHeader h;
    h.majorVersion = static_cast<std::uint16_t>(PROTOCOL_MAJOR);
    h.minorVersion = static_cast<std::uint16_t>(PROTOCOL_MINOR);
    h.serverID = server;
    h.clientID = client;
    h.cmd = cmd;
    h.packetLength = length;
    return h;
}

unsigned buildChannelConnectRequest(unsigned char* out, SPartyID const& server, SPartyID const& client,
                                    ConnectRequestInfo const& info)
{
    return place(out, handshakeHeader(ConnectRequest, server, client, sizeof info), &info, sizeof info);
}

unsigned buildTCPConnectRequest(unsigned char* out, SPartyID const& server, SPartyID const& client,
                                std::uint32_t address, std::uint32_t port)
{
    TCPConnectRequestInfo const info = {address, port};
    return place(out, handshakeHeader(ConnectRequest, server, client, sizeof info), &info, sizeof info);
}

unsigned buildTCPConnectAnswer(unsigned char* out, std::uint32_t address, std::uint32_t port)
{
    TCPConnectRequestInfo const info = {address, port};
    std::memcpy(out, &info, sizeof info);
    return sizeof info;
}

unsigned buildTCPConnectRefusal(unsigned char* out)
{
    return buildTCPConnectAnswer(out, 0u, 0u);
}

unsigned buildIPCConnectRequest(unsigned char* out, SPartyID const& server, SPartyID const& client,
                                std::uint32_t ipcChannel, bool withSpare)
{
    SIPCBody const body = {ipcChannel, 0u};
    unsigned const length = withSpare ? sizeof body : sizeof body.channel;
    return place(out, handshakeHeader(ConnectRequest, server, client, length), &body, length);
}

unsigned buildIPCConnectAnswer(unsigned char* out, MessageHeader const& request, std::uint32_t ipcChannel,
                               bool withSpare)
{
    SIPCBody const body = {ipcChannel, 0u};
    unsigned const length = withSpare ? sizeof body : sizeof body.channel;
    MessageHeader answer = request;
    answer.cmd = ConnectRequestResponse;
    answer.flags = 0u;
    answer.packetLength = length;
    return place(out, answer, &body, length);
}

bool readIPCConnectInfo(unsigned char const* body, unsigned length, IPCConnectRequestInfo& info)
{
    if (body == nullptr || length < sizeof info)
        return false;
    std::memcpy(&info, body, sizeof info);
    return true;
}
} // namespace DSI
