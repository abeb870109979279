// The socket IPC object, its receiver (connect or listen, read, parse) and
// its transmitter (drain the queue in gather writes).
#include <most/GSocketIPC.hpp>

#include "NalTrace.hpp"

#include <most_bintrace/MOSTBinaryTrace.hpp>

#include <plat/fd.h>
#include <plat/slog.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{

// Takes no arguments because the lines here all go to the one scope definition, sSocketIpc, whose
// level mask binaryLevel() reads as well.
CZyTraceScope ipcScope()
{
    return CZyTraceScope(nal_trace::sSocketIpc);
}

// The scope's binary level: hex dumps and binary MOST traces.
bool binaryLevel()
{
    return nal_trace::sSocketIpc.isFlagSet(0x08);
}

// Upper bound of a single read. A telegram may span several reads, and one read may hold several
// telegrams; the parser keeps the state between them.
constexpr std::size_t kReadSize = 2048;

// IPC_IP_ADDRESS: "A.B.C.D" or "A.B.C.D:PORT"; unset: the loopback address.
struct SIpcAddress
{
    // Stays false on each early return, so a caller tests this field before it uses the address.
    bool valid = false;
    std::string text;
    sockaddr_in address{};
};

// Splits the text at the first colon and checks the port before the host. The port must be all
// digits up to 65535: "80x" stops at the x, an empty port has no digits and 70000 is too large, so
// each returns with valid still false. Port 0 passes and lets bind choose a free port.
SIpcAddress readIpcAddress()
{
    SIpcAddress a;
    char const* env = getenv("IPC_IP_ADDRESS");
    std::string host = env != nullptr ? env : "127.0.0.1";
    unsigned long port = CGSocketIPC::DEFAULT_PORT;
    std::string::size_type const colon = host.find(':');
    if (colon != std::string::npos)
    {
        char* end = nullptr;
        std::string const p = host.substr(colon + 1);
        port = strtoul(p.c_str(), &end, 10);
        if (p.empty() || *end != '\0' || port > 65535)
            return a;
        host.resize(colon);
    }
    a.text = host;
    a.address.sin_family = AF_INET;
    a.address.sin_port = htons(static_cast<uint16_t>(port));
    a.valid = inet_pton(AF_INET, host.c_str(), &a.address.sin_addr) == 1;
    return a;
}

// atoi gives 0 for text that is no number, so "abc", "0" and "-5" all end up at the default of
// 10000 ms.
int stallTimeoutMs()
{
    char const* env = getenv("ZY_NET_STALL_TIMEOUT_MS");
    int const v = env != nullptr ? atoi(env) : 0;
    return v > 0 ? v : 10000;
}

} // namespace

// ---------------------------------------------------------------------------

class SocketIPCWorkerTX : private IGQNXPulseHandler
{
public:
    // The receiver's thread constructs this object, but the pulses are handled on the thread that
    // calls run(). The channel must exist before the connection attaches to it, and the destructor
    // undoes the steps in reverse.
    explicit SocketIPCWorkerTX(CGSocketIPC& owner) : mOwner(owner), mChannel(true), mPulse(10)
    {
        mChannel.create();
        mConnection.attach(mChannel);
        mConnection.registerSource(&mPulse, this, false);
    }
    ~SocketIPCWorkerTX() override
    {
        mConnection.removeHandler(this);
        mConnection.detach();
        mChannel.close();
    }

    void run()
    {
        ipcScope().sendMessage("[NAL-SIPC] IPC Worker TX started !");
        // The stop flag is looked at between two calls of process(), which is why the owner sets
        // mStop first and raises the pulse afterwards.
        while (!mOwner.stopping())
            mChannel.process();
    }
    void raise() { mPulse.send(); }
    // Waits for mFdLock, hence for a write in progress. Once it has returned with -1 stored, the
    // transmitter no longer uses the old descriptor and the receiver may close it.
    void setDescriptor(int fd, bool tcp)
    {
        std::lock_guard<std::mutex> lock(mFdLock);
        mFd = fd;
        mTcp = tcp;
    }

private:
    void onPulse(CGQNXPulse& source) override
    {
        if (&source != &mPulse)
        {
            ipcScope().sendWarning("[NAL-SIPC] IPCWorkerTX - Unknown pulse received !");
            return;
        }
        drain();
    }

