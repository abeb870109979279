#ifndef SVCLINK_DSICONNECTIONPRIVATE_HPP
#define SVCLINK_DSICONNECTIONPRIVATE_HPP

// The private part of a connection, shared by the sources of the connection
// and its transports.
#include <svclink/DSIConnection.hpp>
#include <svclink/DSISenderTransport.hpp>

#include <corekit/ZyMutex.hpp>
#include <corekit/ZyThreadCtrl.hpp>
#include <corekit_net/ZyIOEndpoint.hpp>
#include <corekit_net/ZyIOErrorCode.hpp>

struct CDSITCPSide;
struct SocketEvent;

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// How long a client waits for the answer to its IPC connect request before
// it falls back to message passing: 10 s, or DSI_IPC_CONNECT_TIMEOUT_MS.
std::int64_t dsiIpcConnectTimeoutNs();

class CMutexGuard
{
public:
    explicit CMutexGuard(CZyMutex& m) : mMutex(m) { mMutex.lock(); }
    ~CMutexGuard() { mMutex.unlock(); }
    CMutexGuard(CMutexGuard const&) = delete;
    CMutexGuard& operator=(CMutexGuard const&) = delete;

private:
    CZyMutex& mMutex;
};

struct CDSIConnection::CDSIPrivate
{
    explicit CDSIPrivate(CDSIConnection& o)
        : owner(o), mutex(true, CZyMutex::RECURSIVE), senderPriority(CZyThreadCtrl::DEFAULTPRIORITY), ipcChannel(-1),
          ipcFd(-1), transport(nullptr), senderRunning(false), exitCode(0), callback(nullptr), periodMs(3000u),
          draining(false), statisticsStub(nullptr), waitingMutex(true, CZyMutex::NON_RECURSIVE),
          waitingCheckQueued(false), serversMutex(true, CZyMutex::RECURSIVE), tcp(nullptr)
    {
    }
    CDSIConnection& owner;
    // The receiver thread's last handled stream, given back by the sender
    // thread: the next receive needs no allocation, and no block of one
    // thread's heap is freed by the other on every message.
    std::atomic<CDSIIStream*> spareStream{nullptr};
    CZyMutex mutex;
    int senderPriority;
    int ipcChannel;
    int ipcFd;
    CDSISenderTransport* transport;
    bool senderRunning;
    int exitCode;
    CDSIGenericFunction* callback;
    unsigned periodMs;
    // Set while deinit frees what is still queued without handling it.
    bool draining;
    // The statistics service of this connection, owned; null while off.
    CDSIServer* statisticsStub;

    // Guards the connection's list of clients waiting for an IPC answer:
    // connect requests start in any attaching thread.
    CZyMutex waitingMutex;
    // The IPC thread has queued a check of that list for the sender thread.
    std::atomic<bool> waitingCheckQueued;
    // Guards the list of servers; recursive, so a server's own code may add
    // or remove servers meanwhile.
    CZyMutex serversMutex;
    // The servers found and still in use (CServerRef), by thread: a remove
    // waits for the uses of other threads.
    std::mutex usesMutex;
    std::condition_variable usesEnded;
    std::vector<std::pair<CDSIServer*, std::thread::id>> uses;
    void use(CDSIServer* server);
    void release(CDSIServer* server);
    void waitUnused(CDSIServer* server);
    // Serialises the start of the IPC side.
    std::mutex ipcStartMutex;
    // Pulse 111 was sent since the last init (under ipcStartMutex).
    bool ipcThreadRequested = false;

    // Opens the IPC channel read-only into ipcFd (DSIIPC.cpp).
    bool openIpcChannel();

    // The TCP side (DSITCPConnection.cpp); null until TCP is started.
    // The registry watch that pulses PULSE_REGISTRY_BACK to the receive
    // channel; 0 while the connection is down.
    int registryWatch = 0;
    void watchRegistry(int chid);
    void unwatchRegistry();
    void registryBack();

    CDSITCPSide* tcp;
    bool handleTCPAccept(ZyIO::IPv4::Endpoint const& peer, ZyIO::error_code ec);
    void handleTCPOutputEvent(SocketEvent& event);
    static void outputEvent(void* context, SocketEvent& event);
};

#endif
