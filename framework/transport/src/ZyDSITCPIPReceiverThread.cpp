/*
 * Receives DSI messages over TCP on one thread that runs a reactor loop. Listening sockets accept
 * into one shared socket, each connection that passes the address check moves into a reader, and
 * the reader's framer hands complete messages to handleMessage, which dispatches them by command.
 * A reader lives in a list owned by the private part and deletes itself when its connection ends
 * or stalls. The constructor tries to bind the listeners, and run() keeps trying until that works.
 * Commands, stop() among them, reach the loop through the communication data's command queue. The
 * root variant at the end passes connection requests on to another process.
 */
#include <transport/ZyDSIFunctionCallEvent.hpp>
#include <transport/ZyDSIChildForwarder.hpp>
#include <transport/ZyDSITCPIPReceiverThread.hpp>
#include <transport/ZyOrvexTCPSocket.hpp>

#include <model/ZyDSIStartupOptions.hpp>

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyThread.hpp>

#include <svclink/DSIFrameReader.hpp>
#include <svclink/DSIListenAddresses.hpp>
#include <svclink/DSITCPQueue.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyBinder.hpp>
#include <corekit/ZySyslog.hpp>
#include <corekit_net/NetworkMonitor.hpp>
#include <corekit_net/ZyIOStallWatch.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <vector>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSITCPIPReceiverThread_global(
    "sys_orvex_comm_dsi_CZyDSITCPIPReceiverThread", "global");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSITCPIPReceiverThread_run(
    "sys_orvex_comm_dsi_CZyDSITCPIPReceiverThread", "run");
CZyTraceScopeDef gsTraceServerScopeDef_sys_marlock_dsi_CZyDSITCPReader_global("sys_marlock_dsi_CZyDSITCPReader",
                                                                              "global");

namespace
{
CZyTraceScope const sGlobal(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSITCPIPReceiverThread_global);
CZyTraceScope const sRun(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSITCPIPReceiverThread_run);
CZyTraceScope const sReader(gsTraceServerScopeDef_sys_marlock_dsi_CZyDSITCPReader_global);

typedef ZyIO::Acceptor<ZyIO::IPv4::Endpoint> tAcceptor;

// Takes the address in host order and prints the highest byte first: 0x7F000001 becomes 127, 0, 0,
// 1.
void traceAddress(CZyTraceScope const& scope, char const* format, std::uint32_t a)
{
    scope.sendFormattedMessage(format, static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 0xFF),
                               static_cast<int>((a >> 8) & 0xFF), static_cast<int>(a & 0xFF));
}
} // namespace