    void drain();
    // false: the connection ended; the messages are to wait for the next.
    bool write(CGSocketIPC::Message* const* messages, std::size_t count);
    // The statistics of messages that went.
    void count(CGSocketIPC::Message* const* messages, std::size_t count);

    CGSocketIPC& mOwner;
    CGQNXChannel mChannel;
    CGQNXConnection mConnection;
    CGQNXPulse mPulse;
    std::mutex mFdLock; // held while writing: the receiver closes behind it
    int mFd = -1;
    bool mTcp = true;
    tZyUInt32 mMessages = 0;
    tZyUInt64 mBytes = 0;
    tZyUInt32 mStatLine = 0;
};

// Empties the owner's queue in batches and looks again until it finds nothing, so that messages
// queued during a write need no pulse of their own. A message is deleted here only after write()
// has returned true; until then it can still go back to the queue.
void SocketIPCWorkerTX::drain()
{
    TZyVector<CGSocketIPC::Message*> list(10);
    while (!mOwner.stopping())
    {
        {
            // Without a connection the messages stay queued, under the cap.
            std::lock_guard<std::mutex> fdLock(mFdLock);
            // Only an early exit that spares taking the queue. The connection can still end after
            // this block, so write() checks the descriptor again under the same lock.
            if (mFd < 0)
                return;
        }
        {
            std::lock_guard<std::mutex> lock(mOwner.mTxLock);
            // Takes the whole queue at once, so that processMessage() is never held up by a socket
            // write.
            list.swap(mOwner.mTxQueue);
        }
        if (list.empty())
            return;
        std::size_t done = 0;
        while (done < list.size())
        {
            // write() has room for BATCH messages at most. With BATCH + 3 messages taken, the
            // first call carries BATCH and the second the other 3.
            std::size_t const n = std::min(CGSocketIPC::BATCH, list.size() - done);
            if (!write(list.data() + done, n))
            {
                // Back in front of what came meanwhile, for the next connection.
                std::lock_guard<std::mutex> lock(mOwner.mTxLock);
                // Starts at done because the messages before it are already deleted. Putting the
                // rest at the front keeps the sending order across a reconnect.
                mOwner.mTxQueue.insert(mOwner.mTxQueue.begin(), list.begin() + static_cast<long>(done), list.end());
                list.clear();
                return;
            }
            for (std::size_t i = done; i < done + n; ++i)
                delete list[i];
            done += n;
        }
        // The next swap hands this list to the queue, so the pointers just deleted must be gone
        // from it.
        list.clear();
    }
}

