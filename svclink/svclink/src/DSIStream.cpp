#include <svclink/DSIIPC.hpp>
#include <svclink/DSIServiceRegistry.hpp>
#include <svclink/DSIStream.hpp>
#include <svclink/DSITCPSocket.hpp>
#include <svclink/DSITapHooks.hpp>

#include <corekit/ZyOperatingSystem.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

CZyTraceScopeDef gsTraceServerScopeDef_sys_marlock_dsi_CDSIIStream_receive("sys_marlock_dsi_CDSIIStream", "receive");
CZyTraceScopeDef gsTraceServerScopeDef_sys_marlock_dsi_CDSIOStream_send("sys_marlock_dsi_CDSIOStream", "send");

namespace
{
CZyTraceScope const sReceive(gsTraceServerScopeDef_sys_marlock_dsi_CDSIIStream_receive);
CZyTraceScope const sSend(gsTraceServerScopeDef_sys_marlock_dsi_CDSIOStream_send);
// Once a message's first segment is on a channel, a full channel is waited
// for: a message left unfinished would have the reader join the sender's
// next message to it.
int const IPC_LATER_SEGMENT_BUSY_MS = 5000;
// Body bytes a receive takes along with the header (the smallest buffer a
// stream keeps anyway): a short message needs no second read.
unsigned const RECEIVE_INLINE_SIZE = 128u;

std::int64_t nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void setPart(iovec* iov, int& n, void const* base, std::size_t length)
{
    iov[n].iov_base = const_cast<void*>(base);
    iov[n].iov_len = length;
    ++n;
}

bool lookupInterface(DSI::MessageHeader const& h, CZyString& name, int& major, int& minor)
{
    return DSIServiceRegistry::get(h.serverID, name, major, minor) ||
           DSIServiceRegistry::get(h.clientID, name, major, minor);
}
} // namespace

// ---- CDSIStreamBase ----

CDSIStreamBase::CDSIStreamBase() : mCapacity(0u), mLength(0u), mReadPos(0u), mBuffer(nullptr), mError(0), mFill(false)
{
}

CDSIStreamBase::CDSIStreamBase(DSI::MessageHeader const& header, void* body, unsigned size)
    : mCapacity(size), mLength(size), mReadPos(DSI::EVENT_INFO_SIZE), mBuffer(static_cast<tZyUInt8*>(body)),
      mHeader(header), mError(0), mFill(false)
{
    if (mBuffer != nullptr && size >= DSI::EVENT_INFO_SIZE)
        std::memcpy(&mEventInfo, mBuffer, DSI::EVENT_INFO_SIZE);
    else
        mReadPos = size; // no body: nothing to read
}

CDSIStreamBase::~CDSIStreamBase()
{
    std::free(mBuffer);
}

bool CDSIStreamBase::setCapacity(unsigned n)
{
    return grow(n, true);
}

bool CDSIStreamBase::reserveForReceive(unsigned n)
{
    return grow(n, false);
}

bool CDSIStreamBase::grow(unsigned n, bool clear)
{
    if (mError != 0)
        return false;
    if (mCapacity >= n)
        return true;
    unsigned cap = mCapacity == 0u ? 128u : mCapacity;
    while (cap < n)
        cap = cap > 0x7FFFFFFFu ? n : cap * 2u;
    void* p = std::realloc(mBuffer, cap);
    if (p == nullptr)
    {
        mError = ENOMEM;
        return false;
    }
    mBuffer = static_cast<tZyUInt8*>(p);
    // Padding is skipped, not written: it must not carry stale heap bytes.
    if (clear)
        std::memset(mBuffer + mCapacity, mFill ? 0xCD : 0, cap - mCapacity);
    mCapacity = cap;
    return true;
}