// Serves one accepted connection; deletes itself when it ends.
class CZyDSITCPReader final : private CDSIFrameReader::IHandler, private ZyIO::StallWatch::Entry
{
public:
    // Moves the socket out of the shared accept socket, so that one can take the next connection.
    // The framer is built on mConnection and not on the argument, which is empty by then. The
    // reader then puts itself at the head of the list.
    CZyDSITCPReader(CZyDSITCPIPReceiverThread& receiver, CZyDSITCPIPReceiverThread::tConnection& accepted,
                    CZyDSITCPReader*& list, ZyIO::StallWatch& stalls)
        : mReceiver(receiver), mConnection(std::move(accepted)),
          mFramer(mConnection, *this, CDSIFrameReader::VERSION_SKIP_BODY, sRun), mStalls(stalls), mKnown(false),
          mList(list), mNext(list), mPrev(nullptr)
    {
        mPeer = mConnection.getPeerEndpoint();
        if (list != nullptr)
            list->mPrev = this;
        list = this;
    }
    // Unlinks the reader from both neighbours. One without a predecessor is the head, so the
    // owner's head pointer moves on to the next reader; the private part's destructor relies on
    // this to empty its list.
    ~CZyDSITCPReader()
    {
        if (mPrev != nullptr)
            mPrev->mNext = mNext;
        else
            mList = mNext;
        if (mNext != nullptr)
            mNext->mPrev = mPrev;
        mConnection.close();
    }
    // The reader may be gone when this returns (no deadline to be had).
    void start()
    {
        // A peer that never completes a frame is dropped; one that has may
        // stay idle between frames (a server's connection back to us
        // carries nothing until it has an answer).
        if (!mStalls.watch(*this, CDSIFrameReader::handshakeTimeoutMs()))
        {
            char text[ZyIO::IPv4::Endpoint::STRING_SIZE];
            ZySyslog::logMsg(0, ZySyslog::ERROR, "DSI TCP RECV: connection from %s dropped: no timer for its deadline",
                             mPeer.toString(text));
            // This deletes the reader, so nothing may touch a member afterwards, hence the
            // immediate return.
            handleError(ZyIO::ERROR_OTHER);
            return;
        }
        // Reading starts only once the deadline is set, so a peer that sends nothing is covered
        // from the beginning.
        mFramer.resume();
    }
    CZyDSITCPReader* next() const { return mNext; }

private:
    // Gives a frame its own time limit from the moment it starts. Before the first complete frame
    // nothing is changed, so the deadline set in start() keeps running and a peer cannot extend it
    // by beginning a frame.
    void handleFrameStarted() override
    {
        // Cannot fail: the watch's timer was made with the first deadline.
        if (mKnown)
            mStalls.watch(*this, CDSIFrameReader::frameTimeoutMs());
    }
    // The deadline passed. mKnown tells the two cases apart: a later frame that stayed incomplete,
    // or a peer that never completed one. Both end the connection and delete the reader.
    void handleStalled() override
    {
        char text[ZyIO::IPv4::Endpoint::STRING_SIZE];
        sReader.sendFormattedError(mKnown ? "Frame from peer %s not complete in time: connection dropped"
                                          : "No complete frame from peer %s in time: connection dropped",
                                   mPeer.toString(text));
        handleError(ZyIO::ERROR_OTHER);
    }
    // Called with a complete frame. The body now belongs to handleMessage, which frees it on every
    // path, so it must not be used or freed here afterwards.
    bool handleFrameMessage(DSI::MessageHeader const& header, unsigned char* body, unsigned length) override
    {
        mKnown = true;
        // The frame is complete, so its deadline goes; the next one is set when another frame
        // starts. Until then the connection may stay idle without limit.
        mStalls.unwatch(*this);
        _SZyDSIMessage message;
        static_cast<DSI::MessageHeader&>(message) = header;
        if (mReceiver.handleMessage(message, body, length, mConnection))
            return true;
        // The receiver rejected the command. The reader, and the framer inside it, are gone after
        // this call; false is all that may still be handed back.
        handleError(0);
        return false;
    }
    // The text is optional: with a null one only the general line from handleError is traced.
    void handleFrameError(ZyIO::error_code ec, char const* why) override
    {
        if (why != nullptr)
            sRun.sendFormattedError("DSI TCP RECV: %s", why);
        handleError(ec);
    }
    // The single way a reader ends itself. An end of stream is traced as a normal close, anything
    // else as an error; a rejected command arrives with ec 0 and so also counts as an error.
    // Callers must return without touching the reader again.
    void handleError(ZyIO::error_code ec)
    {
        char text[ZyIO::IPv4::Endpoint::STRING_SIZE];
        if (ec == ZyIO::ERROR_END_OF_STREAM)
            sReader.sendFormattedMessage("Closing connection from peer %s", mPeer.toString(text));
        else
            sReader.sendFormattedError("Received invalid message from peer %s - ec=%d,errno=%d", mPeer.toString(text),
                                       static_cast<int>(ec), errno);
        // A pending export description must not keep an answer socket
        // whose reader is gone.
        mReceiver.handleSocketClose(mConnection);
        // Last statement on purpose: the destructor unlinks the reader and closes the socket, and
        // the receiver has already forgotten the address of mConnection.
        delete this;
    }