// Builds one gather list for the batch and sends it until its last byte is out, resuming after
// short writes. On false the batch counts as unsent as a whole and drain() queues it again. True
// also covers a batch given up, which drain() deletes but count() never sees.
bool SocketIPCWorkerTX::write(CGSocketIPC::Message* const* messages, std::size_t count)
{
    static tZyUInt8 const zeros[4] = {0, 0, 0, 0};
    // The gather list points into these arrays and into the messages' payloads, so both must stay
    // unchanged until the last retry is through.
    tZyUInt8 heads[CGSocketIPC::BATCH][4 + sipc::HEADER_SIZE];
    // Up to three entries per message: head, payload and padding. The last two are left out when
    // empty, so n can be less than three times count.
    struct iovec iov[CGSocketIPC::BATCH * 3];
    int n = 0;
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        CGSocketIPC::Message const& m = *messages[i];
        unsigned const payload = m.payload.getSize();
        sipc::encodeHead(m, heads[i]);
        iov[n++] = {heads[i], sizeof heads[i]};
        if (payload > 0)
            iov[n++] = {const_cast<tZyUInt8*>(m.payload.getData()), payload};
        // Derived from header and payload; the four bytes ahead of the header are not part of the
        // sum.
        unsigned const pad = sipc::paddingOf(sipc::HEADER_SIZE + payload);
        if (pad > 0)
            iov[n++] = {const_cast<tZyUInt8*>(zeros), pad};
        total += sizeof heads[i] + payload + pad;
    }
    // Held over the whole batch, pauses included, so that the descriptor cannot be closed or
    // replaced between two parts of a telegram.
    std::lock_guard<std::mutex> lock(mFdLock);
    if (mFd < 0)
        return false;
    ipcScope().sendFormattedMessage("[NAL-SIPC] IPCWorkerTX - writev %d messages (%d bytes)", static_cast<int>(count),
                                    static_cast<int>(total));
    int index = 0;
    std::size_t sent = 0;
    while (sent < total)
    {
        ssize_t r;
        if (mTcp)
        {
            // On a connection the peer has closed, MSG_NOSIGNAL turns SIGPIPE, which by default
            // ends the process, into the error EPIPE handled below. writev has no such flag, hence
            // the separate path for TCP.
            struct msghdr msg = {};
            msg.msg_iov = iov + index;
            msg.msg_iovlen = static_cast<std::size_t>(n - index);
            r = sendmsg(mFd, &msg, MSG_NOSIGNAL);
        }
        else
            r = plat_writev(mFd, iov + index, n - index);
        if (r < 0)
        {
            int const e = errno;
            // A call that was interrupted with an error has sent nothing, so the same entries can
            // go again at once.
            if (e == EINTR)
                continue;
            ipcScope().sendFormattedError("[NAL-SIPC] IPCWorkerTX - send() failed: %s (%d) (res=%d)", strerror(e), e,
                                          static_cast<int>(r));
            if (e == EBADF)
                return true; // given up
            // The connection is over, or the owner is stopping. In both cases the batch goes back
            // to the queue, where the owner's destructor frees what no later connection takes.
            if (e == EPIPE || e == ECONNRESET || e == ENOTCONN || mOwner.stopping())
                return false;
            // Other errors are taken as passing: the same position is tried again after 50 ms. A
            // stop cuts the wait short, and the next failure then returns false.
            mOwner.pause(50);
            continue;
        }
        sent += static_cast<std::size_t>(r);
        if (sent >= total)
            break;
        ipcScope().sendFormattedWarning("[NAL-SIPC] IPCWorkerTX - send() only %d of %d bytes could be sent !!!",
                                        static_cast<int>(sent), static_cast<int>(total));
        // Skip what went, then write the rest.
        std::size_t skip = static_cast<std::size_t>(r);
        // Moves past the entries sent in full, then trims the one cut in the middle. With lengths
        // 40, 100 and 3 and r = 60, the first entry takes 40, index becomes 1 and skip 20, which
        // leaves 80 bytes of the second. As sent is below total, index cannot run off the list.
        while (skip > 0 && skip >= iov[index].iov_len)
            skip -= iov[index++].iov_len;
        iov[index].iov_base = static_cast<tZyUInt8*>(iov[index].iov_base) + skip;
        iov[index].iov_len -= skip;
        ipcScope().sendFormattedMessage("[NAL-SIPC] IPCWorkerTX - send() Retry iovIdx=%d, iovOffset=%d", index,
                                        static_cast<int>(skip));
        mOwner.pause(5);
    }
    // The parameter count hides the method of that name, so the call needs this->.
    this->count(messages, count);
    return true;
}

void SocketIPCWorkerTX::count(CGSocketIPC::Message* const* messages, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        CGSocketIPC::Message const& m = *messages[i];
        ++mMessages;
        // Adds a fixed 32 to each payload, whatever padding was sent: a payload of 100 bytes
        // counts as 132.
        mBytes += m.payload.getSize() + 32u;
        if (binaryLevel())
            trcDumpMostMessageBinary(m.handle, m, 3);
        if (mMessages % 1000 == 0)
            ipcScope().sendFormattedMessage("[SIPC] Stat TX %d: MsgCnt=%d, DataCnt=%d, Dropped=%d",
                                            static_cast<int>(++mStatLine), static_cast<int>(mMessages),
                                            static_cast<int>(mBytes), static_cast<int>(mOwner.getDroppedCount()));
    }
}

// ---------------------------------------------------------------------------

class SocketIPCWorkerRX
{
public:
    SocketIPCWorkerRX(CGSocketIPC& owner, IGSipcTelegramSink& sink) : mOwner(owner), mParser(sink) {}