void CDSIStreamBase::reset(unsigned n)
{
    mError = 0;
    mLength = 0u;
    mReadPos = 0u;
    if (mCapacity > n)
    {
        std::free(mBuffer);
        mBuffer = nullptr;
        mCapacity = 0u;
        if (n > 0u)
        {
            mBuffer = static_cast<tZyUInt8*>(std::malloc(n));
            if (mBuffer == nullptr)
                mError = ENOMEM;
            else
                mCapacity = n;
        }
    }
    else if (mCapacity < n)
    {
        setCapacity(n);
    }
}

void CDSIStreamBase::load(void const* data, unsigned n)
{
    reset(n);
    if (data != nullptr && mError == 0 && n > 0u)
        std::memcpy(mBuffer, data, n);
}

// ---- CDSIOStream ----

CDSIOStream::CDSIOStream() : mSocket(nullptr), mIpcFd(-1), mConsole(nullptr), mConsoleFlags(0u) {}

CDSIOStream::CDSIOStream(CDSIChannel const& channel, CDSITCPSocket* socket, int ipcFd, DSI::RequestType type,
                         DSI::Command cmd, std::uint32_t updateId, SPartyID const& client, SPartyID const& server,
                         std::uint32_t requestId)
    : mChannel(channel), mSocket(socket), mIpcFd(ipcFd), mConsole(nullptr), mConsoleFlags(0u)
{
    begin(cmd, static_cast<std::uint32_t>(type), updateId, requestId != 0u ? requestId : DSI::createId(), client,
          server);
}

CDSIOStream::CDSIOStream(CDSIChannel const& channel, CDSITCPSocket* socket, int ipcFd, DSI::ResultType type,
                         DSI::Command cmd, std::uint32_t updateId, std::uint32_t requestId, SPartyID const& client,
                         SPartyID const& server)
    : mChannel(channel), mSocket(socket), mIpcFd(ipcFd), mConsole(nullptr), mConsoleFlags(0u)
{
    begin(cmd, static_cast<std::uint32_t>(type), updateId, requestId, client, server);
}

void CDSIOStream::begin(DSI::Command cmd, std::uint32_t type, std::uint32_t updateId, std::uint32_t requestId,
                        SPartyID const& client, SPartyID const& server)
{
    mHeader.cmd = static_cast<std::uint32_t>(cmd);
    mHeader.majorVersion = DSI::PROTOCOL_MAJOR;
    mHeader.minorVersion = DSI::PROTOCOL_MINOR;
    mHeader.serverID = server;
    mHeader.clientID = client;
    mEventInfo.requestType = type;
    mEventInfo.updateId = updateId;
    mEventInfo.requestId = requestId;
    openConsole();
}

CDSIOStream::~CDSIOStream()
{
    if (mConsole != nullptr)
        DSITap::hooks().consoleClose(mConsole);
}

void CDSIOStream::openConsole()
{
    CZyString name;
    int major = 0;
    int minor = 0;
    if (DSITap::installed() && lookupInterface(mHeader, name, major, minor))
        mConsoleFlags =
            DSITap::hooks().consoleOpen(&mConsole, name.getBuffer(), major, minor, mEventInfo.updateId, true);
}

void CDSIOStream::retarget(CDSIChannel const& channel, CDSITCPSocket* socket, int ipcFd, SPartyID const& client,
                           SPartyID const& server)
{
    mChannel = channel;
    mSocket = socket;
    mIpcFd = ipcFd;
    mHeader.clientID = client;
    mHeader.serverID = server;
    // The console record names the peer's interface.
    if (mConsole != nullptr)
        DSITap::hooks().consoleClose(mConsole);
    mConsole = nullptr;
    mConsoleFlags = 0u;
    openConsole();
}

void CDSIOStream::write(void const* data, unsigned n)
{
    if (mError != 0 || n == 0u || !setCapacity(mLength + n))
        return;
    std::memcpy(mBuffer + mLength, data, n);
    mLength += n;
}

void CDSIOStream::write(CZyString const& text)
{
    if (text.getByteLength() == 0u)
    {
        write(static_cast<std::uint32_t>(0u));
        return;
    }
    write(static_cast<std::uint32_t>(text.getBufferLength()));
    write(text.getBuffer(), text.getBufferLength());
}