    CZyDSITCPIPReceiverThread& mReceiver;
    // Declared before mFramer, which is constructed from it; members are initialised in this
    // order.
    CZyDSITCPIPReceiverThread::tConnection mConnection;
    CDSIFrameReader mFramer;
    ZyIO::StallWatch& mStalls;
    // A complete frame came: idle between frames is allowed.
    bool mKnown;
    ZyIO::IPv4::Endpoint mPeer;
    // A reference to the owner's head pointer, not a copy, so that the destructor can move the
    // head.
    CZyDSITCPReader*& mList;
    CZyDSITCPReader* mNext;
    CZyDSITCPReader* mPrev;
};

// The state of the receive loop: the reactor, the listeners, the live readers and the link to the
// command queue. It is kept apart from the thread object, which creates it in its constructor and
// deletes it in its destructor.
class CZyDSITCPIPReceiverThread::CZyDSIPrivate
{
public:
    // Also creates the main acceptor; the receiver's constructor tests whether it is open before
    // binding. The queue stays null until bindServerSockets has a listening socket.
    explicit CZyDSIPrivate(CZyDSITCPIPReceiverThread& owner)
        : owner(owner), monitor(nullptr), listening(false), reactor(32), accepted(&reactor), queue(nullptr),
          readers(nullptr), stalls(reactor), acceptPause(reactor), server(new tAcceptor(&reactor))
    {
    }
    // Takes things down while the reactor still exists, since members are destroyed only after
    // this body. The queue goes first so that no command is left waiting for this part, then the
    // readers, the monitor and the listeners.
    ~CZyDSIPrivate()
    {
        if (queue != nullptr)
        {
            // From now on commands run at once; those still queued (a stop
            // that came before the loop ran, say) run now, while this
            // part still exists.
            queue->detach();
            // Each event is finalised and then deleted here, because pop() took it out of the
            // queue.
            while (SocketEvent* e = queue->pop())
            {
                IONotifiableEventQueue::finalizeEvent(*e);
                delete e;
            }
        }
        // Ends because each reader's destructor sets the head to the next reader.
        while (readers != nullptr)
            delete readers;
        delete monitor;
        server.reset();
        extra.clear();
        accepted.close();
    }

    // Result of an accept on any of the listeners; the new connection is in accepted. False is
    // returned only after a failed accept, where acceptPause takes over the arming.
    bool handleTCPAccept(ZyIO::IPv4::Endpoint const& peer, ZyIO::error_code ec)
    {
        if (ec != 0)
        {
            // Descriptors exhausted, mostly: the listeners rest, then every
            // one without a pending accept is armed again.
            acceptPause.pause(ec, "the framework's TCP listener", [this] { armIdle(); });
            return false;
        }
        char text[ZyIO::IPv4::Endpoint::STRING_SIZE];
        // The peer's address is checked before a reader exists, so nothing a refused peer sends is
        // read.
        if (!listen.accepts(peer.getAddress()))
        {
            sRun.sendFormattedError("DSI TCP RECV: refused TCP connection from untrusted peer %s", peer.toString(text));
            // All listeners share this socket, so a refused connection has to be closed before the
            // next accept uses it.
            accepted.close();
            return true;
        }
        sRun.sendFormattedMessage("Accepted TCP connection from %s", peer.toString(text));
        // The reader takes the socket over and enters itself into readers, so no pointer is stored
        // here. It may already be deleted when start() returns, so it must not be used after that.
        CZyDSITCPReader* reader = new CZyDSITCPReader(owner, accepted, readers, stalls);
        reader->start();
        return true;
    }