    // Body of the receiver thread. The address is read once here, so a later change of the
    // environment has no effect, and both loops return only when the owner stops.
    void run()
    {
        bool const client = mOwner.mMode == CGSocketIPC::MODE_CLIENT;
        ipcScope().sendMessage(client ? "[NAL-SIPC] Start socket ipc client..."
                                      : "[NAL-SIPC] Start socket ipc server...");
        mAddress = readIpcAddress();
        if (client)
            clientLoop();
        else
            serverLoop();
    }
    // Wakes a wait in accept, connect or read.
    void interrupt()
    {
        int const l = mListenFd.load();
        if (l >= 0)
            shutdown(l, SHUT_RDWR);
        int const c = mConnFd.load();
        if (c >= 0 && !mConnRaw)
            shutdown(c, SHUT_RDWR);
    }

private:
    void clientLoop();
    void serverLoop();
    bool openRaw(int& fd);
    // Runs the connection until it ends.
    void runConnection(int fd, bool raw);
    // Waits for the descriptor's input or the stop; 1 readable, 0 time-out.
    int waitReadable(int fd, bool raw, int ms);
    void closeConnection(int fd, bool raw);

    CGSocketIPC& mOwner;
    CGSipcTelegramParser mParser;
    SIpcAddress mAddress;
    tZyUInt8 mBuffer[4096];
    // Atomic because interrupt() reads these from another thread. -1 means there is nothing to
    // shut down.
    std::atomic<int> mListenFd{-1};
    std::atomic<int> mConnFd{-1};
    std::atomic<bool> mConnRaw{false};
    bool mListenLogged = false;
};

bool SocketIPCWorkerRX::openRaw(int& fd)
{
    fd = plat_open(CGSocketIPC::RAW_DEVICE, O_RDWR);
    return fd >= 0;
}

// The order matters. shutdown() comes first because the transmitter may be blocked in a send while
// it holds mFdLock; the send then fails and frees the lock that endConnection() waits for. The
// number is withdrawn from both users before close(), since the system may give it to another file
// straight away.
void SocketIPCWorkerRX::closeConnection(int fd, bool raw)
{
    if (!raw)
        shutdown(fd, SHUT_RDWR);
    mOwner.endConnection(fd);
    mConnFd.store(-1);
    if (raw)
        plat_close(fd);
    else
        close(fd);
}

// Tries the raw device for as long as mRaw is set, then TCP. One raw connection that ends, or ten
// failed opens in a row, clears mRaw, and nothing in this loop sets it again.
void SocketIPCWorkerRX::clientLoop()
{
    int failures = 0;
    while (!mOwner.stopping())
    {
        if (mOwner.mRaw.load())
        {
            int fd = -1;
            if (openRaw(fd))
            {
                failures = 0;
                runConnection(fd, true);
                closeConnection(fd, true);
                mOwner.mRaw.store(false);
                ipcScope().sendWarning("[NAL-SIPC] IPCWorkerRX(client) - connection closed");
                continue;
            }
            ipcScope().sendFormattedWarning("[NAL-SIPC] NRAW open failed (%s)", strerror(errno));
            // The tenth failure switches without a pause, so with nine pauses of 1000 ms the
            // fallback comes after about nine seconds.
            if (++failures == 10)
            {
                ipcScope().sendWarning("[NAL-SIPC] Switching to tcp fallback");
                mOwner.mRaw.store(false);
                failures = 0;
                continue;
            }
            mOwner.pause(1000);
            continue;
        }
        int const s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
        {
            ipcScope().sendFormattedMessage("[NAL-SIPC] IPCWorkerRX(client) - socket() failed: %s (%d)",
                                            strerror(errno), errno);
            mOwner.pause(1000);
            continue;
        }
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // drain() already gathers messages into batches; without TCP_NODELAY a small batch could
        // wait in the stack until earlier data is acknowledged.
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (!mAddress.valid)
        {
            ipcScope().sendWarning("[NAL-SIPC] IPCWorkerRX(client) - inet_addr() failed");
            close(s);
            mOwner.pause(1000);
            continue;
        }
        ipcScope().sendFormattedMessage("[NAL-SIPC] IPCWorkerRX(client) - connect to %s:%d", mAddress.text.c_str(),
                                        static_cast<int>(ntohs(mAddress.address.sin_port)));
        // Cleared before the descriptor is published: interrupt() skips a connection marked raw
        // and would then leave this connect waiting.
        mConnRaw = false;
        // Published before connect() so that a stop can end a connect that blocks.
        mConnFd.store(s);
        if (connect(s, reinterpret_cast<sockaddr const*>(&mAddress.address), sizeof mAddress.address) != 0)
        {
            ipcScope().sendFormattedMessage("[NAL-SIPC] IPCWorkerRX(client) - connect() failed: %s (%d)",
                                            strerror(errno), errno);
            // Withdrawn before close(), so that interrupt() cannot shut down a reused number.
            mConnFd.store(-1);
            close(s);
            mOwner.pause(1000);
            continue;
        }
        runConnection(s, false);
        closeConnection(s, false);
        ipcScope().sendWarning("[NAL-SIPC] IPCWorkerRX(client) - connection closed");
        // Keeps a server that accepts and closes at once from being called in a tight loop. A stop
        // ends the wait early.
        mOwner.pause(1000);
    }
}