void CDSIOStream::write(CZyBuffer const& buffer)
{
    write(static_cast<std::uint32_t>(buffer.getSize()));
    if (buffer.getSize() > 0u)
        write(buffer.getData(), buffer.getSize());
}

int CDSIOStream::send(int timeoutMs)
{
    if (mError != 0)
    {
        // What was written is not the whole message.
        sSend.sendFormattedError("CDSIOStream: not sending a message whose stream failed (error %d)", mError);
        errno = mError;
        return -1;
    }
    if (mHeader.cmd == DSI::DataResponse && (mEventInfo.requestType & 0x200u) != 0u)
        DSITap::hooks().countResponse(mHeader.clientID, mHeader.serverID, mEventInfo.updateId, mLength);
    // The IPC device before TCP; both take the segments back to back.
    bool const ipc = mIpcFd >= 0;
    if (ipc || (mSocket != nullptr && mSocket->isValid()))
    {
        unsigned const body = DSI::EVENT_INFO_SIZE + mLength;
        unsigned done = 0u;
        while (done < body)
        {
            unsigned seg = 0u;
            iovec iov[3];
            int const n = segmentParts(done, body, seg, iov);
            // A full IPC channel is not waited for (-1) before the first
            // segment: ETIMEDOUT at once.
            int const busyMs = done == 0u ? -1 : IPC_LATER_SEGMENT_BUSY_MS;
            if ((ipc ? dsi_ipc_writev(mIpcFd, iov, n, busyMs) : mSocket->send(iov, n)) <= 0)
            {
                sSend.sendFormattedError(done == 0u
                                             ? "CDSIOStream: failed to write initial packet on socket: errno=%d"
                                             : "CDSIOStream: failed to write subsequent packet on socket: errno=%d",
                                         errno);
                return -1;
            }
            done += seg;
        }
        return 0;
    }
    return sendChannel(timeoutMs);
}

int CDSIOStream::segmentParts(unsigned done, unsigned body, unsigned& seg, iovec* iov)
{
    seg = body - done > DSI::MAX_SEGMENT_SIZE ? DSI::MAX_SEGMENT_SIZE : body - done;
    DSI::setSegment(mHeader, seg, done + seg < body);
    int n = 0;
    setPart(iov, n, &mHeader, sizeof mHeader);
    if (done == 0u)
    {
        setPart(iov, n, &mEventInfo, sizeof mEventInfo);
        setPart(iov, n, mBuffer, seg - DSI::EVENT_INFO_SIZE);
    }
    else
        setPart(iov, n, mBuffer + done - DSI::EVENT_INFO_SIZE, seg);
    return n;
}

// A request and its response over message passing pass four threads and
// make two hand-offs, each one futex wake of a sender thread that sleeps on
// its queue (none while it is busy):
//   1. client sender -> server receiver: this send; the receiver's reply
//      releases the sender right after the hand-off;
//   2. server receiver -> server sender: hand-off, a post to its queue;
//   3. server sender -> client receiver: the response's send, as 1;
//   4. client receiver -> client sender: hand-off, a post to its queue.
// An attribute's value (one send per listener) is released by the reply
// before the hand-off's wake. Each later segment is one more replied send
// to the receiver, which reads it itself: no further hand-off.
int CDSIOStream::sendChannel(int timeoutMs)
{
    unsigned const body = DSI::EVENT_INFO_SIZE + mLength;
    unsigned done = 0u;
    while (done < body)
    {
        unsigned seg = 0u;
        iovec iov[3];
        int const n = segmentParts(done, body, seg, iov);
        bool const first = done == 0u;
        int const coid = first ? mChannel.mMaster : mChannel.mSub;
        int const status = ZyChannelAccess::sendv(coid, iov, n, nullptr, 0, timeoutMs);
        if (status != 0)
        {
            // A status other than 0 is the receiver's refusal (it could not
            // take the message), not a delivery.
            int const err = status < 0 ? errno : EIO;
            sSend.sendFormattedError(
                first ? "CDSIOStream: failed to write initial packet on master channel fd=%d, errno=%d"
                      : "CDSIOStream: failed to write initial packet on sub channel fd=%d, errno=%d",
                coid, err);
            ZyOperatingSystem::setLastError(err);
            errno = err;
            return -1;
        }
        if (mConsoleFlags & DSITap::CONSOLE_OUT)
        {
            bool const payload = (mConsoleFlags & DSITap::CONSOLE_PAYLOAD) != 0u;
            if (first || payload)
                DSITap::hooks().consoleWrite(mConsole, iov, payload ? n : (first ? 2 : 1),
                                             !payload || done + seg >= body);
        }
        done += seg;
    }
    return 0;
}