    // Arms the listeners that have no accept pending. POLLIN in the reactor's mask for a
    // descriptor marks a pending accept, so calling this repeatedly does not arm a listener twice.
    // The main acceptor counts only while it is open.
    void armIdle()
    {
        std::vector<tAcceptor*> all;
        if (server && server->isOpen())
            all.push_back(server.get());
        for (std::unique_ptr<tAcceptor>& a : extra)
            all.push_back(a.get());
        for (tAcceptor* a : all)
            if ((reactor.getMask(a->getDescriptor()) & POLLIN) == 0)
                arm(*a);
    }

    // Applies a queued socket event to the reactor; context is the pointer bindServerSockets gave
    // to notifyOnEvent.
    static void applyCommand(void* context, SocketEvent& event)
    {
        DSITCP::applySocketEvent(event, static_cast<CZyDSIPrivate*>(context)->reactor);
    }

    // Has the signature a function call event needs. stop() posts it to the command queue instead
    // of calling the reactor from its own thread.
    static void stopTCPLoop(void* self, void*) { static_cast<CZyDSIPrivate*>(self)->reactor.stop(0); }

    // Every listener accepts into the same socket and reports to the same handler. The handler
    // therefore has to move the socket away or close it before it returns.
    bool arm(tAcceptor& acceptor)
    {
        return acceptor.async_accept(accepted, binder1st(&CZyDSIPrivate::handleTCPAccept, *this)) != 0u;
    }

    // A further listener on the listening port; false when the address
    // cannot be bound (yet).
    bool addListener(std::uint32_t address, int port)
    {
        // Until the listener is bound and armed only this pointer owns it, so a failure destroys
        // it and leaves extra unchanged.
        std::unique_ptr<tAcceptor> a(new tAcceptor(&reactor));
        if (!DSITCP::bindAndListen(*a, address, port) || !arm(*a))
            return false;
        // The vector holds pointers, so the acceptor stays at its address when the vector grows,
        // while its accept is pending.
        extra.push_back(std::move(a));
        return true;
    }

    CZyDSITCPIPReceiverThread& owner;
    NetworkMonitor* monitor;
    // Set once the main listener is bound and listening. run() enters the reactor and stop() posts
    // its command only when it is true.
    bool listening;
    // Declared before the sockets, timers and acceptors built on it, so it is constructed before
    // them and destroyed after them.
    ZyIO::Dispatcher reactor;
    ZyIO::StreamSocket<ZyIO::IPv4::Endpoint> accepted;
    std::vector<std::unique_ptr<tAcceptor>> extra;
    // Null until bindServerSockets succeeds; the destructor detaches the queue only if it was
    // taken.
    IONotifiableEventQueue* queue;
    CZyDSITCPReader* readers;
    // Outlive the readers (deleted in the destructor's body).
    ZyIO::StallWatch stalls;
    ZyIO::AcceptPause acceptPause;
    DSITCP::ListenAddresses listen;
    std::unique_ptr<tAcceptor> server;
};

std::atomic<CZyDSITCPIPReceiverThread*> CZyDSITCPIPReceiverThread::sInstance(nullptr);