// The outer loop makes a listener, the inner one serves its clients one after another. The
// listener stays open during a connection, so a second client waits in the backlog until the first
// has gone. A break from the inner loop closes the listener and makes a new one.
void SocketIPCWorkerRX::serverLoop()
{
    int attempts = 0;
    int bindFailures = 0;
    while (!mOwner.stopping())
    {
        if (mOwner.mRaw.load())
        {
            int fd = -1;
            if (!openRaw(fd))
            {
                ++attempts;
                ipcScope().sendFormattedWarning("[NAL-SIPC] NRAW open failed (%s) (Attempt %d)", strerror(errno),
                                                attempts);
                if (attempts == 10)
                {
                    ipcScope().sendWarning("[NAL-SIPC] Switching to tcp fallback");
                    mOwner.mRaw.store(false);
                    attempts = 0;
                }
                else
                    mOwner.pause(1000);
                continue;
            }
            runConnection(fd, true);
            ipcScope().sendWarning("[NAL-SIPC] IPCWorkerRX(server) - connection closed, switching to tcp fallback");
            closeConnection(fd, true);
            mOwner.mRaw.store(false);
            continue;
        }
        int const s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (s < 0)
        {
            ipcScope().sendFormattedWarning("[NAL-SIPC] IPCWorkerRX(server)- socket() failed: %s (%d)", strerror(errno),
                                            errno);
            mOwner.pause(70);
            continue;
        }
        int one = 1;
        // Lets a restarted server bind its port while connections of the previous run are still in
        // TIME_WAIT.
        if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
            ipcScope().sendFormattedError("[SIPC] setsockopt SOL_SOCKET/SO_RESUSEADDR failed, errno=%d", errno);
        if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
            ipcScope().sendFormattedError("[SIPC] setsockopt IPPROTO_TCP/TCP_NODELAY failed, errno=%d", errno);
        if (!mAddress.valid ||
            bind(s, reinterpret_cast<sockaddr const*>(&mAddress.address), sizeof mAddress.address) != 0)
        {
            // Logs one failure in 20; with 50 ms between tries that is about one line a second for
            // as long as the port is taken.
            if (++bindFailures % 20 == 0)
                ipcScope().sendFormattedMessage("[NAL-SIPC] IPCWorkerRX(server) - bind() failed: %s (%d)",
                                                strerror(errno), errno);
            mOwner.pause(50);
            close(s);
            continue;
        }
        // From here interrupt() can shut the listener down, which makes a blocked accept fail and
        // so ends the inner loop.
        mListenFd.store(s);
        while (!mOwner.stopping())
        {
            sockaddr_in bound{};
            socklen_t len = sizeof bound;
            // Asks the socket instead of printing mAddress, because with port 0 the system has
            // chosen the number.
            getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
            char text[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text);
            int const port = ntohs(bound.sin_port);
            ipcScope().sendFormattedMessage("[NAL-SIPC] IPCWorkerRX(server) - listens on %s:%d", text, port);
            if (!mListenLogged)
            {
                // Port 0 binds a free port: say which, once, where tests look.
                mListenLogged = true;
                plat_slogf(0, 5, "[NAL-SIPC] IPCWorkerRX(server) - listens on %s:%d", text, port);
            }
            // Runs again before each accept. On a socket that already listens it merely sets the
            // backlog anew.
            if (listen(s, 3) != 0)
            {
                ipcScope().sendFormattedWarning("[NAL-SIPC] IPCWorkerRX(server) - listen() failed: %s (%d)",
                                                strerror(errno), errno);
                break;
            }
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            int const c = accept4(s, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
            if (c < 0)
            {
                int const e = errno;
                if (e == EMFILE || e == ENFILE)
                {
                    // Until a descriptor is free; the listener stays.
                    mOwner.pause(100);
                    continue;
                }
                // During a stop the failure is the expected result of interrupt(), so it is not
                // reported.
                if (!mOwner.stopping())
                    ipcScope().sendFormattedWarning("[NAL-SIPC] IPCWorkerRX(server) - accept() failed: %s (%d)\n",
                                                    strerror(e), e);
                break;
            }
            inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            ipcScope().sendFormattedMessage("[NAL-SIPC] IPCWorkerRX(server) - connected with %s\n", text);
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            mConnRaw = false;
            mConnFd.store(c);
            runConnection(c, false);
            closeConnection(c, false);
            ipcScope().sendMessage("[NAL-SIPC] IPCWorkerRX(server) - connection closed");
        }
        mListenFd.store(-1);
        close(s);
    }
}

// poll also reports a hang-up or an error that was not asked for. Both count as readable here, and
// the read that follows then returns 0 or the error.
int SocketIPCWorkerRX::waitReadable(int fd, bool raw, int ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    int const r = raw ? plat_poll(&p, 1, ms) : poll(&p, 1, ms);
    if (r < 0)
        return errno == EINTR ? 0 : 1; // the read reports the error
    return r > 0 ? 1 : 0;
}

// Owns the read side from the first byte to the end, but does not close the descriptor; each
// caller follows with closeConnection(). Bytes go to the parser, which hands complete telegrams to
// the owner's onTelegram() on this same thread.
void SocketIPCWorkerRX::runConnection(int fd, bool raw)
{
    // Drops the half telegram a previous connection may have left; its bytes would otherwise be
    // joined to the first ones of this connection.
    mParser.reset();
    mConnRaw = raw;
    mConnFd.store(fd);
    mOwner.startTransmitter(fd, !raw);
    int const stallMs = stallTimeoutMs();
    int idleMs = 0;
    while (!mOwner.stopping())
    {
        // Waits in slices of 100 ms, so that a stop is noticed even on a raw device, which
        // interrupt() does not touch.
        if (waitReadable(fd, raw, 100) == 0)
        {
            // A telegram begun must be completed within the stall bound.
            idleMs = mParser.isPartial() ? idleMs + 100 : 0;
            if (idleMs >= stallMs)
            {
                ipcScope().sendError("[NAL-SIPC] IPCWorkerRX - incomplete telegram timed out");
                ipcScope().sendMessage("[NAL-SIPC] Disconnect");
                return;
            }
            continue;
        }
        ssize_t const n = raw ? plat_read(fd, mBuffer, kReadSize) : recv(fd, mBuffer, kReadSize, 0);
        if (n > static_cast<ssize_t>(kReadSize))
        {
            ipcScope().sendFormattedError(
                "[SIPC] More bytes (%d) were read by recv, than length, that was handed over as read/recv param",
                static_cast<int>(n));
            continue;
        }
        if (n < 0)
        {
            int const e = errno;
            if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK)
                continue;
            if (!mOwner.stopping())
                ipcScope().sendFormattedWarning("[NAL-SIPC] IPCWorkerRX(server) - RX() failed: %s (%d)", strerror(e),
                                                e);
            ipcScope().sendMessage("[NAL-SIPC] Disconnect");
            return;
        }
        if (n == 0)
        {
            // On the raw device 0 bytes mean that the other side is not there yet, so the
            // descriptor stays open and is read again after a second. On TCP 0 bytes are the
            // peer's orderly end.
            if (raw)
            {
                ipcScope().sendWarning("[NAL-SIPC] NRAW Counterpart not yet available !");
                mOwner.pause(1000);
                continue;
            }
            ipcScope().sendWarning("[NAL-SIPC] IPCWorkerRX(server) - connection closed by client");
            ipcScope().sendMessage("[NAL-SIPC] Disconnect");
            return;
        }
        idleMs = 0;
        if (binaryLevel())
            ipcScope().sendHexArray(mBuffer, static_cast<unsigned>(n));
        // A byte stream offers no point to resume at after a parse error, so the connection is
        // ended; the next one starts with a reset parser.
        if (!mParser.parse(mBuffer, static_cast<std::size_t>(n)))
        {
            ipcScope().sendMessage("[NAL-SIPC] Disconnect");
            return;
        }
    }
}

