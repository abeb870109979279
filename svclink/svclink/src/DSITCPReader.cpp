#include "DSITCPTransport.hpp"

#include <svclink/DSIConnection.hpp>
#include <svclink/DSINameregistry.hpp>
#include <svclink/DSIServer.hpp>
#include <svclink/DSIServiceRegistry.hpp>
#include <svclink/DSITCPSocket.hpp>
#include <svclink/DSITapHooks.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyBinder.hpp>
#include <corekit/ZyError.hpp>
#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

CZyTraceScopeDef gsTraceServerScopeDef_sys_marlock_dsi_CDSITCPReader_global("sys_marlock_dsi_CDSITCPReader", "global");
namespace
{
CZyTraceScope const sTrace(gsTraceServerScopeDef_sys_marlock_dsi_CDSITCPReader_global);

void setPart(iovec& part, void const* base, std::size_t length)
{
    part.iov_base = const_cast<void*>(base);
    part.iov_len = length;
}

} // namespace

CDSITCPReader::CDSITCPReader(CDSIConnection& connection, tDSIStreamSocket& socket)
    : mNext(nullptr), mPrev(nullptr), mConnection(connection), mSocket(std::move(socket)),
      mFramer(mSocket, *this, CDSIFrameReader::VERSION_DROP, sTrace), mPayload(nullptr), mPayloadUsed(0u),
      mBackServer(nullptr), mBackSocket(nullptr), mAuthenticated(false), mStalls(nullptr)
{
    mAnswer.address = 0u;
    mAnswer.port = 0u;
    mPeer = mSocket.getPeerEndpoint();
    mConnection.tcpReaderAdded(*this);
}

void CDSITCPReader::start(ZyIO::StallWatch& stalls)
{
    mStalls = &stalls;
    // Until its handshake is answered a peer has this long in all.
    if (watchFor(CDSIFrameReader::handshakeTimeoutMs()))
        readHeader();
}

bool CDSITCPReader::watchFor(unsigned timeoutMs)
{
    if (mStalls->watch(*this, timeoutMs))
        return true;
    char text[tDSIEndpoint::STRING_SIZE];
    sTrace.sendFormattedError("No deadline for peer %s (errno %d): connection dropped", mPeer.toString(text), errno);
    ZySyslog::logMsg(0, ZySyslog::ERROR, "TCP connection from %s dropped: no timer for its deadline (errno %d)",
                     mPeer.toString(text), errno);
    handleError(ZyIO::ERROR_OTHER);
    return false;
}

CDSITCPReader::~CDSITCPReader()
{
    mConnection.tcpReaderRemoved(*this);
    std::free(mPayload);
    delete mBackSocket;
}

void CDSITCPReader::established()
{
    mAuthenticated = true;
    mStalls->unwatch(*this);
}

void CDSITCPReader::handleStalled()
{
    char text[tDSIEndpoint::STRING_SIZE];
    sTrace.sendFormattedError(mAuthenticated ? "Frame from peer %s not complete in time: connection dropped"
                                             : "No handshake from peer %s in time: connection dropped",
                              mPeer.toString(text));
    handleError(ZyIO::ERROR_OTHER);
}

void CDSITCPReader::readHeader()
{
    std::free(mPayload);
    mPayload = nullptr;
    mPayloadUsed = 0u;
    // Between frames an authenticated peer may stay idle.
    if (mAuthenticated)
        mStalls->unwatch(*this);
    mFramer.resume();
}

void CDSITCPReader::handleFrameStarted()
{
    // The first byte of a frame starts its deadline; the watch's timer was
    // made with the first deadline of this reader, so this cannot fail.
    if (mAuthenticated)
        mStalls->watch(*this, CDSIFrameReader::frameTimeoutMs());
}

void CDSITCPReader::handleFrameError(ZyIO::error_code ec, char const* why)
{
    if (why != nullptr)
    {
        char text[tDSIEndpoint::STRING_SIZE];
        sTrace.sendFormattedError("Frame from peer %s refused (%s): connection dropped", mPeer.toString(text), why);
    }
    handleError(ec);
}