// Prepares the shared communication data and makes the first attempt to bind. A failure is only
// logged: the object stays usable and run() tries again. The private part has to exist before
// setDispatcher, which is given the reactor inside it.
CZyDSITCPIPReceiverThread::CZyDSITCPIPReceiverThread(ZySystemConfig::SZyThreadConfig const& threads,
                                                     CZyComponentRegistry const& registry,
                                                     CZyBinarySemaphore* startSemaphore,
                                                     ZyApplication::SZyDSIConfig const& config)
    : CZyDSIReceiverBaseThread(threads, registry, startSemaphore, config), mpPrivate(nullptr), mStop(true)
{
    CZyDSICommunicationData& data = *mpCommunicationData;
    data.mForceTCP = ZyStartupOptions::getDSIForceTcp();
    mpPrivate = new CZyDSIPrivate(*this);
    data.setDispatcher(&mpPrivate->reactor);
    CZyDSICommunicationData::sTCPConnectedHook = &CZyDSIReceiverBaseThread::handleTCPConnectRequestAfterConnect;
    mTCP = true;
    unsigned short const self = CZyThread::currentContextID();
    // The context ID fills the low 16 bits and the high half is all ones: context 5 gives
    // 0xFFFF0005.
    CZyComponentReferenceSingleton::setComponentReference(static_cast<std::uint32_t>(self) | 0xFFFF0000u);
    sGlobal.sendFormattedMessage(
        "DSI RECV: CZyDSITCPIPReceiverThread::CZyDSITCPIPReceiverThread() context: %d ForceTCP %d",
        static_cast<int>(self), data.mForceTCP.load() ? 1 : 0);
    data.mTCPReceiverContextID = self;
    mStop = false;
    // Without the environment variable the process uses loopback as its own address, stored in
    // host order as 0x7F000001.
    char const* own = std::getenv("DSI_IP_ADDRESS");
    data.mOwnIPAddress = ZyPrivate::CZyIPv4Address(own != nullptr ? own : "127.0.0.1").getHostOrder();
    if (mpPrivate->server->isOpen())
        bindServerSockets();
    else
        ZySyslog::logMsg(0, ZySyslog::INFO, "TCP/IP stack not available");
    // Separates the two failures: no socket could be opened at all, or there is one but it could
    // not be bound and set to listen.
    if (!mpPrivate->server->isOpen())
    {
        ZySyslog::logMsg(0, ZySyslog::INFO, "TCP/IP stack not available (mSerevr)");
        sGlobal.sendError("DSI TCP RECV: CZyDSITCPIPReceiverThread::CZyDSITCPIPReceiverThread() TCP/IP not "
                          "available (mServer) ");
    }
    else if (!mpPrivate->listening)
    {
        ZySyslog::logMsg(0, ZySyslog::INFO, "TCP/IP stack not available");
        sGlobal.sendError("DSI TCP RECV: CZyDSITCPIPReceiverThread::CZyDSITCPIPReceiverThread() TCP/IP not available ");
    }
    else
        sGlobal.sendMessage("DSI TCP RECV: CZyDSITCPIPReceiverThread::CZyDSITCPIPReceiverThread() TCP/IP available ");
    sInstance = this;
}

// Withdraws everything in the shared data that refers to this receiver before deleting the private
// part, since the dispatcher registered there is the reactor inside it. The start semaphore is
// only forgotten, not deleted.
CZyDSITCPIPReceiverThread::~CZyDSITCPIPReceiverThread()
{
    sGlobal.sendMessage("DSI RECV: CZyDSITCPIPReceiverThread::~CZyDSITCPIPReceiverThread()");
    CZyDSICommunicationData& data = *mpCommunicationData;
    data.setDispatcher(nullptr);
    CZyDSICommunicationData::sTCPConnectedHook = nullptr;
    data.mTCPServerBound = false;
    data.mOwnTCPPort = 0u;
    delete mpPrivate;
    mpPrivate = nullptr;
    mpStartSemaphore = nullptr;
    sInstance = nullptr;
}

bool CZyDSITCPIPReceiverThread::isListening() const
{
    return mpPrivate != nullptr && mpPrivate->listening;
}

std::uint16_t CZyDSITCPIPReceiverThread::parseIPs(char const* list, std::uint32_t* out, std::uint16_t max)
{
    return static_cast<std::uint16_t>(DSITCP::parseAddressList(list, out, max, sGlobal, "DSI RECV:"));
}