void CDSIOStream::sendType(char const* typeName, int major, int minor, char const* variable, unsigned short traceId)
{
    DSITap::hooks().consoleType(nullptr, typeName, major, minor, variable, 0, traceId, mBuffer, mLength);
}

void CDSIOStream::sendType(char const* interfaceName, char const* typeName, int major, int minor, char const* variable,
                           unsigned short level, std::uint32_t traceId)
{
    DSITap::hooks().consoleType(interfaceName, typeName, major, minor, variable, level, traceId, mBuffer, mLength);
}

void CDSIOStream::sendType(char const* interfaceName, unsigned, char const* typeName, int major, int minor,
                           char const* variable, unsigned short level, std::uint32_t traceId)
{
    DSITap::hooks().consoleType(interfaceName, typeName, major, minor, variable, level, traceId, mBuffer, mLength);
}

// ---- CDSIIStream ----

CDSIIStream::CDSIIStream() : mConsole(nullptr), mConsoleFlags(0u), mTcpPeer(0u)
{
    std::memset(&mInfo, 0, sizeof mInfo);
}

CDSIIStream::CDSIIStream(CDSIChannel const& channel)
    : mChannel(channel), mConsole(nullptr), mConsoleFlags(0u), mTcpPeer(0u)
{
    std::memset(&mInfo, 0, sizeof mInfo);
}

CDSIIStream::CDSIIStream(DSI::MessageHeader const& header, void* body, unsigned size)
    : CDSIStreamBase(header, body, size), mConsole(nullptr), mConsoleFlags(0u), mTcpPeer(0u)
{
    std::memset(&mInfo, 0, sizeof mInfo);
    if (mHeader.cmd == DSI::DataRequest && mEventInfo.requestType == DSI::REQUEST)
        DSITap::hooks().countRequest(mHeader.clientID, mHeader.serverID, mEventInfo.updateId,
                                     size - DSI::EVENT_INFO_SIZE);
}

CDSIIStream::~CDSIIStream()
{
    if (mConsole != nullptr)
        DSITap::hooks().consoleClose(mConsole);
}

void CDSIIStream::finish()
{
    if (mConsole != nullptr)
        DSITap::hooks().consoleClose(mConsole);
    mConsole = nullptr;
    mConsoleFlags = 0u;
}

struct plat_pulse const& CDSIIStream::getPulse() const
{
    return *reinterpret_cast<struct plat_pulse const*>(&mHeader);
}

void CDSIIStream::console(iovec const* parts, int count, bool complete)
{
    if (mConsole != nullptr)
        DSITap::hooks().consoleWrite(mConsole, parts, count, complete);
}

namespace
{
void refuse(int rcvid, int err)
{
    if (!ZyChannelAccess::errorReply(rcvid, err))
        sReceive.sendError("MsgError failed");
}
} // namespace

