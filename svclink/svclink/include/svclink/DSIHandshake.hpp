#ifndef SVCLINK_DSIHANDSHAKE_HPP
#define SVCLINK_DSIHANDSHAKE_HPP

// The byte forms of connection set-up, one builder each, for every user of
// the protocol: the connect request over channels (56 bytes), over TCP (48
// bytes: where the client listens) and over the IPC device (a 4-byte body,
// or 8 bytes with a spare zero word), the TCP answer (8 bytes, no header; 8
// zero bytes refuse) and the IPC answer (command ConnectRequestResponse).
#include <svclink/DSI.hpp>

#include <cstdint>

namespace DSI
{
unsigned const CHANNEL_CONNECT_REQUEST_SIZE = HEADER_SIZE + sizeof(ConnectRequestInfo);
unsigned const TCP_CONNECT_REQUEST_SIZE = HEADER_SIZE + sizeof(TCPConnectRequestInfo);
unsigned const TCP_CONNECT_ANSWER_SIZE = sizeof(TCPConnectRequestInfo);
// The longest IPC request or answer: the body with its spare word.
unsigned const IPC_CONNECT_MAX_SIZE = HEADER_SIZE + 8u;

// A one-segment header of protocol 4.0 between the two parties.
MessageHeader handshakeHeader(std::uint32_t cmd, SPartyID const& server, SPartyID const& client, std::uint32_t length);

// Each writes its whole form to out and returns its size.
unsigned buildChannelConnectRequest(unsigned char* out, SPartyID const& server, SPartyID const& client,
                                    ConnectRequestInfo const& info);
// address and port in host byte order.
unsigned buildTCPConnectRequest(unsigned char* out, SPartyID const& server, SPartyID const& client,
                                std::uint32_t address, std::uint32_t port);
unsigned buildTCPConnectAnswer(unsigned char* out, std::uint32_t address, std::uint32_t port);
unsigned buildTCPConnectRefusal(unsigned char* out);
// withSpare: the body carries a zero word after the channel (8 bytes).
unsigned buildIPCConnectRequest(unsigned char* out, SPartyID const& server, SPartyID const& client,
                                std::uint32_t ipcChannel, bool withSpare);
// The request's header with command ConnectRequestResponse.
unsigned buildIPCConnectAnswer(unsigned char* out, MessageHeader const& request, std::uint32_t ipcChannel,
                               bool withSpare);

// The IPC channel of a request's or answer's body: any body of at least 4
// bytes; false for a shorter one.
bool readIPCConnectInfo(unsigned char const* body, unsigned length, IPCConnectRequestInfo& info);
} // namespace DSI

#endif
