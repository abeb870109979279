/*
 * Keeps a registry in touch with its master: a worker thread takes queued jobs, runs them over a
 * link and hands each back as a pulse on the registry's channel. MasterConnection::create() picks
 * the link from the form of the path: an IPC device, a TCP socket or a resource manager. The links
 * take no locks and count on one thread, the worker, to drive them; queue() and stopWorker() reach
 * that thread through the trigger. No worker starts before setChannel() has supplied a channel. Up
 * and down pulses tell the registry when the master comes and goes.
 */
#include "MasterAdapter.hpp"

#include "IpcServer.hpp"
#include "Log.hpp"
#include "MasterProtocol.hpp"
#include "Wire.hpp"

#include <plat/fd.h>
#include <plat/neutrino.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

MasterConnection::~MasterConnection() = default;

namespace
{
using MasterProtocol::kFrameHeaderBytes;
using MasterProtocol::kIpcHeaderBytes;
using MasterProtocol::kIpcSegmentData;

// Reply data beyond this are not a registry's answer: the link is dropped.
const std::uint32_t kMaxReplyBytes = 1u << 20;

// Fills exactly 12 bytes, so rec must have that room; the id sits at offset 4.
void pingRecord(std::uint8_t* rec, std::uint32_t registryId)
{
    Wire::putU16(rec, 4);
    Wire::putU16(rec + 2, 0);
    Wire::putU32(rec + 4, registryId);
    Wire::putU32(rec + 8, 0);
}

// Stores the result of a successful exchange in the job.
void takeResult(Job& job, std::int32_t code)
{
    job.status = 0;
    // A negative code is kept by its magnitude with status 0: -5 gives retVal 5.
    if (code < 0)
        job.retVal = -code;
    else if (code == FNDBadArgument)
    {
        job.retVal = code;
        job.status = EINVAL;
    }
    else
        job.retVal = code;
}

// Gives the size of job.data as Job::create() allocated it, so a link may read or write that many
// bytes.
int jobBytes(const Job& job)
{
    return job.requestLength > job.replyCapacity ? job.requestLength : job.replyCapacity;
}

// Link through a resource manager: one devctl carries request and reply in the same buffer, so no
// framing is needed. An open descriptor counts as connected; whether the master answers is left to
// the pings.
class ResMgrLink : public MasterConnection
{
public:
    explicit ResMgrLink(const char* path) : mPath(path) {}
    ~ResMgrLink() override { disconnect(); }

    bool connect() override
    {
        if (mFd < 0)
            mFd = plat_open(mPath.c_str(), O_RDWR);
        return mFd >= 0;
    }
    bool isConnected() const override { return mFd >= 0; }
    void disconnect() override
    {
        if (mFd >= 0)
            plat_close(mFd);
        mFd = -1;
    }
    Kind kind() const override { return RESMGR; }
    bool ping() override { return plat_devctl(mFd, static_cast<int>(DCMD_FND_MASTER_PING), nullptr, 0, nullptr) == 0; }
    bool pingWithId(std::uint32_t registryId) override
    {
        std::uint8_t rec[12];
        pingRecord(rec, registryId);
        return plat_devctl(mFd, static_cast<int>(DCMD_FND_MASTER_PING_ID), rec, sizeof rec, nullptr) == 0;
    }
    bool execute(Job& job) override
    {
        int info = 0;
        // The whole buffer is passed, since the reply overwrites the request in place and may be
        // longer than it.
        const int rc =
            plat_devctl(mFd, static_cast<int>(job.command), job.data, static_cast<std::size_t>(jobBytes(job)), &info);
        job.retVal = info;
        job.status = rc;
        // A master that is gone answers with another error than EBADF on
        // this platform; the next ping tells.
        return rc != EBADF;
    }

private:
    std::string mPath;
    int mFd = -1;
};

// Link over a TCP stream: credentials once after connecting, then one framed request and one
// framed reply at a time. A stream has no message borders, so each reply must be read to its end.
// After a failed exchange the position in the stream is unknown and the caller must disconnect.
class TcpLink : public MasterConnection
{
public:
    TcpLink(std::uint32_t address, std::uint16_t port) : mAddress(address), mPort(port) {}
    ~TcpLink() override { disconnect(); }