int CDSIIStream::receive(int timeoutMs)
{
    static_assert(sizeof(struct plat_pulse) <= sizeof(DSI::MessageHeader), "a pulse lands in the header");
    errno = EINVAL;
    for (;;)
    {
        close();
        finish();
        // The header, the event information and a short body come in one
        // receive; the rest of a longer one is read on from there.
        // Without that room the body is read after the receive; the failed
        // allocation must not leave its error on the message.
        if (!reserveForReceive(RECEIVE_INLINE_SIZE))
            close();
        iovec first[3];
        PLAT_SETIOV(&first[0], &mHeader, sizeof mHeader);
        PLAT_SETIOV(&first[1], &mEventInfo, sizeof mEventInfo);
        PLAT_SETIOV(&first[2], mBuffer, mCapacity);
        int rcvid = ZyChannelAccess::receiveMessageOrPulsev(mChannel.mMaster, first, mBuffer != nullptr ? 3 : 2,
                                                            timeoutMs, &mInfo);
        if (rcvid <= 0)
            return rcvid;
        if (mInfo.srcmsglen < static_cast<int>(DSI::HEADER_SIZE))
        {
            sReceive.sendFormattedError("CDSIIStream::receive: MsgReceive() srcmsglen = %d", mInfo.srcmsglen);
            refuse(rcvid, EINVAL);
            continue;
        }
        if (mHeader.majorVersion != DSI::PROTOCOL_MAJOR || mHeader.minorVersion != DSI::PROTOCOL_MINOR)
        {
            sReceive.sendFormattedError("CDSIIStream::receive: bad protocol version (expected: %d.%d, received: %d.%d)",
                                        DSI::PROTOCOL_MAJOR, DSI::PROTOCOL_MINOR, mHeader.majorVersion,
                                        mHeader.minorVersion);
            refuse(rcvid, EINVAL);
            continue;
        }
        if (mHeader.cmd == DSI::DisconnectRequest)
            return rcvid;
        unsigned const sent = static_cast<unsigned>(mInfo.srcmsglen) - DSI::HEADER_SIZE;
        if (sent < DSI::EVENT_INFO_SIZE)
        {
            sReceive.sendFormattedError("CDSIIStream::receive: MsgReceive() srcmsglen = %d", mInfo.srcmsglen);
            refuse(rcvid, EINVAL);
            continue;
        }
        // The segment length must be one the protocol allows and must have
        // been sent.
        if (mHeader.packetLength < DSI::EVENT_INFO_SIZE || mHeader.packetLength > DSI::MAX_SEGMENT_SIZE ||
            mHeader.packetLength > sent)
        {
            sReceive.sendFormattedError("CDSIIStream::receive: bad segment length %u (%u bytes sent)",
                                        mHeader.packetLength, sent);
            refuse(rcvid, EINVAL);
            continue;
        }
        // What of the segment's payload did not come with the receive.
        unsigned const size = mHeader.packetLength - DSI::EVENT_INFO_SIZE;
        unsigned const head = DSI::HEADER_SIZE + DSI::EVENT_INFO_SIZE;
        unsigned const came = static_cast<unsigned>(mInfo.msglen) > head ? mInfo.msglen - head : 0u;
        unsigned have = mBuffer != nullptr ? std::min(came, size) : 0u;
        if (have < size && reserveForReceive(size))
        {
            long got;
            do
                got = plat_msg_read(rcvid, mBuffer + have, size - have, head + have);
            while (got < 0 && errno == EINTR);
            if (got > 0)
                have += static_cast<unsigned>(got);
        }

        CZyString name;
        int major = 0;
        int minor = 0;
        // The body of a connect request is the client's channels, not event
        // information: it carries no update id.
        std::uint32_t const updateId = mHeader.cmd == DSI::ConnectRequest ? DSI::UPDATE_ID_NONE : mEventInfo.updateId;
        if (DSITap::installed() && lookupInterface(mHeader, name, major, minor))
            mConsoleFlags = DSITap::hooks().consoleOpen(&mConsole, name.getBuffer(), major, minor, updateId, false);
        bool const payloadToConsole = (mConsoleFlags & DSITap::CONSOLE_IN) && (mConsoleFlags & DSITap::CONSOLE_PAYLOAD);
        if (mConsoleFlags & DSITap::CONSOLE_IN)
        {
            iovec parts[2];
            PLAT_SETIOV(&parts[0], &mHeader, sizeof mHeader);
            PLAT_SETIOV(&parts[1], &mEventInfo, sizeof mEventInfo);
            console(parts, 2, !payloadToConsole);
        }

        if (size > 0u)
        {
            if (have != size)
            {
                sReceive.sendError("MsgRead failed");
                refuse(rcvid, mError != 0 ? ENOMEM : EINVAL);
                continue;
            }
            mLength = size;
            if (payloadToConsole)
            {
                iovec part;
                PLAT_SETIOV(&part, mBuffer, size);
                console(&part, 1, (mHeader.flags & DSI::FLAG_MORE_SEGMENTS) == 0u);
            }
        }
        if (mHeader.flags & DSI::FLAG_MORE_SEGMENTS)
        {
            int const r = receiveFurtherSegments(rcvid);
            if (r < 0)
                return -1;
            if (r == 0)
                continue;
        }
        if (mHeader.cmd == DSI::DataRequest && mEventInfo.requestType == DSI::REQUEST)
            DSITap::hooks().countRequest(mHeader.clientID, mHeader.serverID, mEventInfo.updateId, mLength);
        return rcvid;
    }
}

