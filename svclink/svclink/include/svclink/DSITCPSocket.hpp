#ifndef SVCLINK_DSITCPSOCKET_HPP
#define SVCLINK_DSITCPSOCKET_HPP

// The TCP link of one client or of one client connection of a server. A send
// goes out directly while nothing of this socket is queued; otherwise (or
// for the rest of a partial send) the bytes are queued for the TCP thread,
// so the caller never blocks and the bytes of one socket keep their order.
#include <corekit/ZySharedPtr.hpp>

#include <sys/uio.h>

namespace ZyIO
{
template <class TEndpoint> class StreamSocket;
namespace IPv4
{
class Endpoint;
}
} // namespace ZyIO

class CDSITCPSocketImpl;

class CDSITCPSocket
{
public:
    CDSITCPSocket();
    ~CDSITCPSocket();
    CDSITCPSocket(CDSITCPSocket const&) = delete;
    CDSITCPSocket& operator=(CDSITCPSocket const&) = delete;

    // Takes the stream socket's descriptor and reactor over (the stream
    // socket is left closed); a socket held before is closed.
    CDSITCPSocket& operator=(ZyIO::StreamSocket<ZyIO::IPv4::Endpoint>& socket);
    // The connection's TCP command queue (CDSIConnection::getTCPCommandQueue).
    void setEventQueue(void* queue);

    bool isValid() const;
    int fd() const;
    // Host order; 0 when not valid.
    int getLocalPort() const;

    // The length (all of it sent or queued), or -1 when not valid.
    int send(void const* data, unsigned length);
    // Parts with a null address are skipped.
    int send(iovec const* parts, int count);
    // After the queued writes of this socket.
    void close();

private:
    TZySharedPtr<CDSITCPSocketImpl> mImpl;
    void* mQueue;
};

#endif
