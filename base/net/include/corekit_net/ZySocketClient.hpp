#ifndef COREKIT_NET_ZYSOCKETCLIENT_HPP
#define COREKIT_NET_ZYSOCKETCLIENT_HPP

// A TCP client that connects with a time-out in ms.
#include <corekit_net/ZySocket.hpp>

class CZySocketClient : public CZySocket
{
public:
    CZySocketClient();
    // (server port, server address text, time-out in ms) connects at once.
    CZySocketClient(int port, char const* address, int timeoutMs);
    // The same, bound to localPort first when it is above 0.
    CZySocketClient(int port, char const* address, int timeoutMs, int localPort);

    bool isConnected() const override;

    // A failed attempt leaves a fresh, unbound socket for the next one.
    bool connect(int port, char const* address, int timeoutMs);
    void disconnect();
    // False when connected; otherwise binds all local addresses of the port.
    bool bind(int localPort);

private:
    bool mConnected;
};

#endif
