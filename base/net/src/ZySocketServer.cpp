/*
 * Runs a listening socket and keeps the list of the clients accepted from it. Nothing can be
 * accepted until listenOn has stored a listener. Each accepted socket points back to the server
 * and takes itself off the list when deleted, so a caller may delete clients singly, and
 * termServer deletes those that are left.
 */
#include <corekit_net/ZySocketServer.hpp>

#include <cerrno>
#include <sys/socket.h>

CZySocketServer::CZySocketServer(int port, bool blocking)
    : mPort(port), mClients(10), mBlocking(blocking), mListener(nullptr)
{
}

CZySocketServer::~CZySocketServer()
{
    termServer();
}

bool CZySocketServer::listenOn(char const* address, int backlog)
{
    // A server that already listens reports success and ignores the new address and backlog.
    if (mListener != nullptr)
    {
        return true;
    }
    CZySocket* socket = new CZySocket();
    if (socket->isValid())
    {
        ZySocket::setBlockingMode(socket->descriptor(), mBlocking);
        if (ZySocket::bind(socket->getDescriptor(), ZySocket::CZySocketAddress(AF_INET, mPort, address)) &&
            ZySocket::listen(socket->getDescriptor(), backlog))
        {
            // Stored only after bind and listen have both worked, so a non-null mListener is one
            // that listens.
            mListener = socket;
            return true;
        }
    }
    // Deleting the socket closes its descriptor, which must not hide the errno of the failed step.
    ZySocket::ZyPrivate::SZyErrnoSafe keep;
    delete socket;
    return false;
}

// A listener without a configured address stays on the loopback address;
// one that serves the network names its address through bindAndListen.
bool CZySocketServer::initServer()
{
    return listenOn("127.0.0.1", 1);
}

bool CZySocketServer::bindAndListen(char const* address, unsigned int backlog)
{
    if (address == nullptr || backlog == 0)
    {
        errno = EINVAL;
        return false;
    }
    return listenOn(address, static_cast<int>(backlog));
}

CZySocket* CZySocketServer::acceptClient(int timeoutMs)
{
    if (mListener == nullptr)
    {
        return nullptr;
    }
    int const fd = mListener->getDescriptor();
    if (!ZySocket::listen(fd, 1))
    {
        return nullptr;
    }
    // A negative timeout polls once without waiting. 0 skips the poll, so on a blocking listener
    // the accept below waits for a client.
    if (timeoutMs != 0 && ZySocket::acceptselect(fd, timeoutMs < 0 ? 0 : timeoutMs) != 1)
    {
        return nullptr;
    }
    int const client = ZySocket::accept(fd);
    if (client == -1)
    {
        return nullptr;
    }
    CZySocket* socket = new CZySocket(this, client);
    mClients.push_back(socket);
    return socket;
}

void CZySocketServer::terminateConnection(CZySocket* socket)
{
    mClients.remove(socket);
}

void CZySocketServer::termServer()
{
    while (mClients.size() > 0)
    {
        // The destructor takes the socket off the list.
        CZySocket* socket = mClients.get(static_cast<int>(mClients.size()) - 1);
        delete socket;
    }
    delete mListener;
    mListener = nullptr;
}

bool CZySocketServer::isValid() const
{
    return mListener != nullptr && mListener->isValid();
}

bool CZySocketServer::isConnected() const
{
    return mClients.size() > 0;
}

// With port 0 the kernel picks a free port when binding, and only the socket itself knows which.
int CZySocketServer::getBoundPort() const
{
    ZySocket::CZyIPv4Endpoint endpoint;
    if (mListener == nullptr || !mListener->getLocalName(endpoint))
    {
        return -1;
    }
    return endpoint.getPort();
}