bool CDSITCPReader::handleFrameMessage(DSI::MessageHeader const& header, unsigned char* body, unsigned length)
{
    mHeader = header;
    std::free(mPayload);
    mPayload = body;
    mPayloadUsed = length;
    return handleCompleteMessage();
}

bool CDSITCPReader::handleCompleteMessage()
{
    switch (mHeader.cmd)
    {
    case DSI::ConnectRequest:
        // The answer's completion reads on.
        handleConnectRequest();
        return false;
    case DSI::DisconnectRequest:
        sTrace.sendMessage("Ignoring disconnect request on TCP");
        break;
    default:
    {
        // A message for a server of this process, or an answer to one of its
        // clients from that client's server (which came in on the connection
        // the server opened back to us), makes the peer known: it may stay
        // idle between frames from now on.
        if (!mAuthenticated &&
            (mConnection.findServer(mHeader.serverID) || mConnection.answersOwnClient(mHeader, mPeer.getAddress())))
            established();
        traceDSI();
        unsigned const length = mPayloadUsed;
        void* body = mPayload;
        mPayload = nullptr;
        mConnection.handleDSIMessage(mHeader, body, length, mPeer.getAddress());
        break;
    }
    }
    std::free(mPayload);
    mPayload = nullptr;
    mPayloadUsed = 0u;
    if (mAuthenticated)
        mStalls->unwatch(*this);
    return true;
}

void CDSITCPReader::handleConnectRequest()
{
    char text[tDSIEndpoint::STRING_SIZE];
    sTrace.sendFormattedMessage(" Connect Request from %s", mPeer.toString(text));
    mRequestHeader = mHeader;
    DSITCP::TCPConnectRequestInfo request = {0u, 0u};
    bool const wellFormed = mPayloadUsed == sizeof request;
    if (wellFormed)
        std::memcpy(&request, mPayload, sizeof request);
    std::free(mPayload);
    mPayload = nullptr;
    mPayloadUsed = 0u;
    CDSIConnection::CServerRef const server = mConnection.findServer(mHeader.serverID);
    if (!wellFormed || !server || !server->isTCPEnabled() || request.port == 0u || request.port > 65535u)
    {
        answer(0u, 0u);
        return;
    }
    // The back connection goes to the peer that asked, never to an address
    // the request names.
    std::uint32_t const peer = mPeer.getAddress();
    if (request.address != peer)
    {
        char named[tDSIEndpoint::STRING_SIZE];
        sTrace.sendFormattedWarning("Connect request from %s names %s: connecting back to the peer",
                                    mPeer.toString(text),
                                    tDSIEndpoint(static_cast<int>(request.address), 0).toString(named));
    }
    mBackServer = server.get();
    mBackSocket = new tDSIStreamSocket(mSocket.getDispatcher());
    if (DSITCP::openOutgoing(*mBackSocket) != 0)
    {
        answer(0u, 0u);
        return;
    }
    tDSIEndpoint const back(static_cast<int>(peer), static_cast<int>(request.port));
    if (mBackSocket->async_connect(back, binder1st(&CDSITCPReader::handleBackConnected, *this), "CDSITCPReader") == 0u)
        answer(0u, 0u);
}

