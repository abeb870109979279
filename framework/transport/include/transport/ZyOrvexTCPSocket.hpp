#ifndef TRANSPORT_ZYORVEXTCPSOCKET_HPP
#define TRANSPORT_ZYORVEXTCPSOCKET_HPP

// The TCP connection of this process towards another process's TCP port. A
// connect waits at most 50 ms in the calling thread and finishes in the TCP
// receiver thread; the 8-byte connect answer is read there; writes never
// block the sending thread (the rest of a partial send is queued behind, in
// order); the socket is deleted in the TCP receiver thread. Outcomes are
// told to the socket's observer (the communication data).
#include <transport/ZyDSIMessage.hpp>
#include <transport/ZyTCPSocket.hpp>

#include <corekit/ZySharedPtr.hpp>

#include <atomic>
#include <cstdint>

class CDSITCPSocketImpl;
class IONotifiableEventQueue;

namespace ZyPrivate
{
class CZyOrvexTCPSocket;

class IZyTCPSocketObserver
{
public:
    virtual void handleConnectSucceeded(CZyOrvexTCPSocket& socket) = 0;
    virtual void handleConnectFailed(CZyOrvexTCPSocket& socket, int error) = 0;
    virtual void handleReadRequestResponseSucceeded(CZyOrvexTCPSocket& socket) = 0;
    virtual void handleReadRequestResponseFailed(CZyOrvexTCPSocket& socket, int error) = 0;

protected:
    ~IZyTCPSocketObserver() {}
};

class CZyOrvexTCPSocket : public CZyTCPSocket
{
public:
    CZyOrvexTCPSocket(IONotifiableEventQueue* queue, IZyTCPSocketObserver* observer);
    ~CZyOrvexTCPSocket();
    CZyOrvexTCPSocket(CZyOrvexTCPSocket const&) = delete;
    CZyOrvexTCPSocket& operator=(CZyOrvexTCPSocket const&) = delete;

    // True when connected at once; EAGAIN: the connect goes on in the TCP
    // receiver thread and ends at the observer. From another thread it is
    // the socket's first use of the reactor.
    bool connect(CZyIPv4Address const& address, int port, int& error);
    // Blocking connects of at most 10000 ms and 10 ms.
    bool connectNoDelay(CZyIPv4Address const& address, int port);
    bool connectShortDelay(CZyIPv4Address const& address, int port);
    // Starts reading the 8-byte connect answer; it ends at the observer.
    void readConnectResponse(int& error);
    _SDSITCPConnectRequestInfo const& getConnectAnswer() const { return mConnectAnswer; }
    void setConnectAnswer(_SDSITCPConnectRequestInfo const& answer) { mConnectAnswer = answer; }
    // Closes and opens the descriptor again, with the transport's options;
    // queued writes are dropped.
    bool reopen();
    // Bytes sent at once (the rest is queued), or -1 when the send failed.
    int writeNoDelay(void const* bytes, int length, int& error);
    // All bytes in the calling thread; the length, or 0.
    int writeNRepeatedTimeout(void const* bytes, int length);
    void setNoWrite(bool on) { mNoWrite = on ? 1u : 0u; }
    // A write failed: nothing more is written until the socket is reopened.
    bool isStopped() const { return mNoWrite != 0u; }
    unsigned getPendingWrites() const;
    // Deletes the socket in the TCP receiver thread, after what was posted
    // for it before.
    void doDelete();

    // Command functions, run in the TCP receiver thread.
    static void handleConnectRequirement(void* socket, void* endpoint);
    static void handleReadConnectResponseRequirement(void* socket, void* endpoint);
    static void handleDeleteRequirement(void* socket, void* ignored);
    // Reactor handlers.
    void handleConnected(ZyIO::error_code ec);
    bool handleReadConnectInfo(unsigned count, ZyIO::error_code ec);

    // The thread that runs the TCP receiver's reactor says so.
    static void setReactorThread(bool on);

private:
    bool connectBlocking(CZyIPv4Address const& address, int port, int timeoutMs);
    void bindOwnAddress();
    void post(void (*function)(void*, void*), void* second);
    void resetWriter();

    _SDSITCPConnectRequestInfo mConnectAnswer;
    std::uint8_t mNoWrite;
    IONotifiableEventQueue* mQueue;
    IZyTCPSocketObserver* mObserver;
    // The queued writes (and their pending count) of the descriptor.
    TZySharedPtr<CDSITCPSocketImpl> mWriter;
};
} // namespace ZyPrivate

#endif