// ---------------------------------------------------------------------------

CGSocketIPC::CGSocketIPC(int mode, int protocol, CGQNXPulse* receivePulse, CGQNXPulse* connectionPulse,
                         IGSocketIPCTimer* timer)
    : mRaw(protocol == PROTOCOL_RAW), mMode(mode), mpReceivePulse(receivePulse), mpConnectionPulse(connectionPulse),
      mpTimer(timer), mPriority(0)
{
    // The priority is only read for the trace line and stays 0 if the query fails. No thread runs
    // before start().
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0)
        mPriority = param.sched_priority;
    // An unknown mode is merely reported here; start() then refuses it, and the object stays
    // without threads.
    if (mode == MODE_CLIENT)
        ipcScope().sendFormattedMessage("[NAL-SIPC] Socket IPC started in client mode. (Thread Prio %d)", mPriority);
    else if (mode == MODE_SERVER)
        ipcScope().sendFormattedMessage("[NAL-SIPC] Socket IPC started in server mode. (Thread Prio %d)", mPriority);
    else
        ipcScope().sendError("[NAL-SIPC] Unknown startup mode.");
}

// Ends the receiver before the transmitter, because the receiver is what creates the transmitter:
// after the first join neither mpTransmitter nor mTxThread can change. Once both threads are gone,
// the messages left in the queues are freed without locks.
CGSocketIPC::~CGSocketIPC()
{
    mStop.store(true);
    {
        // Taking the lock closes the gap in pause() between its test of mStop and its sleep; a
        // notify sent in that gap would be lost.
        std::lock_guard<std::mutex> lock(mPauseLock);
        mPauseWake.notify_all();
    }
    if (mpReceiver)
        mpReceiver->interrupt();
    if (mRxThread.joinable())
        mRxThread.join();
    {
        std::lock_guard<std::mutex> lock(mStartLock);
        if (mpTransmitter)
            mpTransmitter->raise();
    }
    if (mTxThread.joinable())
        mTxThread.join();
    for (Message* m : mTxQueue)
        delete m;
    for (Message* m : mRxQueue)
        delete m;
}

