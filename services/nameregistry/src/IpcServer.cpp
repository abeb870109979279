/*
 * Runs one IPC device on a thread of its own, in one of two modes. As master it collects request
 * segments into a message, hands it to the registry core and writes the answer back unless the
 * request was deferred. As slave it reads fixed-size notifications and passes them on as pulses to
 * the process's own channel. On the master side a segment with code 0 opens a session, and
 * requests are served only within that session; a lost link or an invalid segment ends it and
 * releases what the slave had set up.
 */
#include "IpcServer.hpp"

#include "ConnectionContext.hpp"
#include "FrameMessageContext.hpp"
#include "IpcDevice.hpp"
#include "Log.hpp"
#include "MasterProtocol.hpp"
#include "Nameregistry.hpp"
#include "Wire.hpp"

#include <plat/fd.h>
#include <plat/neutrino.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>

namespace
{
using MasterProtocol::kIpcHeaderBytes;
using MasterProtocol::kIpcSegmentData;

int openDevice(int port, int flags)
{
    const char* tmpl = std::getenv("DSI_IPC_PATH_TEMPLATE");
    const char* pct = tmpl ? std::strchr(tmpl, '%') : nullptr;
    // Only a template with one %d is used as a format.
    if (!pct || pct[1] != 'd' || std::strchr(pct + 2, '%') || std::strlen(tmpl) > 200)
        tmpl = "/dev/ipc/ipc%d";
    // The limit of 200 characters above leaves room for the at most 11 characters of a printed
    // int.
    char path[256];
    std::snprintf(path, sizeof path, tmpl, port);
    Log::msg(2, "Opening IPC path='%s'", path);
    int fd;
    do
        fd = plat_open(path, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}
} // namespace

// Needed after each finished or abandoned message; a position left over would make feed() take the
// next segment for a continuation.
void IpcServer::Assembler::reset()
{
    mBuffer.clear();
    mPosition = 0;
}

IpcServer::Assembler::Result IpcServer::Assembler::feed(const std::uint8_t* segment, std::size_t bytes)
{
    // The lower bound also keeps the subtraction of the header size below from wrapping.
    if (bytes < kIpcHeaderBytes || bytes > kIpcHeaderBytes + kIpcSegmentData)
        return Violation;
    MasterProtocol::IpcHeader h;
    MasterProtocol::getIpcHeader(segment, h);
    const std::size_t data = bytes - kIpcHeaderBytes;
    // The announced length is bounded by the largest request, and every
    // segment must lie inside it.
    if (h.length > MasterProtocol::kMaxRequestBytes || mPosition + data > h.length)
        return Violation;
    // Later segments must repeat the code and total length of the first, so two requests cannot be
    // mixed into one message.
    if (mPosition > 0 && (Wire::getU32(mBuffer.data()) != h.code || Wire::getU32(mBuffer.data() + 4) != h.length))
        return Violation;
    // The first segment sizes the buffer for the whole message; later ones only fill it.
    if (mBuffer.size() < kIpcHeaderBytes + h.length)
        mBuffer.resize(kIpcHeaderBytes + h.length, 0);
    // Each segment's header replaces the previous one, while its data goes behind what has already
    // arrived.
    std::memcpy(mBuffer.data(), segment, kIpcHeaderBytes);
    std::memcpy(mBuffer.data() + kIpcHeaderBytes + mPosition, segment + kIpcHeaderBytes, data);
    mPosition += data;
    // Only the last segment may be partly filled: 5000 bytes must come as 4072 and then 928. A
    // shorter segment that announces more is refused.
    if (h.more())
        return data == kIpcSegmentData ? NeedMore : Violation;
    // Trims the buffer to what came: if 100 bytes were announced and the last segment ends at 60,
    // 60 data bytes remain behind the header.
    mBuffer.resize(kIpcHeaderBytes + mPosition);
    return Complete;
}

namespace
{
// The session whose notifications runSlave accepts; atomic because it can be set while that loop
// is comparing it.
std::atomic<std::uint64_t> gSlaveSession{0};
}

IpcServer::IpcServer(int port) : mPort(port) {}

void IpcServer::setSlaveSession(std::uint64_t session)
{
    gSlaveSession = session;
}

std::unique_ptr<IpcServer> IpcServer::forSlave(int masterPort, int (*ownChannel)())
{
    // The slave listens one port above the master: master port 4 gives 5. ownChannel is called
    // later, per notification, so the channel need not exist yet.
    std::unique_ptr<IpcServer> s(new IpcServer(masterPort + 1));
    s->mSlaveMode = true;
    s->mOwnChannel = ownChannel;
    return s;
}

void IpcServer::runSlave()
{
    int coid = -1;
    std::uint8_t msg[32];
    while (!mStop)
    {
        pollfd p = {mFd, POLLIN, 0};
        // Waiting at most a second lets the loop notice mStop.
        const int pr = plat_poll(&p, 1, 1000);
        if (pr <= 0)
            continue;
        const ssize_t n = plat_read(mFd, msg, sizeof msg);
        if (n < 0)
        {
            if (errno == EINTR || errno == ETIMEDOUT || errno == EPIPE || errno == EAGAIN)
            {
                // While the link is down reads fail at once, so the pause keeps the loop from
                // spinning.
                if (errno == EPIPE)
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                continue;
            }
            Log::err("Failed to read from IPC slave device: errno=%d\n", errno);
            break;
        }
        if (n == 0)
            continue;
        // A notification of any other size ends the loop instead of being skipped.
        if (n != static_cast<ssize_t>(MasterProtocol::kIpcNotificationBytes))
        {
            Log::err("Failed to read from IPC slave device: rc=%d\n", static_cast<int>(n));
            break;
        }
        // The session is in bytes 8 to 15, low word first; bytes 0 to 7 hold the code and value of
        // the pulse.
        const std::uint64_t session = static_cast<std::uint64_t>(Wire::getU32(msg + 8)) |
                                      static_cast<std::uint64_t>(Wire::getU32(msg + 12)) << 32;
        if (session != gSlaveSession.load())
        {
            Log::warn(1, "Received invalid pulse of a prior session. Will be ignored.");
            continue;
        }
        const int chid = mOwnChannel ? mOwnChannel() : -1;
        // Attaches once, at the first accepted notification for which the channel exists; earlier
        // ones are dropped.
        if (coid < 0 && chid >= 0)
            coid = plat_connect_attach(PLAT_ND_LOCAL_NODE, getpid(), chid, PLAT_NTO_SIDE_CHANNEL, 0);
        if (coid >= 0)
            plat_msg_send_pulse(coid, 10, static_cast<int>(Wire::getU32(msg)),
                                static_cast<std::intptr_t>(Wire::getU32(msg + 4)));
    }
    if (coid >= 0)
        plat_connect_detach(coid);
}

IpcServer::~IpcServer()
{
    // The thread uses this object's members, so it must have ended before they go. The join can
    // last as long as a wait or a request in progress.
    stop();
    if (mThread.joinable())
        mThread.join();
}

void IpcServer::start()
{
    // To be called once: assigning over a running std::thread ends the process.
    mThread = std::thread(&IpcServer::run, this);
}

void IpcServer::stop()
{
    mStop = true;
}

void IpcServer::dropSlave()
{
    // Makes the call harmless without a slave, so every error path can use it.
    if (!mSlave)
        return;
    // The core needs the connection's context, so this precedes the reset. Contexts of deferred
    // requests may still share the object afterwards.
    mSlave->context().handleClosed(*mSlave, true);
    mSlave.reset();
}

void IpcServer::run()
{
    while (!mStop)
    {
        mFd = openDevice(mPort, mSlaveMode ? O_RDONLY : O_RDWR);
        if (mFd >= 0)
            break;
        // A device that does not exist yet is tried again every half second; any other error ends
        // the thread.
        if (errno != ENOENT)
        {
            Log::err("Cannot open IPC master device %d: errno=%d", mPort, errno);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Reached without a descriptor when a stop came while waiting for the device.
    if (mFd < 0)
        return;
    if (mSlaveMode)
    {
        runSlave();
        plat_close(mFd);
        mFd = -1;
        return;
    }
    Assembler request;
    std::uint8_t seg[kIpcHeaderBytes + kIpcSegmentData];
    while (!mStop)
    {
        pollfd p = {mFd, POLLIN, 0};
        // Short waits so a stop is seen soon; the slave pings every 2 s.
        const int pr = plat_poll(&p, 1, 500);
        if (pr < 0 && errno != EINTR)
        {
            Log::err("Failed to read from IPC master device: errno=%d\n", errno);
            break;
        }
        if (pr <= 0)
            continue;
        const ssize_t n = plat_read(mFd, seg, sizeof seg);
        if (n < 0)
        {
            if (errno == EINTR || errno == ETIMEDOUT || errno == EAGAIN)
                continue;
            if (errno == EPIPE)
            {
                // The link is down: the slave is gone with it.
                dropSlave();
                request.reset();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                continue;
            }
            Log::err("Failed to read from IPC master device: errno=%d\n", errno);
            break;
        }
        // An empty read is handled like a broken link: the slave is dropped and a half-collected
        // request discarded.
        if (n == 0)
        {
            dropSlave();
            request.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        // Checked before the header is decoded, which would otherwise read stale bytes of an
        // earlier segment.
        if (static_cast<std::size_t>(n) < kIpcHeaderBytes)
        {
            Log::err("IPC segment of %d bytes dropped", static_cast<int>(n));
            dropSlave();
            request.reset();
            continue;
        }
        MasterProtocol::IpcHeader h;
        MasterProtocol::getIpcHeader(seg, h);
        // Code 0 is the slave's hello. The previous session is closed first, so its registrations
        // are gone before the new one starts.
        if (h.code == 0)
        {
            dropSlave();
            request.reset();
            mSession = h.session;
            // The master's notifications to this slave carry its session.
            IpcDevice::setSession(static_cast<std::uint32_t>(h.session), static_cast<std::uint32_t>(h.session >> 32));
            // A fresh context per session, so nothing carries over from the one before.
            mSlave = std::make_shared<IPCConnectionInfo>(std::make_shared<ConnectionContext>(), mFd);
            mSlave->registryLink = true;
            // The process id is optional: a hello with fewer than 4 data bytes gives -1.
            mSlave->slavePid = n >= static_cast<ssize_t>(kIpcHeaderBytes + 4)
                                   ? static_cast<std::int32_t>(Wire::getU32(seg + kIpcHeaderBytes))
                                   : -1;
            Log::msg(2, "IPC slave %d connected", static_cast<int>(mSlave->slavePid));
            continue;
        }
        // A segment with a foreign session id also ends the current session; requests are served
        // again only after a new hello.
        if (!mSlave || h.session != mSession)
        {
            Log::warn(1, "IPC request of no current session dropped");
            dropSlave();
            request.reset();
            continue;
        }
        const Assembler::Result r = request.feed(seg, static_cast<std::size_t>(n));
        if (r == Assembler::NeedMore)
            continue;
        if (r == Assembler::Violation)
        {
            Log::err("Invalid IPC request segment (length %u): closing the slave's session", h.length);
            dropSlave();
            request.reset();
            continue;
        }
        const std::vector<std::uint8_t>& msg = request.message();
        IPCMessageContext ctx(mSlave, msg.data(), msg.size(), mFd, static_cast<std::uint32_t>(mSession),
                              static_cast<std::uint32_t>(mSession >> 32));
        // When the core returns false, code 12 is the answer; force is needed because the request
        // may still be unread.
        if (!Nameregistry::instance().handleDevctl(h.code, ctx, mSlave->context()))
            ctx.finish(12, true);
        // A deferred request is answered later through replyJob, so writing here as well would
        // send two answers.
        if (ctx.state() != MessageContext::DEFERRED)
        {
            const std::uint8_t* out = ctx.output();
            // Only the code is taken from the built header; the data behind it gets a new header
            // per segment.
            if (!IPCMessageContext::writeSegments(mFd, static_cast<std::int32_t>(Wire::getU32(out)),
                                                  out + kIpcHeaderBytes, ctx.outputBytes() - kIpcHeaderBytes,
                                                  static_cast<std::uint32_t>(mSession),
                                                  static_cast<std::uint32_t>(mSession >> 32)))
                Log::warn(1, "Cannot answer the IPC slave: errno %d", errno);
        }
        request.reset();
    }
    // Every way out of the loop passes here, so the slave's registrations are released before the
    // descriptor its connection refers to is closed.
    dropSlave();
    plat_close(mFd);
    mFd = -1;
}