// Sets up the main listener on the first address and further ones on the same port for the
// remaining addresses. A return before listening is set lets run() call this again in its next
// round. A further address that cannot be bound is not a failure: it is handed to the network
// monitor.
void CZyDSITCPIPReceiverThread::bindServerSockets()
{
    if (mpPrivate == nullptr)
        return;
    CZyDSIPrivate& p = *mpPrivate;
    CZyDSICommunicationData& data = *mpCommunicationData;
    p.listen = DSITCP::listenAddresses(sGlobal, "DSI RECV:");
    std::vector<std::uint32_t> const& addresses = p.listen.addresses;
    // Port 0 lets the system choose a free port, which is read back after listen().
    ZyIO::IPv4::Endpoint const main(static_cast<int>(addresses[0]), 0);
    if (p.server->bind(main) != 0)
    {
        sGlobal.sendFormattedError("DSI RECV: mServer.bind failed %d", errno);
        return;
    }
    if (p.server->listen(10) != 0)
    {
        sGlobal.sendFormattedError("DSI RECV: mServer.listen failed %d", errno);
        return;
    }
    int port = p.server->getEndpoint().getPort();
    // The chosen port must also be free on the other addresses. The first choice counts as one
    // pick, so the loop starts at 1 and at most MAX_PORT_PICKS ports are considered.
    for (int pick = 1; pick < DSITCP::MAX_PORT_PICKS && DSITCP::portTakenOnOthers(addresses, port); ++pick)
    {
        // The old listener keeps its port until the new one is bound, so the system cannot offer
        // the same port again. If the new one fails, the old listener and its port stay in use.
        std::unique_ptr<tAcceptor> again(new tAcceptor(&p.reactor));
        if (!DSITCP::bindAndListen(*again, addresses[0], 0))
            break;
        p.server = std::move(again);
        port = p.server->getEndpoint().getPort();
    }
    p.listening = true;
    // The port is stored before the flag that announces it. It also has to be there before a
    // monitor exists, because handleNewNetworkInterface reads it from here.
    data.mOwnTCPPort = static_cast<std::uint32_t>(port);
    data.mTCPServerBound = true;
    ZySyslog::logMsg(0, ZySyslog::INFO, "Listening on port %d", port);
    sGlobal.sendFormattedMessage("Listening on  port %d", port);
    // Through the path a pause after a failed accept takes.
    if (!p.acceptPause.armSoon([&p] { p.armIdle(); }))
        p.armIdle();
    p.queue = &data.getCommandQueue();
    p.queue->reopen();
    // Runs from the last address down to index 1, since index 0 is the main listener. With three
    // addresses it visits 2 and then 1; with one address it does nothing.
    for (std::size_t i = addresses.size(); i-- > 1u;)
    {
        if (p.addListener(addresses[i], port))
        {
            traceAddress(sGlobal, "DSI TCP RECV: server socket bind to address %d.%d.%d.%d , succeeded.", addresses[i]);
            continue;
        }
        traceAddress(sGlobal, "DSI TCP RECV:Cannot bind server socket to address %d.%d.%d.%d, waiting for interface.",
                     addresses[i]);
        bool bound = false;
        // The first address that fails creates the monitor, and later ones share it. The bind is
        // then tried once more, because the interface may have come up between the failed attempt
        // and the start of the monitor.
        if (p.monitor == nullptr)
        {
            p.monitor = new NetworkMonitor(&CZyDSITCPIPReceiverThread::handleNewNetworkInterface, this);
            if (p.monitor->isValid())
            {
                p.reactor.enqueueEvent(p.monitor->getDescriptor(), new CDSINetworkNotificationEvent(*p.monitor));
                sGlobal.sendFormattedMessage("DSI TCP RECV: addMonitor %d\n", p.monitor->getDescriptor());
            }
            bound = p.addListener(addresses[i], port);
        }
        if (!bound)
            p.monitor->addAwaitedAddress(addresses[i]);
    }
    // An awaited interface that came up meanwhile.
    if (p.monitor != nullptr)
        p.monitor->checkNow();
    // Comes last, so the queue starts to drive the reactor once the listeners are in place.
    p.queue->notifyOnEvent(&p.reactor, &CZyDSIPrivate::applyCommand, &p);
}

