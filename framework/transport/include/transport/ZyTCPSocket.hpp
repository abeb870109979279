#ifndef TRANSPORT_ZYTCPSOCKET_HPP
#define TRANSPORT_ZYTCPSOCKET_HPP

// One IPv4 stream socket of the transport: options, blocking transfers with
// time-outs, local and peer addresses.
#include <transport/ZyIPv4Address.hpp>

#include <corekit_net/ZyIOEndpoint.hpp>
#include <corekit_net/ZyIOSocket.hpp>

namespace ZyPrivate
{
class CZyTCPSocket : public ZyIO::StreamSocket<ZyIO::IPv4::Endpoint>
{
public:
    // Opens a socket.
    CZyTCPSocket();
    // Takes the descriptor over.
    explicit CZyTCPSocket(int fd);

    bool open();
    void close();
    int getfd() const { return getDescriptor(); }

    void setBlocking(bool blocking);
    void setNoDelay(bool on);
    // -1 without a descriptor.
    int setSendTimeout(int ms);
    int setRecvTimeout(int ms);
    // The port in host byte order.
    bool getPeerAddress(CZyIPv4Address& address, int& port) const;
    bool getLocalAddress(CZyIPv4Address& address, int& port) const;

    // One receive; the count, or 0 on end of stream or error.
    int read(void* buffer, int length);
    // Blocking; the length, or -1.
    int readN(void* buffer, int length);
    int readNTimeout(void* buffer, int length, int& error, int timeoutMs, int restoreMs);
    int write(void const* buffer, int length);
    int writeN(void const* buffer, int length);

    bool isConnected() const { return mConnected; }
    bool isReadPending() const { return mReadPending; }

protected:
    bool mConnected;
    bool mReadPending;
};
} // namespace ZyPrivate

#endif
