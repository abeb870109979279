/*
 * Adds the client side to a socket: an optional local bind, then a connect with a timeout.
 * mConnected is set from the result of connect alone, whereas isValid only says that a descriptor
 * exists.
 */
#include <corekit_net/ZySocketClient.hpp>

#include <sys/socket.h>

CZySocketClient::CZySocketClient() : mConnected(false) {}

CZySocketClient::CZySocketClient(int port, char const* address, int timeoutMs) : mConnected(false)
{
    connect(port, address, timeoutMs);
}

CZySocketClient::CZySocketClient(int port, char const* address, int timeoutMs, int localPort) : mConnected(false)
{
    // The local port has to be bound before connect, which would otherwise pick one itself; 0 or
    // less leaves the choice to the kernel.
    if (localPort > 0)
    {
        bind(localPort);
    }
    connect(port, address, timeoutMs);
}

bool CZySocketClient::isConnected() const
{
    return mConnected;
}

bool CZySocketClient::connect(int port, char const* address, int timeoutMs)
{
    if (mConnected)
    {
        disconnect();
    }
    // disconnect closes the descriptor, so a reconnect needs a new one first.
    if (!isValid())
    {
        createSocket();
    }
    mConnected = isValid() && ZySocket::connect(mFd, ZySocket::CZySocketAddress(AF_INET, port, address), timeoutMs);
    if (!mConnected && isValid())
    {
        // A timed-out attempt goes on in the kernel and would refuse every
        // retry on this socket (EALREADY): the next attempt gets a fresh one.
        ZySocket::ZyPrivate::SZyErrnoSafe keep;
        destroySocket();
        createSocket();
    }
    return mConnected;
}

void CZySocketClient::disconnect()
{
    destroySocket();
    mConnected = false;
}

bool CZySocketClient::bind(int localPort)
{
    // A connected socket already has its local address, so a bind is refused here.
    if (mConnected)
    {
        return false;
    }
    return ZySocket::bind(mFd, ZySocket::CZySocketAddress(AF_INET, localPort, nullptr));
}
