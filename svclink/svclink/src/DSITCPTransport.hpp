#ifndef SVCLINK_DSITCPTRANSPORT_HPP
#define SVCLINK_DSITCPTRANSPORT_HPP

// The inner parts of the TCP transport: the shared socket implementation,
// the command queue through which other threads hand socket work to
// "DSITCP_receiverThread", the reader of accepted connections and the TCP
// side of a connection. Everything here runs in the TCP thread except
// IONotifiableEventQueue::push and the direct send of CDSITCPSocket.
#include <svclink/DSI.hpp>
#include <svclink/DSIFrameReader.hpp>
#include <svclink/DSIListenAddresses.hpp>
#include <svclink/DSITCPQueue.hpp>

#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZySharedPtr.hpp>
#include <corekit_net/NetworkMonitor.hpp>
#include <corekit_net/ZyAutoArray.hpp>
#include <corekit_net/ZyIODispatcher.hpp>
#include <corekit_net/ZyIOEndpoint.hpp>
#include <corekit_net/ZyIOSocket.hpp>
#include <corekit_net/ZyIOStallWatch.hpp>

#include <atomic>
#include <functional>
#include <utility>
#include <deque>
#include <vector>

class CDSIConnection;
class CDSIConnectRequestSM;
class CDSIServer;

typedef ZyIO::IPv4::Endpoint tDSIEndpoint;
typedef ZyIO::StreamSocket<tDSIEndpoint> tDSIStreamSocket;
typedef ZyIO::Acceptor<tDSIEndpoint> tDSIAcceptor;

namespace DSITCP
{
// Longest accepted message body (event information and payload) and the
// largest segment, as over message passing.
unsigned const MAX_SEGMENT = DSI::MAX_SEGMENT_SIZE;

// Server answer and client request body of the connect handshake.
typedef DSI::TCPConnectRequestInfo TCPConnectRequestInfo;

} // namespace DSITCP

// Reads one accepted connection; deletes itself when the connection ends.
class CDSITCPReader final : private CDSIFrameReader::IHandler, private ZyIO::StallWatch::Entry
{
public:
    // Takes the socket over; call start() next.
    CDSITCPReader(CDSIConnection& connection, tDSIStreamSocket& socket);
    ~CDSITCPReader();
    // Starts the deadline and the reading; with no deadline to be had the
    // connection is dropped (the reader is gone then).
    void start(ZyIO::StallWatch& stalls);
    CDSITCPReader(CDSITCPReader const&) = delete;
    CDSITCPReader& operator=(CDSITCPReader const&) = delete;

    void handleBackConnected(ZyIO::error_code ec);
    bool handleCRResponse(unsigned id, unsigned count, ZyIO::error_code ec);
    void handleError(ZyIO::error_code ec);

    // Intrusive list of the live readers of a connection.
    CDSITCPReader* mNext;
    CDSITCPReader* mPrev;

private:
    bool handleFrameMessage(DSI::MessageHeader const& header, unsigned char* body, unsigned length) override;
    void handleFrameError(ZyIO::error_code ec, char const* why) override;
    void handleFrameStarted() override;
    // A frame begun but not finished in time, or no handshake in time.
    void handleStalled() override;
    // Starts the deadline; false (connection dropped) when it cannot be kept.
    bool watchFor(unsigned timeoutMs);
    void readHeader();
    // True reads the next message at once.
    bool handleCompleteMessage();
    void handleConnectRequest();
    void traceDSI();
    void answer(std::uint32_t address, std::uint32_t port);
    // The peer answered a handshake or sent a message for one of our
    // servers: no handshake deadline any more.
    void established();

    CDSIConnection& mConnection;
    tDSIStreamSocket mSocket;
    CDSIFrameReader mFramer;
    tDSIEndpoint mPeer;
    DSI::MessageHeader mHeader;
    // The body of the message being handled (malloc'ed; handed on).
    unsigned char* mPayload;
    unsigned mPayloadUsed;
    // Server side of the handshake.
    CDSIServer* mBackServer;
    tDSIStreamSocket* mBackSocket;
    DSITCP::TCPConnectRequestInfo mAnswer;
    DSI::MessageHeader mRequestHeader;
    // See established().
    bool mAuthenticated;
    // Holds the half-frame and handshake deadline.
    ZyIO::StallWatch* mStalls;
};

// The TCP side of one connection.
struct CDSITCPSide
{
    CDSITCPSide();
    ~CDSITCPSide();

    ZyIO::Dispatcher* reactor;
    tDSIStreamSocket accepted;
    tDSIAcceptor* mainAcceptor;
    std::vector<tDSIAcceptor*> extraAcceptors;
    NetworkMonitor* monitor;
    IONotifiableEventQueue* queue;
    // Where the listeners listen, and whom they accept.
    DSITCP::ListenAddresses listen;
    CDSITCPReader* readers;
    // Arms the acceptors that wait for no connection again a while after an
    // accept failed (descriptors exhausted, ...); TCP thread only.
    ZyIO::AcceptPause* acceptPause;
    // The deadlines of the accepted connections.
    ZyIO::StallWatch* stalls;
    std::function<void(tDSIAcceptor&)> armAcceptor;
    // Connect attempts running in the TCP thread.
    std::vector<CDSIConnectRequestSM*> attempts;
    // The TCP thread ended at once (no reactor): a later start runs a new one.
    std::atomic<bool> threadFailed;
};

#endif
