#include <tapserver/ZyTraceServer.hpp>

#include <corekit_net/ZySocket.hpp>
#include <corekit_net/ZySocketServer.hpp>
#include <corekit_net/ZySocketStream.hpp>

CZySocketTraceConnection::CZySocketTraceConnection(int port)
    : mServer(new CZySocketServer(port, true)), mSocket(nullptr), mStream(nullptr)
{
}

CZySocketTraceConnection::~CZySocketTraceConnection()
{
    delete mStream;
    delete mSocket; // takes it off the server's list
    delete mServer;
}

bool CZySocketTraceConnection::initialize()
{
    // Loopback only: the tool runs beside the server or through a forward.
    return mServer->initServer() && isInitialized();
}

bool CZySocketTraceConnection::isInitialized() const
{
    return mServer->isValid();
}

bool CZySocketTraceConnection::establish(int timeout)
{
    if (isEstablished())
    {
        return false;
    }
    delete mStream;
    mStream = nullptr;
    delete mSocket;
    mSocket = mServer->acceptClient(timeout);
    if (mSocket == nullptr)
    {
        return false;
    }
    mStream = new CZySocketStream(*mSocket);
    mStream->setUnformattedIO(true);
    return true;
}

bool CZySocketTraceConnection::isEstablished() const
{
    return mStream != nullptr && mStream->isConnected();
}

IZyIOStream& CZySocketTraceConnection::getStream()
{
    if (mStream == nullptr)
    {
        return CZyNullStream::INSTANCE;
    }
    return *mStream;
}

int CZySocketTraceConnection::getBoundPort() const
{
    return mServer->getBoundPort();
}
