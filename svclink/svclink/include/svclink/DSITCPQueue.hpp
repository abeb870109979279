#ifndef SVCLINK_DSITCPQUEUE_HPP
#define SVCLINK_DSITCPQUEUE_HPP

// The queued-write socket and the event queue of a TCP thread. Other threads
// hand socket work to the thread that runs the reactor as whole events: one
// wake-up byte per event, run in the order pushed. A send goes out directly
// while nothing of the socket is queued; the rest is queued behind, so the
// bytes of one socket keep their order and the sender never blocks.
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZySharedPtr.hpp>
#include <corekit_net/ZyAutoArray.hpp>
#include <corekit_net/ZyIODispatcher.hpp>
#include <corekit_net/ZyIOEndpoint.hpp>
#include <corekit_net/ZyIOSocket.hpp>

#include <atomic>
#include <deque>

#include <sys/uio.h>

class CDSIConnectRequestSM;
class IONotifiableEventQueue;

class CDSITCPSocketImpl
{
public:
    CDSITCPSocketImpl(int fd, ZyIO::Dispatcher* reactor);
    // Closes a descriptor that is still open without the reactor: by then
    // nothing of it is registered.
    ~CDSITCPSocketImpl();
    CDSITCPSocketImpl(CDSITCPSocketImpl const&) = delete;
    CDSITCPSocketImpl& operator=(CDSITCPSocketImpl const&) = delete;

    // Any thread: one non-blocking send while nothing is queued, the rest
    // (or all of it) queued as a write event of self. Returns the bytes
    // sent at once, or -1 with errno set when the send failed for another
    // reason than a full buffer (nothing queued then). err is the send's
    // errno (0 when it took everything or nothing was tried).
    static long sendOrQueue(TZySharedPtr<CDSITCPSocketImpl> const& self, IONotifiableEventQueue* queue,
                            iovec const* parts, int count, int& err);

    // Completion of a queued write (TCP thread).
    bool handleSentData(unsigned id, unsigned written, ZyIO::error_code ec);
    // Close event (TCP thread): now, or once the writes still running end.
    void closeAfterWrites();
    // Without a TCP thread: close at once.
    void closeDirect();

    ZyIO::StreamSocket<ZyIO::IPv4::Endpoint> mSocket;
    std::atomic<unsigned> mPending;
    bool mCloseRequested;
};

typedef TZySharedPtr<CDSITCPSocketImpl> tDSISocketImplPtr;

struct SocketEvent
{
    enum Kind
    {
        WRITE = 1,
        CLOSE = 2,
        GENERIC = 3,
        STOP = 4,
        // function(first, second) in the TCP thread; at once when no TCP
        // thread serves the queue any more.
        FUNCTION = 5
    };
    typedef void (*tFunction)(void* first, void* second);

    explicit SocketEvent(int k) : kind(k), length(0u), sm(nullptr), function(nullptr), first(nullptr), second(nullptr)
    {
    }
    int kind;
    tDSISocketImplPtr socket;
    unsigned length;
    TZyAutoArray<char> bytes;
    CDSIConnectRequestSM* sm;
    tFunction function;
    void* first;
    void* second;
};

namespace DSITCP
{
// Applies a write, close, stop or function event in the TCP thread; false
// for a generic event, which the caller handles.
bool applySocketEvent(SocketEvent& event, ZyIO::Dispatcher& reactor);
} // namespace DSITCP

class IONotifiableEventQueue
{
public:
    typedef void (*tHandler)(void* context, SocketEvent& event);

    IONotifiableEventQueue();
    ~IONotifiableEventQueue();
    IONotifiableEventQueue(IONotifiableEventQueue const&) = delete;
    IONotifiableEventQueue& operator=(IONotifiableEventQueue const&) = delete;

    // Appends the event (taken over) and writes one wake-up byte. While no
    // TCP thread serves the queue after it ended, the event is applied at
    // once as at the end of the thread.
    void push(SocketEvent* event);
    // The front event (the caller owns it), or null.
    SocketEvent* pop();
    bool empty();

    // TCP thread: registers the wake-up with the reactor and serves the
    // queue from now on.
    void notifyOnEvent(ZyIO::Dispatcher* reactor, tHandler handler, void* context);
    // TCP thread, at its end: no reactor any more; later pushes are applied
    // at once. Pending events are left to the caller (pop).
    void detach();
    // startTCP: events wait again for the next TCP thread.
    void reopen();

    int readFd() const { return mPipe[0]; }
    // TCP thread: one event was taken; a wake-up that did not fit into the
    // pipe is written now.
    void eventTaken();

    // What becomes of an event that no TCP thread will handle.
    static void finalizeEvent(SocketEvent& event);

private:
    CZyCriticalSection mLock;
    std::deque<SocketEvent*> mEvents;
    ZyIO::Dispatcher* mReactor;
    bool mDetached;
    // Wake-ups owed because the pipe was full when their event came.
    unsigned mOwed;
    int mPipe[2];
};

#endif