// A second call does nothing, as mpReceiver is already set. The pointer must be stored before the
// thread starts, because the thread reads it.
void CGSocketIPC::start()
{
    std::lock_guard<std::mutex> lock(mStartLock);
    if (mpReceiver || (mMode != MODE_CLIENT && mMode != MODE_SERVER))
        return;
    mpReceiver.reset(new SocketIPCWorkerRX(*this, *this));
    mRxThread = std::thread(
        [this]
        {
            pthread_setname_np(pthread_self(), "SocketIPCWorker");
            mpReceiver->run();
        });
}

// True if the full time has passed, false if the owner is stopping. Once mStop is set it returns
// at once, so the retry loops need no check of their own before they pause.
bool CGSocketIPC::pause(unsigned ms)
{
    std::unique_lock<std::mutex> lock(mPauseLock);
    return !mPauseWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return mStop.load(); });
}

// Called by the receiver for each new connection. The first call creates the transmitter and its
// thread, and later ones only hand over the new descriptor.
void CGSocketIPC::startTransmitter(int fd, bool tcp)
{
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(mStartLock);
        if (!mpTransmitter)
        {
            mpTransmitter.reset(new SocketIPCWorkerTX(*this));
            mTxThread = std::thread(
                [this]
                {
                    pthread_setname_np(pthread_self(), "SocketIPCWorker");
                    mpTransmitter->run();
                });
            // Sent with the first connection only; a client that reconnects to the server causes
            // no second pulse.
            if (mMode == MODE_SERVER && mpConnectionPulse != nullptr)
                mpConnectionPulse->send();
        }
        // mStartLock is held while this waits for mFdLock. The transmitter must therefore never
        // take mStartLock during a write.
        mpTransmitter->setDescriptor(fd, tcp);
    }
    {
        std::lock_guard<std::mutex> lock(mTxLock);
        // Messages left over need this pulse. With 5 still queued, the next one makes 6, which
        // neither starts the timer nor reaches the 20 that raise the pulse in processMessage().
        queued = !mTxQueue.empty();
    }
    // Outside the block above, since raiseTransmitPulse() locks mStartLock itself and the mutex is
    // not recursive.
    if (queued)
        raiseTransmitPulse();
}