int CDSIIStream::receiveFurtherSegments(int& rcvid)
{
    DSI::MessageHeader const first = mHeader;
    _msg_info const firstInfo = mInfo;
    bool const payloadToConsole = (mConsoleFlags & DSITap::CONSOLE_IN) && (mConsoleFlags & DSITap::CONSOLE_PAYLOAD);
    while (mHeader.flags & DSI::FLAG_MORE_SEGMENTS)
    {
        if (!ZyChannelAccess::reply(rcvid, 0, nullptr, 0))
            sReceive.sendError("MsgReply failed");
        // The next segment comes from the same sender within a bounded time;
        // a sender that died or stalled does not hold this receiver. The
        // time-out is handed to the receive as it is: a deadline of our own
        // is read from the clock only once something else arrived first,
        // which bounds the whole wait by twice the time-out.
        std::int64_t deadline = -1;
        DSI::MessageHeader next;
        _msg_info info;
        for (bool firstWait = true;; firstWait = false)
        {
            std::int64_t left = DSI::SEGMENT_TIMEOUT_MS;
            if (!firstWait)
            {
                if (deadline < 0)
                    deadline = nowMs() + DSI::SEGMENT_TIMEOUT_MS;
                left = deadline - nowMs();
            }
            // The segment's payload comes with its header, into the room
            // after the bytes so far (none when that cannot be had).
            unsigned const room = reserveForReceive(mLength + DSI::MAX_SEGMENT_SIZE) ? mCapacity - mLength : 0u;
            iovec parts[2];
            PLAT_SETIOV(&parts[0], &next, sizeof next);
            PLAT_SETIOV(&parts[1], mBuffer + mLength, room);
            if (left > 0)
                rcvid = ZyChannelAccess::receiveMessageOrPulsev(mChannel.mSub, parts, room > 0u ? 2 : 1,
                                                                static_cast<int>(left), &info);
            if (left <= 0 || (rcvid < 0 && errno == ETIMEDOUT))
            {
                sReceive.sendFormattedError("CDSIIStream::receive: next segment did not arrive within %d ms",
                                            DSI::SEGMENT_TIMEOUT_MS);
                return 0;
            }
            if (rcvid <= 0)
                continue;
            if (info.srcmsglen < static_cast<int>(DSI::HEADER_SIZE))
            {
                sReceive.sendFormattedError("CDSIIStream::receive: MsgReceive() srcmsglen = %d", info.srcmsglen);
                refuse(rcvid, EINVAL);
                continue;
            }
            bool const sameSender = info.pid == firstInfo.pid && info.nd == firstInfo.nd && info.tid == firstInfo.tid;
            if (DSI::checkFurtherSegment(first, next, sameSender, DSI::MAX_SEGMENT_SIZE, 0u) ==
                DSI::SEGMENT_OTHER_SENDER)
            {
                sReceive.sendFormattedError("CDSIIStream::receive: segment from another sender (pid %d) refused",
                                            static_cast<int>(info.pid));
                refuse(rcvid, EINVAL);
                continue;
            }
            break;
        }
        unsigned const sent = static_cast<unsigned>(info.srcmsglen) - DSI::HEADER_SIZE;
        DSI::SegmentCheck const check =
            DSI::checkFurtherSegment(first, next, true, sent, DSI::EVENT_INFO_SIZE + mLength);
        if (check == DSI::SEGMENT_BAD_LENGTH)
        {
            sReceive.sendFormattedError("CDSIIStream::receive: bad segment length %u (%u bytes sent)",
                                        next.packetLength, sent);
            refuse(rcvid, EINVAL);
            return 0;
        }
        if (check == DSI::SEGMENT_TOO_LONG)
        {
            sReceive.sendFormattedError("CDSIIStream::receive: message longer than %u bytes refused",
                                        DSI::MAX_MESSAGE_SIZE);
            refuse(rcvid, EMSGSIZE);
            return 0;
        }
        if (!reserveForReceive(mLength + next.packetLength))
        {
            sReceive.sendFormattedError("CDSIIStream::receive Out of Memory (capacity :%d)", mCapacity);
            refuse(rcvid, ENOMEM);
            return -1;
        }
        unsigned const came =
            static_cast<unsigned>(info.msglen) > DSI::HEADER_SIZE ? info.msglen - DSI::HEADER_SIZE : 0u;
        unsigned have = std::min(came, next.packetLength);
        if (have < next.packetLength)
        {
            int const got = ZyChannelAccess::read(rcvid, mBuffer + mLength + have,
                                                  static_cast<int>(next.packetLength - have), DSI::HEADER_SIZE + have);
            if (got > 0)
                have += static_cast<unsigned>(got);
        }
        if (have != next.packetLength)
        {
            sReceive.sendError("MsgRead failed");
            refuse(rcvid, EINVAL);
            return 0;
        }
        if (payloadToConsole)
        {
            iovec parts[2];
            PLAT_SETIOV(&parts[0], &next, sizeof next);
            PLAT_SETIOV(&parts[1], mBuffer + mLength, next.packetLength);
            console(parts, 2, (next.flags & DSI::FLAG_MORE_SEGMENTS) == 0u);
        }
        mLength += next.packetLength;
        mHeader = next;
        mInfo = info;
    }
    return 1;
}

