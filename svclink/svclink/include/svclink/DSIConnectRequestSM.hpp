#ifndef SVCLINK_DSICONNECTREQUESTSM_HPP
#define SVCLINK_DSICONNECTREQUESTSM_HPP

// One attach of a client: the name registry's attach, then the links in the
// configured order (IPC, TCP), falling back to message passing; always
// finished in the sender thread.
//
// Environment:
//   DSI_TRANSPORT_LOAD_ORDER  "mp", "tcp", "ipc", "tcp,ipc" or "ipc,tcp"
//                             (default) - links tried before message passing
//   DSI_FORCE_TCP, DSI_FORCE_IPC  1 or more: try the link for a server on
//                             the own node too
//   DSI_TCP_CONNECT_TIMEOUT_MS  time-out of one TCP connect attempt in ms
//                             (default 10000; for tests)
#include <svclink/DSI.hpp>

#include <corekit_net/ZyIOErrorCode.hpp>

#include <atomic>
#include <cstdint>

class CDSIClient;
class CDSIConnection;

namespace ZyIO
{
class Dispatcher;
class NativeTimer;
template <class TEndpoint> class StreamSocket;
namespace IPv4
{
class Endpoint;
}
} // namespace ZyIO

class CDSIConnectRequestSM
{
public:
    explicit CDSIConnectRequestSM(CDSIClient& client);
    ~CDSIConnectRequestSM();
    CDSIConnectRequestSM(CDSIConnectRequestSM const&) = delete;
    CDSIConnectRequestSM& operator=(CDSIConnectRequestSM const&) = delete;

    // Attaches and tries the links; the result is handed to the sender
    // thread.
    void prepare();
    bool connectViaMessagePassing();
    bool connectViaIPC();
    // In the sender thread: the server's IPC answer.
    void finalizeConnectRequestIPC(DSI::IPCConnectRequestInfo const& info);
    void finalizeIPC(DSI::IPCConnectRequestInfo const& info) { finalizeConnectRequestIPC(info); }

    // TCP thread: the TCP attempt and its completions.
    void prepareTCP(ZyIO::Dispatcher& reactor);
    void handleConnected(ZyIO::error_code ec);
    bool handleRequestSent(unsigned id, unsigned count, ZyIO::error_code ec);
    bool handleResponseReceived(unsigned count, ZyIO::error_code ec);
    void handleFinallyConnected(ZyIO::error_code ec);
    bool handleTimerTimeout(ZyIO::error_code ec);
    void handleFailure(ZyIO::error_code ec);
    // The TCP thread ends, or never ran the attempt: it ends as failed.
    void abandonTCP();

    // In the sender thread: completes or undoes the attach and deletes this.
    void finalize();
    void finalizeOnTcp();
    void finalizeOnTcpFailure();
    void finalizeOnIPCFailure();

    std::int64_t getStartTime() const { return mStartNs; }
    // The client goes, or attaches again, while this is on its way: this
    // touches the client no more and is deleted at its end (at once while
    // it waits for an IPC answer).
    void abandon();

private:
    typedef void (CDSIConnectRequestSM::*tFinalize)();

    void finalizeMessagePassing();
    // Cancels what the TCP attempt still has pending (TCP thread).
    void endTCP(bool keepSocket);
    void handOver(tFinalize function);
    void waitForServer(SPartyID const& refused);

    CDSIClient& mClient;
    // The client's connection, kept: the TCP thread must not reach it
    // through a client that may be gone.
    CDSIConnection* mConnection;
    SConnectionInfo mAttachInfo;
    SIPCConnectionInfo mIPCInfo;
    STCPConnectionInfo mTCPInfo;
    ZyIO::StreamSocket<ZyIO::IPv4::Endpoint>* mSocket;
    ZyIO::NativeTimer* mTimer;
    ZyIO::Dispatcher* mReactor;
    unsigned mOperation;
    // The 48-byte connect request; the 8-byte answer lands in its body.
    unsigned char mRequest[48];
    tFinalize mFinalize;
    int mIpcFd;
    std::int64_t mStartNs;
    bool mConnected;
    // Set by the attaching thread, read where the end runs.
    std::atomic<bool> mAbandoned;
    // From the TCP request being queued until its end is handed to the
    // sender thread: the TCP thread may still use this object.
    std::atomic<bool> mTCPRunning;
    // The TCP link came up: the TCP attach's parties were used.
    bool mTCPCameUp;
};

#endif