// Callback for the monitor; context is the receiver that created it, and the last argument is not
// used.
void CZyDSITCPIPReceiverThread::handleNewNetworkInterface(void* context, unsigned address, void*)
{
    if (context != nullptr)
        static_cast<CZyDSITCPIPReceiverThread*>(context)->handleNewNetworkInterface(address);
}

// Adds a listener for an awaited address that has appeared, on the port the main listener already
// has. If it cannot be bound, that is only traced.
void CZyDSITCPIPReceiverThread::handleNewNetworkInterface(unsigned address)
{
    if (mpPrivate == nullptr)
        return;
    int const port = static_cast<int>(mpCommunicationData->mOwnTCPPort.load());
    if (mpPrivate->addListener(address, port))
        traceAddress(sGlobal, "DSI tcp RECV:Bound socket to new network interface %d.%d.%d.%d ", address);
    else
        traceAddress(sGlobal, "DSI tcp RECV:Cannot bind socket to new network interface %d.%d.%d.%d", address);
}

// Waits for the start semaphore, then repeats rounds of opening, binding and running the reactor
// until mStop is set. The thread is marked as the reactor thread for exactly the time the loop
// runs.
void CZyDSITCPIPReceiverThread::run()
{
    if (mpStartSemaphore != nullptr)
        mpStartSemaphore->lock();
    ZyPrivate::CZyOrvexTCPSocket::setReactorThread(true);
    while (!mStop)
    {
        sRun.sendMessage("DSI RECV TCP: MsgReceive() enter");
        if (!mpPrivate->server->isOpen())
        {
            bool const opened = mpPrivate->server->open() == 0;
            ZySyslog::logMsg(0, ZySyslog::INFO, "DSI RECV TCP: try open mServer: %d ", opened ? 1 : 0);
        }
        if (mpPrivate->server->isOpen() && !mpPrivate->listening)
        {
            bindServerSockets();
            sRun.sendFormattedMessage("DSI RECV: CZyDSITCPIPReceiverThread::run() TCP/IP available: %d ",
                                      mpPrivate->listening ? 1 : 0);
        }
        // The reactor runs until it is stopped. Without a listener the thread sleeps 200 ms and
        // tries again, so a stop request is noticed after at most about that time.
        if (mpPrivate->server->isOpen() && mpPrivate->listening)
            mpPrivate->reactor.run();
        else if (!mStop)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sRun.sendMessage("DSI RECV TCP: MsgReceive() leave");
    }
    ZyPrivate::CZyOrvexTCPSocket::setReactorThread(false);
}

// The flag is set before the thread is woken, so that run() finds it whether it was waiting for
// the semaphore, sleeping between attempts or inside the reactor.
void CZyDSITCPIPReceiverThread::stop()
{
    mStop = true;
    // A receiver whose start never came goes straight to its end.
    if (mpStartSemaphore != nullptr)
        mpStartSemaphore->unlock();
    CZyDSIFunctionCallEvent const command(&CZyDSIPrivate::stopTCPLoop, mpPrivate, nullptr);
    // Before the queue exists the loop sees the flag at its next round.
    if (mpPrivate != nullptr && mpPrivate->listening)
        command.post(mpCommunicationData->getCommandQueue());
}