void CGSocketIPC::endConnection(int /*fd*/)
{
    std::lock_guard<std::mutex> lock(mStartLock);
    if (mpTransmitter)
        mpTransmitter->setDescriptor(-1, true);
}

// Before the first connection there is no transmitter and the call does nothing;
// startTransmitter() makes up for it when it finds messages queued.
void CGSocketIPC::raiseTransmitPulse()
{
    std::lock_guard<std::mutex> lock(mStartLock);
    if (mpTransmitter)
        mpTransmitter->raise();
}

// Takes ownership in every case, also when it drops the message, so the caller must not touch it
// afterwards. The first message in an empty queue starts a 10 ms timer and the following ones ride
// along, up to the twentieth, which sends at once.
tZyUInt32 CGSocketIPC::processMessage(Message* message)
{
    if (message == nullptr)
        return MSG_TAKEN;
    std::size_t size = 0;
    {
        std::lock_guard<std::mutex> lock(mTxLock);
        if (mTxQueue.size() < MAX_QUEUED)
        {
            mTxQueue.push_back(message);
            size = mTxQueue.size();
        }
    }
    // size is at least 1 after a push, so 0 can only mean that the queue was full.
    if (size == 0)
    {
        tZyUInt32 const dropped = ++mDropped;
        ipcScope().sendFormattedError("[NAL-SIPC] Transmit queue full (%d messages), message dropped (%d dropped)",
                                      static_cast<int>(MAX_QUEUED), static_cast<int>(dropped));
        delete message;
        return MSG_TAKEN;
    }
    if (size == 1 && mpTimer != nullptr)
        mpTimer->startSocketIpcTimer(10, 0);
    if (size >= 20)
    {
        if (mpTimer != nullptr)
            mpTimer->stopSocketIpcTimer();
        raiseTransmitPulse();
    }
    return MSG_TAKEN;
}

// Appends to the caller's list and hands over ownership. It must take everything, because
// onTelegram() sends its pulse only when the queue was empty.
void CGSocketIPC::takeReceivedMessages(TZyVector<Message*>& messages)
{
    std::lock_guard<std::mutex> lock(mRxLock);
    messages.insert(messages.end(), mRxQueue.begin(), mRxQueue.end());
    mRxQueue.clear();
}

void CGSocketIPC::onTimerTick()
{
    raiseTransmitPulse();
}

// Runs on the receiver's thread, the only one to touch the receive counters, which is why they
// need no lock.
void CGSocketIPC::onTelegram(tZyUInt8 const* bytes, tZyUInt32 length)
{
    Message* m = sipc::decode(bytes, length);
    ++mRxMessages;
    mRxBytes += m->payload.getSize() + 32u;
    if (binaryLevel())
        trcDumpMostMessageBinary(m->handle, *m, 3);
    if (mRxMessages % 1000 == 0)
        ipcScope().sendFormattedMessage("[SIPC] Stat RX %d: MsgCnt=%d, DataCnt=%d", static_cast<int>(++mRxStatLine),
                                        static_cast<int>(mRxMessages), static_cast<int>(mRxBytes));
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> lock(mRxLock);
        wasEmpty = mRxQueue.empty();
        mRxQueue.push_back(m);
    }
    // One pulse announces all messages up to the next take. It is sent after the lock is released,
    // so that the woken thread does not run into it.
    if (wasEmpty && mpReceivePulse != nullptr)
        mpReceivePulse->send();
}