void CDSITCPReader::handleBackConnected(ZyIO::error_code ec)
{
    if (ec != 0)
    {
        char text[tDSIEndpoint::STRING_SIZE];
        sTrace.sendFormattedError("Cannot connect back to %s: ec=%d", mPeer.toString(text), static_cast<int>(ec));
        answer(0u, 0u);
        return;
    }
    mBackSocket->setSocketOption(ZyIO::IPv4::SocketTcpNoDelayOption(true));
    // Looked up again: the server may have gone while connecting.
    CDSIConnection::CServerRef const server = mConnection.findServer(mRequestHeader.serverID);
    if (!server || !server->isTCPEnabled())
    {
        answer(0u, 0u);
        return;
    }
    CDSIServer::ClientConnection cc;
    cc.cookie = DSI::createId();
    cc.clientParty = mRequestHeader.clientID;
    cc.serverParty = mRequestHeader.serverID;
    cc.tcpPeer = mPeer.getAddress();
    cc.socket = TZySharedPtr<CDSITCPSocket>(new CDSITCPSocket());
    *cc.socket = *mBackSocket;
    cc.socket->setEventQueue(mConnection.getTCPCommandQueue());
    cc.detachNotificationId =
        CDSINameregistry::setClientDetachNotification(cc.clientParty, mConnection.getNotificationChid(), cc.cookie);
    if (!mConnection.addClientConnection(*server, &cc))
    {
        if (cc.detachNotificationId != 0u)
            CDSINameregistry::clearNotification(cc.detachNotificationId);
        cc.socket->close();
        answer(0u, 0u);
        return;
    }
    int const port = mConnection.getIPPort();
    answer(mSocket.getEndpoint().getAddress(), static_cast<std::uint32_t>(port > 0 ? port : 0));
}

void CDSITCPReader::answer(std::uint32_t address, std::uint32_t port)
{
    mAnswer.address = address;
    mAnswer.port = port;
    if (mSocket.async_write_all(&mAnswer, sizeof mAnswer, binder1st(&CDSITCPReader::handleCRResponse, *this),
                                "CDSITCPReader") == 0u)
        handleError(ZyIO::ERROR_OTHER);
}

bool CDSITCPReader::handleCRResponse(unsigned, unsigned, ZyIO::error_code ec)
{
    if (mAnswer.port != 0u && !mAuthenticated)
        established();
    delete mBackSocket;
    mBackSocket = nullptr;
    mBackServer = nullptr;
    if (ec != 0)
    {
        handleError(ec);
        return false;
    }
    readHeader();
    return false;
}

void CDSITCPReader::handleError(ZyIO::error_code ec)
{
    char text[tDSIEndpoint::STRING_SIZE];
    if (ec == ZyIO::ERROR_END_OF_STREAM)
        sTrace.sendFormattedMessage("Closing connection from peer %s", mPeer.toString(text));
    else
        sTrace.sendFormattedError("Received invalid message from peer %s - ec=%d,errno=%d", mPeer.toString(text),
                                  static_cast<int>(ec), errno);
    delete this;
}

void CDSITCPReader::traceDSI()
{
    if (!DSITap::installed())
        return;
    CZyString name;
    int major = 0;
    int minor = 0;
    if (!DSIServiceRegistry::get(mHeader.serverID, name, major, minor) &&
        !DSIServiceRegistry::get(mHeader.clientID, name, major, minor))
        return;
    std::uint32_t updateId = 0u;
    if (mPayloadUsed >= DSI::EVENT_INFO_SIZE)
        std::memcpy(&updateId, mPayload + 8, sizeof updateId);
    void* record = nullptr;
    unsigned const flags = DSITap::hooks().consoleOpen(&record, name.getBuffer(), major, minor, updateId, false);
    if ((flags & DSITap::CONSOLE_IN) != 0u)
    {
        if ((flags & DSITap::CONSOLE_PAYLOAD) == 0u)
        {
            iovec parts[2];
            setPart(parts[0], &mHeader, sizeof mHeader);
            setPart(parts[1], mPayload, mPayloadUsed < DSI::EVENT_INFO_SIZE ? mPayloadUsed : DSI::EVENT_INFO_SIZE);
            DSITap::hooks().consoleWrite(record, parts, 2, true);
        }
        else
        {
            DSI::MessageHeader h = mHeader;
            unsigned offset = 0u;
            std::vector<CDSIFrameReader::tFrame> const& frames = mFramer.frames();
            for (std::size_t i = 0; i < frames.size(); ++i)
            {
                h.flags = frames[i].first;
                h.packetLength = frames[i].second;
                iovec parts[2];
                setPart(parts[0], &h, sizeof h);
                setPart(parts[1], mPayload + offset, frames[i].second);
                DSITap::hooks().consoleWrite(record, parts, 2, i + 1u == frames.size());
                offset += frames[i].second;
            }
        }
    }
    if (record != nullptr)
        DSITap::hooks().consoleClose(record);
}