    bool connect() override
    {
        if (mFd >= 0)
            return true;
        mFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (mFd < 0)
            return false;
        // Set before anything is sent, so that a silent master ends a wait with an error. The
        // settings are read only here: a changed timeout applies from the next connection on.
        setTimeout(SO_SNDTIMEO, Log::settings().sendTimeoutMs);
        setTimeout(SO_RCVTIMEO, Log::settings().recvTimeoutMs);
        sockaddr_in sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(mAddress);
        sa.sin_port = htons(mPort);
        int rc;
        do
            rc = ::connect(mFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        while (rc < 0 && errno == EINTR);
        if (rc < 0)
        {
            closeFd();
            return false;
        }
        mConnected = true;
        const int one = 1;
        // Lets small request frames go out at once instead of being held back to be merged.
        setsockopt(mFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::uint8_t cred[MasterProtocol::kCredentialsBytes];
        MasterProtocol::putCredentials(cred, static_cast<std::uint32_t>(getpid()));
        ssize_t n;
        // The credentials must go out before the first frame. MSG_NOSIGNAL makes a closed peer an
        // error return instead of a SIGPIPE.
        do
            n = send(mFd, cred, sizeof cred, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof cred))
        {
            disconnect();
            return false;
        }
        return true;
    }
    bool isConnected() const override { return mConnected; }
    void disconnect() override
    {
        closeFd();
        mConnected = false;
    }
    Kind kind() const override { return TCP; }
    std::uint32_t masterAddress() const override { return mAddress; }
    bool ping() override
    {
        std::int32_t code = 0;
        // The code is not looked at: a well-formed answer is enough to show that the master is
        // there.
        return exchange(DCMD_FND_MASTER_PING, nullptr, 0, nullptr, 0, code);
    }
    bool pingWithId(std::uint32_t registryId) override
    {
        std::uint8_t rec[12];
        pingRecord(rec, registryId);
        std::int32_t code = 0;
        return exchange(DCMD_FND_MASTER_PING_ID, rec, sizeof rec, nullptr, 0, code);
    }
    bool execute(Job& job) override
    {
        std::int32_t code = 0;
        // Request and reply share job.data, which works because exchange() sends the whole request
        // before it stores the first reply byte.
        if (!exchange(job.command, job.data, static_cast<std::uint32_t>(job.requestLength), job.data,
                      static_cast<std::uint32_t>(job.replyCapacity), code))
        {
            job.status = -1;
            Log::err("Master TCP communication failed: errno=%d", errno);
            return false;
        }
        takeResult(job, code);
        return true;
    }

private:
    void setTimeout(int option, int ms)
    {
        timeval tv;
        // 10500 ms become 10 s and 500000 us; 0 would mean no timeout.
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
        setsockopt(mFd, SOL_SOCKET, option, &tv, sizeof tv);
    }
    void closeFd()
    {
        if (mFd < 0)
            return;
        while (close(mFd) < 0 && errno == EINTR)
        {
        }
        mFd = -1;
    }
    // Sends all buffers despite partial writes, changing the caller's iov array on the way. With
    // buffers of 16 and 100 bytes and a first write of 40, the first buffer is used up, 24 bytes
    // are left over, and the second goes on at offset 24 with 76 bytes to send.
    bool sendAll(iovec* iov, int count)
    {
        msghdr mh;
        std::memset(&mh, 0, sizeof mh);
        mh.msg_iov = iov;
        mh.msg_iovlen = static_cast<std::size_t>(count);
        while (mh.msg_iovlen > 0)
        {
            const ssize_t n = sendmsg(mFd, &mh, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            std::size_t left = static_cast<std::size_t>(n);
            while (mh.msg_iovlen > 0 && left >= mh.msg_iov->iov_len)
            {
                left -= mh.msg_iov->iov_len;
                ++mh.msg_iov;
                --mh.msg_iovlen;
            }
            if (mh.msg_iovlen > 0)
            {
                mh.msg_iov->iov_base = static_cast<std::uint8_t*>(mh.msg_iov->iov_base) + left;
                mh.msg_iov->iov_len -= left;
            }
        }
        return true;
    }
    bool recvAll(void* buffer, std::size_t bytes)
    {
        std::uint8_t* p = static_cast<std::uint8_t*>(buffer);
        while (bytes > 0)
        {
            const ssize_t n = recv(mFd, p, bytes, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                // An orderly close by the peer sets no errno, so one is supplied for the error
                // line that execute() logs.
                if (n == 0)
                    errno = ECONNRESET;
                return false;
            }
            p += n;
            bytes -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // Sends one frame and reads one reply, of which at most capacity bytes are stored. A null
    // reply means that the caller wants only the code; data that come anyway are drained. On
    // false, errno tells the cause and code may already be set.
    bool exchange(std::uint32_t command, const void* request, std::uint32_t length, void* reply, std::uint32_t capacity,
                  std::int32_t& code)
    {
        errno = EINVAL;
        if (mFd < 0)
            return false;
        std::uint8_t header[kFrameHeaderBytes];
        MasterProtocol::putFrameHeader(header, length, command);
        iovec iov[2] = {{header, sizeof header}, {const_cast<void*>(request), length}};
        if (!sendAll(iov, request && length ? 2 : 1))
            return false;
        if (!recvAll(header, sizeof header))
            return false;
        MasterProtocol::FrameHeader h;
        if (!MasterProtocol::getFrameHeader(header, h))
        {
            errno = EINVAL;
            return false;
        }
        code = static_cast<std::int32_t>(h.code);
        if (!reply || h.length == 0)
            return h.length == 0 || drain(h.length);
        // With 300 reply bytes and a capacity of 100, 100 are stored and 200 drained.
        const std::uint32_t take = h.length < capacity ? h.length : capacity;
        if (!recvAll(reply, take))
            return false;
        // Bytes beyond the caller's buffer would be taken for the next header.
        return drain(h.length - take);
    }
    // Reads and discards bytes in pieces of up to 512 so that the stream stands at the next
    // header. Zero bytes succeed at once; more than 1 MiB is refused unread, which fails the
    // exchange.
    bool drain(std::uint32_t bytes)
    {
        if (bytes > kMaxReplyBytes)
        {
            errno = EMSGSIZE;
            return false;
        }
        std::uint8_t scratch[512];
        while (bytes > 0)
        {
            const std::size_t n = bytes < sizeof scratch ? bytes : sizeof scratch;
            if (!recvAll(scratch, n))
                return false;
            bytes -= static_cast<std::uint32_t>(n);
        }
        return true;
    }

    std::uint32_t mAddress;
    std::uint16_t mPort;
    int mFd = -1;
    bool mConnected = false;
};

// Link over an IPC device, where each write or read moves one segment with its own header. A hello
// announces a session number, and the requests that follow carry it.
class IpcLink : public MasterConnection
{
public:
    explicit IpcLink(int port) : mPort(port) {}
    ~IpcLink() override { disconnect(); }

    bool connect() override
    {
        if (mFd >= 0)
            return true;
        const char* tmpl = std::getenv("DSI_IPC_PATH_TEMPLATE");
        char path[256];
        // The template comes from our own environment; only a %d is allowed.
        if (!tmpl || !validTemplate(tmpl))
            tmpl = "/dev/ipc/ipc%d";
        std::snprintf(path, sizeof path, tmpl, mPort);
        mFd = plat_open(path, O_RDWR);
        if (mFd < 0)
            return false;
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Nanoseconds of the monotonic clock: 5 s and 250 ns give 5000000250. A later connect thus
        // gets a higher number than an earlier one since the same boot.
        mSession = static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
        // Must come before the hello is written: from then on the master can use the session, and
        // the slave's own server has to know it by that time.
        IpcServer::setSlaveSession(mSession);
        std::uint8_t hello[MasterProtocol::kIpcHelloBytes];
        MasterProtocol::putIpcHello(hello, mSession, static_cast<std::uint32_t>(getpid()));
        ssize_t n;
        do
            n = plat_write(mFd, hello, sizeof hello);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
        {
            disconnect();
            return false;
        }
        return true;
    }
    bool isConnected() const override { return mFd != -1; }
    void disconnect() override
    {
        if (mFd >= 0)
            plat_close(mFd);
        mFd = -1;
    }
    Kind kind() const override { return IPC; }
    bool ping() override
    {
        std::int32_t code = 0;
        return exchange(DCMD_FND_MASTER_PING, nullptr, 0, nullptr, 0, code, nullptr);
    }
    bool pingWithId(std::uint32_t registryId) override
    {
        std::uint8_t rec[12];
        pingRecord(rec, registryId);
        std::int32_t code = 0;
        return exchange(DCMD_FND_MASTER_PING_ID, rec, sizeof rec, nullptr, 0, code, nullptr);
    }
    bool execute(Job& job) override
    {
        std::int32_t code = 0;
        // Unlike on the TCP link, the capacity is the full buffer, so a reply may fill the
        // request's room even where replyCapacity is smaller.
        if (!exchange(job.command, job.data, static_cast<std::uint32_t>(job.requestLength), job.data,
                      static_cast<std::uint32_t>(jobBytes(job)), code, nullptr))
        {
            job.status = -1;
            Log::err("Master IPC communication failed: errno=%d", errno);
            return false;
        }
        takeResult(job, code);
        return true;
    }
    std::uint64_t session() const { return mSession; }

private:
    // The template becomes a printf format, so it must hold exactly one percent sign, directly
    // followed by d: "/x/%d" passes, "/x/%s" and "/x/%d%d" do not. The length limit leaves room
    // for the port in the 256-byte path.
    static bool validTemplate(const char* t)
    {
        const char* p = std::strchr(t, '%');
        return p && p[1] == 'd' && !std::strchr(p + 2, '%') && std::strlen(t) < 200;
    }
    // Sends the request in segments, then collects reply segments until one has no more-flag. The
    // seg buffer and header h serve both directions, so nothing of the request is left in them
    // afterwards. received, if given, gets the count of all reply data, including those beyond
    // capacity.
    bool exchange(std::uint32_t command, const std::uint8_t* request, std::uint32_t length, std::uint8_t* reply,
                  std::uint32_t capacity, std::int32_t& code, std::uint32_t* received)
    {
        if (reply == nullptr)
            capacity = 0;
        std::uint8_t seg[kIpcHeaderBytes + kIpcSegmentData];
        MasterProtocol::IpcHeader h;
        h.code = command;
        h.length = length;
        h.session = mSession;
        std::uint32_t sent = 0;
        // The loop body runs once even for length 0, since a request without data still needs its
        // header sent.
        do
        {
            const std::uint32_t left = length - sent;
            const std::uint32_t n = left > kIpcSegmentData ? static_cast<std::uint32_t>(kIpcSegmentData) : left;
            // Flag 1 says that more segments follow. A request of exactly one full segment goes
            // out with 0; a single byte more makes two segments, flagged 1 and 0.
            h.flags = left > kIpcSegmentData ? 1u : 0u;
            MasterProtocol::putIpcHeader(seg, h);
            if (n)
                std::memcpy(seg + kIpcHeaderBytes, request + sent, n);
            for (;;)
            {
                const ssize_t w = plat_write(mFd, seg, kIpcHeaderBytes + n);
                if (w >= 0)
                    break;
                if (errno == EINTR)
                    continue;
                // A busy device is not an error: the same segment is offered again after 50 ms.
                if (errno == EBUSY)
                {
                    usleep(50000);
                    continue;
                }
                return false;
            }
            sent += n;
        } while (sent < length);

        std::uint32_t pos = 0;
        for (;;)
        {
            pollfd pfd = {mFd, POLLIN, 0};
            // The timeout runs anew for each segment, not for the whole reply.
            const int pr = plat_poll(&pfd, 1, Log::settings().recvTimeoutMs);
            if (pr < 0 && errno == EINTR)
                continue;
            if (pr <= 0)
            {
                if (pr == 0)
                    errno = ETIMEDOUT;
                return false;
            }
            const ssize_t r = plat_read(mFd, seg, sizeof seg);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return false;
            if (r == 0)
                break; // the exchange ends without reply data
            if (static_cast<std::size_t>(r) < kIpcHeaderBytes)
            {
                errno = EPROTO;
                return false;
            }
            MasterProtocol::getIpcHeader(seg, h);
            code = static_cast<std::int32_t>(h.code);
            // Data beyond the job's area are dropped, the segments still read.
            std::uint32_t data = static_cast<std::uint32_t>(r) - static_cast<std::uint32_t>(kIpcHeaderBytes);
            // This test also keeps capacity - pos from wrapping below zero. With capacity 100, pos
            // 80 and 50 data bytes, 20 are copied and pos becomes 130; later segments are then
            // read without copying.
            if (pos < capacity)
            {
                const std::uint32_t take = data < capacity - pos ? data : capacity - pos;
                std::memcpy(reply + pos, seg + kIpcHeaderBytes, take);
            }
            pos += data;
            if (!h.more())
                break;
            if (pos > kMaxReplyBytes)
            {
                errno = EMSGSIZE;
                return false;
            }
        }
        if (received)
            *received = pos;
        return true;
    }

    int mPort;
    int mFd = -1;
    std::uint64_t mSession = 0;
};

// Accepts text that is a number to its very end; empty text, trailing characters and overflow
// fail. A sign or leading blanks pass strtol, so callers check the range themselves.
bool parseDecimal(const char* text, long& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}
} // namespace

// Returns null for a null path or an invalid port or address; no link is opened yet, as that is
// the worker's task in connect().
std::unique_ptr<MasterConnection> MasterConnection::create(const char* path)
{
    if (!path)
        return nullptr;
    // Tested before the search for a colon, because this prefix contains one and would otherwise
    // be taken for a TCP host. Port 0 is accepted here but not for TCP.
    if (std::strncmp(path, "ipc:", 4) == 0)
    {
        long port = -1;
        if (!parseDecimal(path + 4, port) || port < 0 || port > 0xFFFF)
        {
            Log::err("Invalid IPC master port: %s", path + 4);
            return nullptr;
        }
        Log::msg(3, "IPC Master Connection port=%d", static_cast<int>(port));
        return std::unique_ptr<MasterConnection>(new IpcLink(static_cast<int>(port)));
    }
    // A colon anywhere makes the path a TCP address, so a resource manager's path must not contain
    // one.
    if (const char* colon = std::strchr(path, ':'))
    {
        const std::string host(path, colon);
        in_addr addr;
        long port = 0;
        if (inet_pton(AF_INET, host.c_str(), &addr) != 1 || addr.s_addr == 0 || !parseDecimal(colon + 1, port) ||
            port <= 0 || port > 0xFFFF)
        {
            Log::err("Invalid TCP master address: %s", path);
            return nullptr;
        }
        Log::msg(3, "Socket Master Connection: %s", path);
        // inet_pton delivers network byte order, while TcpLink keeps host order and converts back
        // when it connects.
        return std::unique_ptr<MasterConnection>(new TcpLink(ntohl(addr.s_addr), static_cast<std::uint16_t>(port)));
    }
    Log::msg(3, "Resource Manager Master Connection: %s", path);
    return std::unique_ptr<MasterConnection>(new ResMgrLink(path));
}

MasterAdapter::MasterAdapter(const char* path, std::unique_ptr<MasterConnection> link, std::uint32_t registryId)
    : mLink(std::move(link)), mPath(path), mRegistryId(registryId)
{
}

MasterAdapter::~MasterAdapter()
{
    // The worker must have ended before the queue is emptied, as it pops jobs and uses the link
    // too. Jobs still waiting are freed without an answer.
    stopWorker();
    while (Job* job = mJobs.pop())
        Job::destroy(job);
}

// Takes over the job, which later comes back as a kPulseJob pulse. The job is pushed before the
// flag is set, so a woken worker finds it; the flag stays set if the worker is not waiting at that
// moment, so the wakeup is not lost.
void MasterAdapter::queue(Job* job)
{
    mJobs.push(job);
    std::lock_guard<std::mutex> lock(mTriggerMutex);
    mSignalled = true;
    mTrigger.notify_one();
}

void MasterAdapter::setChannel(int chid)
{
    // startWorker() refuses to run while the channel is negative.
    mChid = chid;
    startWorker(0);
}

// Ends the worker and waits for it, including an exchange in progress, which can last as long as
// the link's timeouts. mWorkerMutex is held during the join, so the worker itself must not call
// this or startWorker().
void MasterAdapter::stopWorker()
{
    std::lock_guard<std::mutex> lock(mWorkerMutex);
    // Cleared before the notify, so that a woken worker finds it false in either of its two waits.
    mRunning = false;
    {
        std::lock_guard<std::mutex> t(mTriggerMutex);
        mSignalled = true;
        mTrigger.notify_one();
    }
    if (mWorker.joinable())
        mWorker.join();
}

void MasterAdapter::startWorker(int waitMs)
{
    (void)waitMs; // stopWorker joins: the old worker has always ended here
    std::lock_guard<std::mutex> lock(mWorkerMutex);
    if (mRunning || mChid < 0)
        return;
    // A worker that could not attach to the channel has cleared mRunning and ended by itself. Its
    // thread is still joinable, and assigning over a joinable std::thread would terminate the
    // process.
    if (mWorker.joinable())
        mWorker.join();
    mRunning = true;
    mWorker = std::thread(&MasterAdapter::run, this);
}

// Returns true when signalled and false after ms of silence, and clears the flag. Several queue()
// calls may merge into one signal, which is why run() empties the queue each time instead of
// taking one job.
bool MasterAdapter::waitTrigger(int ms)
{
    std::unique_lock<std::mutex> lock(mTriggerMutex);
    const bool signalled = mTrigger.wait_for(lock, std::chrono::milliseconds(ms), [this] { return mSignalled; });
    mSignalled = false;
    return signalled;
}

// Pauses between connection attempts. A notify from queue() does not end the pause, since the
// condition looks at mRunning alone, and mSignalled is left set for the next waitTrigger().
void MasterAdapter::sleepUnlessStopped(int ms)
{
    std::unique_lock<std::mutex> lock(mTriggerMutex);
    mTrigger.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !mRunning; });
}

// Sends code and value to the registry's channel. mUp is changed before the pulse goes out, so it
// is already up to date when the registry handles the pulse.
void MasterAdapter::pulse(int code, std::intptr_t value)
{
    if (code == kPulseUp)
        mUp = true;
    else if (code == kPulseDown)
        mUp = false;
    if (plat_msg_send_pulse(mCoid, 10, code, value) != 0)
        Log::err("Cannot send pulse %d to the registry: errno=%d", code, errno);
}

// The worker's loop: while there is no link, fail the waiting jobs and try to connect; with a
// link, execute the waiting jobs, ping if due and wait for the trigger. A lost link sends the loop
// back to its first part.
void MasterAdapter::run()
{
    sigset_t all;
    sigfillset(&all);
    // With all signals blocked here, those sent to the process are handled by its other threads.
    if (pthread_sigmask(SIG_BLOCK, &all, nullptr) != 0)
        Log::err("Cannot set workerthread's signal mask");
    mCoid = plat_connect_attach(PLAT_ND_LOCAL_NODE, getpid(), mChid, PLAT_NTO_SIDE_CHANNEL, 0);
    if (mCoid < 0)
    {
        Log::err("workerthread cannot connect to the registry's channel: errno=%d", errno);
        mRunning = false;
        return;
    }
    Log::msg(3, "workerthread is running");
    // Starts true, so the first pass with a link pings unless a job has already shown it to be
    // lost.
    bool pingDue = true;
    while (mRunning)
    {
        if (!mLink->isConnected())
        {
            // Without a master, waiting jobs are answered with EIO instead of being held until one
            // appears. This repeats on each attempt, about every 200 ms.
            while (Job* job = mJobs.pop())
            {
                job->status = EIO;
                pulse(kPulseJob, reinterpret_cast<std::intptr_t>(job));
            }
            if (!mLink->connect())
            {
                sleepUnlessStopped(200);
                continue;
            }
            // An open link is not enough: the master is reported up only once it has answered the
            // ping with this registry's id.
            if (mLink->pingWithId(mRegistryId))
                pulse(kPulseUp, 0);
            else
            {
                mLink->disconnect();
                sleepUnlessStopped(200);
            }
            continue;
        }
        bool lost = false;
        while (Job* job = mJobs.pop())
        {
            const bool ok = mLink->execute(*job);
            // The pulse hands the job to the registry, which may free it at once, so it must not
            // be touched after this. A failed job is handed back too, with the status that
            // execute() set.
            pulse(kPulseJob, reinterpret_cast<std::intptr_t>(job));
            if (!ok)
            {
                lost = true;
                break;
            }
        }
        // The failed job's pulse has gone out before the down pulse. Jobs still queued get EIO on
        // the next pass.
        if (lost)
        {
            mLink->disconnect();
            pulse(kPulseDown, 0);
            continue;
        }
        if (pingDue && !mLink->ping())
        {
            mLink->disconnect();
            pulse(kPulseDown, 0);
            continue;
        }
        // A ping is due only after 2 s without a signal. If a job arrives after 0.5 s, the wait
        // returns true and no ping follows, because executing the job has just tried the link.
        pingDue = !waitTrigger(2000);
    }
    if (mLink->isConnected())
        mLink->disconnect();
    // Sent on a stop as well, even if the master was already down, and before the detach, because
    // the pulse needs the connection to the channel.
    pulse(kPulseDown, 0);
    plat_connect_detach(mCoid);
    mCoid = -1;
}
