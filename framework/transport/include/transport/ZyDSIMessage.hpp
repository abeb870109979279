#ifndef TRANSPORT_ZYDSIMESSAGE_HPP
#define TRANSPORT_ZYDSIMESSAGE_HPP

// The transport's names for the service-interface wire records. The layouts
// and segment rules are svclink's; nothing here defines a byte of its own.
#include <svclink/DSI.hpp>

// The 40-byte segment header, with the framework's commands.
struct _SZyDSIMessage : DSI::MessageHeader
{
    enum Cmd
    {
        Invalid = DSI::Invalid,
        Quit = DSI::Quit,
        DataRequest = DSI::DataRequest,
        DataResponse = DSI::DataResponse,
        ConnectRequest = DSI::ConnectRequest,
        DisconnectRequest = DSI::DisconnectRequest,
        InternalUse = DSI::InternalUse,
        // Connect requests that the root process passes on to a child.
        ConnectRequestFromTCP = 16,
        ConnectRequestFromIPC = 17,
        ConnectRequestResponse = DSI::ConnectRequestResponse
    };
};
static_assert(sizeof(_SZyDSIMessage) == DSI::HEADER_SIZE, "the header adds no bytes");

typedef DSI::ConnectRequestInfo _SDSIConnectRequestInfo;
typedef DSI::IPCConnectRequestInfo _SDSIIPCConnectRequestInfo;
typedef DSI::TCPConnectRequestInfo _SDSITCPConnectRequestInfo;
// Where a TCP peer listens (host byte order), and an IPC channel number.
typedef DSI::TCPConnectRequestInfo STCPSocketInfo;
typedef DSI::IPCConnectRequestInfo SIPCChannelInfo;

#endif