// Dispatches one complete message and says whether the connection may go on: on false the reader
// drops it.
bool CZyDSITCPIPReceiverThread::handleMessage(_SZyDSIMessage const& header, unsigned char* body, unsigned length,
                                              tConnection& connection)
{
    // Takes over the malloc'ed body and frees it on every return. The handlers below only borrow
    // it and must copy what they want to keep.
    std::unique_ptr<unsigned char, void (*)(void*)> owned(body, &std::free);
    sRun.sendFormattedMessage("DSI TCP RECV: read %d", static_cast<int>(length + 40u));
    switch (header.cmd)
    {
    // The message is ignored but the connection stays, unlike after an unknown command.
    case _SZyDSIMessage::Quit:
        // Only the process itself stops its receiver.
        sRun.sendError("DSI TCP RECV: SZyDSIMessage::Quit received over TCP: refused");
        return true;
    case _SZyDSIMessage::DataRequest:
    case _SZyDSIMessage::DataResponse:
        // The sender's address is taken from the connected socket, not from the message header.
        handleDataMessage(header, header.cmd == _SZyDSIMessage::DataResponse, body, length, true,
                          connection.getPeerEndpoint().getAddress());
        return true;
    case _SZyDSIMessage::ConnectRequest:
    {
        STCPSocketInfo answer = {0u, 0u};
        // False means that there is no answer to send now. An export description that is still
        // pending can hold this connection as its answer socket, which is why handleSocketClose
        // has to run before the connection goes.
        if (!handleTCPConnectRequest(header, body, length, answer, connection))
            return true;
        long n;
        // MSG_DONTWAIT keeps a peer that does not read from blocking the loop that serves all
        // connections, and MSG_NOSIGNAL turns a broken connection into an error instead of
        // SIGPIPE. Only an interrupted call is repeated; other failures are traced and the
        // connection is kept.
        do
            n = ::send(connection.getDescriptor(), &answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            sRun.sendFormattedError("DSI RECV: write_some failed %d", errno);
        return true;
    }
    case _SZyDSIMessage::DisconnectRequest:
        handleTCPDisconnectRequest(header, connection.getPeerEndpoint().getAddress());
        return true;
    default:
        sRun.sendError("DSI TCP RECV: unrecognized command received on receive allocation channel");
        return false;
    }
}

// Drops the pending exports that would answer on this connection. They are matched by the address
// of the connection object, so it must be the very object that was given to handleMessage.
void CZyDSITCPIPReceiverThread::handleSocketClose(tConnection const& connection)
{
    CZyDSICommunicationData& data = *mpCommunicationData;
    TZyAutoLock<CZyMutex> guard(data.mExportLock);
    std::vector<CZyDSICommunicationData::sExportDescription>& pending = data.mPendingExports;
    for (std::size_t i = 0; i < pending.size();)
    {
        // After an erase the next element moves to index i, so i stays. If elements 0 and 1 both
        // match, both are erased at index 0.
        if (pending[i].answerSocket == &connection)
            pending.erase(pending.begin() + static_cast<long>(i));
        else
            ++i;
    }
}

// ---- root variant ----

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSITCPIPRootReceiverThread_establishMPTCPConnection(
    "sys_orvex_comm_dsi_CZyDSITCPIPRootReceiverThread", "establishMPTCPConnection");

namespace
{
CZyTraceScope const
    sTCPRootForward(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSITCPIPRootReceiverThread_establishMPTCPConnection);
}

CZyDSITCPIPRootReceiverThread::CZyDSITCPIPRootReceiverThread(ZySystemConfig::SZyThreadConfig const& threads,
                                                             CZyProcessContextBlock& block,
                                                             CZyComponentRegistry const& registry,
                                                             CZyBinarySemaphore* startSemaphore,
                                                             ZyApplication::SZyDSIConfig const& config)
    : CZyDSITCPIPReceiverThread(threads, registry, startSemaphore, config), mForwarder(CZyDSIChildForwarder::of(block))
{
}

CZyDSITCPIPRootReceiverThread::~CZyDSITCPIPRootReceiverThread() {}

// Forwards the request to the process with this index. tcp is both input and output: it goes out
// with the message and receives the answer only when the error is 0. A separate answer buffer
// keeps a failed call from leaving half a result in it.
int CZyDSITCPIPRootReceiverThread::establishMPTCPConnection(int processIndex, _SZyDSIMessage const& message,
                                                            STCPSocketInfo& tcp)
{
    STCPSocketInfo answer = {0u, 0u};
    int const error =
        mForwarder.forward(processIndex, message, &tcp, sizeof tcp, &answer, sizeof answer, sTCPRootForward);
    if (error == 0)
        tcp = answer;
    return error;
}
