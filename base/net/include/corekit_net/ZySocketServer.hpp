#ifndef COREKIT_NET_ZYSOCKETSERVER_HPP
#define COREKIT_NET_ZYSOCKETSERVER_HPP

// Listens on one port and hands out one CZySocket per accepted client. The
// server keeps the accepted sockets until their user deletes them (which
// takes them off the list) or termServer deletes the rest.
#include <corekit/ZyVector.hpp>
#include <corekit_net/ZySocket.hpp>

class CZySocketServer
{
public:
    // (port, blocking mode of the listening socket)
    CZySocketServer(int port, bool blocking);
    virtual ~CZySocketServer();

    CZySocketServer(CZySocketServer const&) = delete;
    CZySocketServer& operator=(CZySocketServer const&) = delete;

    // The loopback address of the port, backlog 1 (bindAndListen with an
    // address, "0.0.0.0" for all, serves other interfaces).
    bool initServer();
    // (local address text, backlog) null address or backlog 0: EINVAL.
    bool bindAndListen(char const* address, unsigned int backlog);

    // (time-out in ms) < 0: only a client already waiting; 0: accept
    // directly (waits when the listener is blocking); > 0: waits at most
    // that long. Null when no client came or on failure.
    CZySocket* acceptClient(int timeoutMs);

    void terminateConnection(CZySocket* socket);
    void termServer();

    bool isValid() const;
    bool isConnected() const;

    int getPort() const { return mPort; }
    // The bound port (host order), useful after binding port 0; -1 when not bound.
    int getBoundPort() const;
    int getClientCount() const { return static_cast<int>(mClients.size()); }
    CZySocket* getListener() const { return mListener; }

private:
    bool listenOn(char const* address, int backlog);

    int mPort;
    TZyPtrVector<CZySocket> mClients;
    bool mBlocking;
    CZySocket* mListener;
};

#endif