void CDSIIStream::read(bool& value)
{
    std::uint32_t v = 0u;
    int const before = mError;
    read(v);
    if (before == 0 && mError == 0)
        value = v != 0u;
}

void CDSIIStream::read(void* data, unsigned n)
{
    if (mError != 0)
        return;
    if (mReadPos > mLength || mLength - mReadPos < n)
    {
        mError = ERANGE;
        return;
    }
    if (n > 0u)
        std::memcpy(data, mBuffer + mReadPos, n);
    mReadPos += n;
}

void CDSIIStream::read(CZyString& text)
{
    std::uint32_t n = 0u;
    read(n);
    if (mError != 0)
        return;
    if (n == 0u)
    {
        text = CZyString();
        return;
    }
    if (mReadPos > mLength || mLength - mReadPos < n)
    {
        mError = ERANGE;
        return;
    }
    text = CZyString(reinterpret_cast<char const*>(mBuffer + mReadPos), n - 1u);
    mReadPos += n;
}

void CDSIIStream::read(CZyBuffer& buffer)
{
    std::uint32_t n = 0u;
    read(n);
    if (mError != 0)
        return;
    if (n < 1u)
    {
        buffer = CZyBuffer();
        return;
    }
    if (mReadPos > mLength || mLength - mReadPos < n)
    {
        mError = ERANGE;
        return;
    }
    buffer.resize(n);
    std::memcpy(buffer.getBuffer(), mBuffer + mReadPos, n);
    mReadPos += n;
}
