// The two message-passing services: a PC client's messages to a unit
// server, and a PC server behind a proxy channel.
#include "Daemon.hpp"

#include <plat/neutrino.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace pcbridge
{
namespace
{
// Both directions of a message fit the fixed buffer up to this size each;
// larger ones take a buffer of their own.
std::size_t const kInlineMessage = 6100;
std::size_t const kBufferSize = kMsgHeaderSize + 2 * kInlineMessage;

std::uint8_t* bufferFor(std::vector<std::uint8_t>& fixed, std::vector<std::uint8_t>& big, std::size_t need)
{
    if (need <= fixed.size())
    {
        return fixed.data();
    }
    big.assign(need, 0);
    return big.data();
}

class ConnectionBridge : public Bridge
{
public:
    explicit ConnectionBridge(Handle* h) : Bridge(h), mBuffer(kBufferSize) {}

    void describe(std::string& out) const override
    {
        out += "\nConnection\n   - Peer: " + mHandle->peerText() + "\n   - Channel Pid: " + std::to_string(mPid) +
               "\n   - Channel Chid: " + std::to_string(mChid) + "\n";
    }

    void run() override
    {
        logMsg(0, "ConnectionThread started - %s %d", mHandle->peerText().c_str(), plat_thread_self());
        Opening o;
        std::string text;
        if (!readOpening(OPEN_CONNECTION, &o, &text))
        {
            return;
        }
        mRewrite.on = text == "dsi";
        mNd = o.nodeDescriptor();
        mPid = o.pid;
        mChid = o.chid;
        logMsg(4, "Channel: nid:%d pid:%d chid:%d", mNd, mPid, mChid);
        int const coid = plat_connect_attach(static_cast<std::uint32_t>(mNd), mPid, mChid, PLAT_NTO_SIDE_CHANNEL, 0);
        o.nodeWord = static_cast<std::uint32_t>(static_cast<std::uint16_t>(mNd));
        o.status = coid < 0 ? -1 : 0;
        std::uint8_t block[kOpeningSize];
        encodeOpening(o, block);
        // Listed before the answer: a PC that has its answer finds itself
        // in the status.
        if (coid >= 0)
        {
            ConnectionList::instance().add(this);
        }
        if (!sendFrame(*mHandle, block, sizeof block) || coid < 0)
        {
            if (coid >= 0)
            {
                plat_connect_detach(coid);
            }
            return;
        }
        serve(coid);
        plat_connect_detach(coid);
        logMsg(1, "ConnectionThread stopped - %s", mHandle->peerText().c_str());
    }

private:
    void serve(int coid)
    {
        for (;;)
        {
            if (readFrameHeader(*mHandle) != ReadResult::OK)
            {
                return;
            }
            std::uint8_t head[kMsgHeaderSize];
            MsgHeader h;
            std::uint32_t const payload = mHandle->unread;
            if (readPayload(*mHandle, head, sizeof head) != static_cast<long>(sizeof head) ||
                !decodeMsgHeader(head, sizeof head, &h))
            {
                return;
            }
            if (!msgLengthsValid(h, payload - kMsgHeaderSize))
            {
                logErr("ConnectionThread: srcmsglen %d / dstmsglen %d beyond the frame or the cap", h.info.srcmsglen,
                       h.info.dstmsglen);
                return;
            }
            std::size_t const src = static_cast<std::size_t>(h.info.srcmsglen);
            std::size_t const dst = static_cast<std::size_t>(h.info.dstmsglen);
            logMsg(4, "ConnectionThread: srcmsglen %db, dstmsglen %db", h.info.srcmsglen, h.info.dstmsglen);
            std::uint8_t* const msg = bufferFor(mBuffer, mBig, src + dst);
            // The reply area is cleared: a short reply never carries the
            // bytes of an earlier message.
            std::uint8_t* const reply = msg + src;
            std::memset(reply, 0, dst);
            bool const whole = readPayload(*mHandle, msg, src) == static_cast<long>(src);
            if (!whole)
            {
                return;
            }
            frameDone(*mHandle);
            mRewrite.callFromHost(msg, src, mNd);
            long const r = plat_msg_send(coid, msg, src, reply, dst);
            h.kind = r >= 0 ? MSG_REPLY : MSG_ERROR;
            h.status = r >= 0 ? static_cast<std::int32_t>(r) : errno;
            if (r >= 0)
            {
                mRewrite.returnToHost(reply, dst, h.info.nd);
            }
            h.info.nd = static_cast<std::uint32_t>(mNd);
            encodeMsgHeader(h, head);
            if (!sendFrame(*mHandle, head, sizeof head, reply, dst))
            {
                return;
            }
            mBig.clear();
            mBig.shrink_to_fit();
        }
    }

    std::vector<std::uint8_t> mBuffer;
    std::vector<std::uint8_t> mBig;
    ConnectRewrite mRewrite;
    int mNd = 0;
    std::int32_t mPid = 0;
    std::int32_t mChid = 0;
};

class ChannelBridge : public Bridge
{
public:
    explicit ChannelBridge(Handle* h) : Bridge(h), mBuffer(kBufferSize) {}

    void describe(std::string& out) const override
    {
        out += "\nChannel\n   - Peer: " + mHandle->peerText() + "\n   - Host nid:" + std::to_string(mPcNode) +
               ", pid:" + std::to_string(mPcPid) + ", chid:" + std::to_string(mPcChid) +
               "\n   - Local nid:0, pid:" + std::to_string(getpid()) + ", chid:" + std::to_string(mChid) + "\n";
    }

    void run() override
    {
        logMsg(0, "ChannelThread started - %s %d", mHandle->peerText().c_str(), plat_thread_self());
        Opening o;
        std::string text;
        if (!readOpening(OPEN_CHANNEL, &o, &text))
        {
            return;
        }
        mRewrite.on = text == "dsi";
        mPcNode = o.nodeWord;
        mPcPid = o.pid;
        mPcChid = o.chid;
        mChid = plat_channel_create(0);
        if (mChid < 0)
        {
            logErr("ChannelThread: no proxy channel (errno %d)", errno);
            return;
        }
        logMsg(1, "Proxy channel created: pid=%d->%d, chid=%d->%d", mPcPid, static_cast<int>(getpid()), mPcChid, mChid);
        ProxyEntry e;
        e.localPid = static_cast<std::int32_t>(getpid());
        e.localChid = mChid;
        e.pcNodeWord = mPcNode;
        e.pcPid = mPcPid;
        e.pcChid = mPcChid;
        ProxyTable::instance().add(e);
        ConnectionList::instance().add(this);
        o.pid = static_cast<std::int32_t>(getpid());
        o.chid = mChid;
        o.status = 0;
        std::uint8_t block[kOpeningSize];
        encodeOpening(o, block);
        if (sendFrame(*mHandle, block, sizeof block))
        {
            serve();
        }
        ConnectionList::instance().remove(this);
        plat_channel_destroy(mChid);
        ProxyTable::instance().removeLocal(e.localPid, mChid);
        logMsg(1, "ChannelThread stopped - %s", mHandle->peerText().c_str());
    }

private:
    // Nothing readable counts as alive; readable with no byte to peek as gone.
    bool peerGone()
    {
        pollfd p{mHandle->sock, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
        {
            return false;
        }
        char c;
        return recv(mHandle->sock, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }

    void serve()
    {
        for (;;)
        {
            std::uint64_t const timeout = 5000000000ull;
            plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &timeout, nullptr);
            struct plat_msg_info info;
            std::uint8_t* const first = mBuffer.data() + kMsgHeaderSize;
            int const rcvid = plat_msg_receive(mChid, first, kInlineMessage, &info);
            if (rcvid < 0)
            {
                if (errno == ETIMEDOUT || errno == EINTR)
                {
                    if (peerGone())
                    {
                        logMsg(1, "socket disconnected - %d %d", mPcPid, mPcChid);
                        return;
                    }
                    continue;
                }
                logErr("ChannelThread: receive failed %d", errno);
                return;
            }
            if (rcvid == 0)
            {
                if (!sendPulse(first))
                {
                    return;
                }
                continue;
            }
            if (!bridgeMessage(rcvid, info))
            {
                return;
            }
        }
    }

    bool sendPulse(std::uint8_t const* raw)
    {
        plat_pulse pulse;
        std::memcpy(&pulse, raw, sizeof pulse);
        logMsg(1, "ChannelThread received pulse - %d %d", pulse.code,
               static_cast<int>(reinterpret_cast<std::intptr_t>(pulse.value.sival_ptr)));
        PulseRecord r;
        r.type = pulse.type;
        r.subtype = pulse.subtype;
        r.code = pulse.code;
        r.value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pulse.value.sival_ptr));
        r.scoid = pulse.scoid;
        std::uint8_t frame[kFrameHeaderSize + kPulseFrameSize];
        encodePulseFrame(r, frame);
        if (!sendFrame(*mHandle, frame + kFrameHeaderSize, kPulseFrameSize))
        {
            logErr("Error sending pulse");
            return false;
        }
        return true;
    }

    bool bridgeMessage(int rcvid, struct plat_msg_info const& info)
    {
        logMsg(1, "ChannelThread received message - %d %d", static_cast<int>(info.pid), info.chid);
        logMsg(4, "ChannelThread: msglen %d, srcmsglen %d, dstmsglen %d", info.msglen, info.srcmsglen, info.dstmsglen);
        if (info.srcmsglen < 0 || info.dstmsglen < 0 || static_cast<std::uint32_t>(info.srcmsglen) > kMaxMessage ||
            static_cast<std::uint32_t>(info.dstmsglen) > kMaxMessage)
        {
            plat_msg_error(rcvid, EMSGSIZE);
            return true;
        }
        std::size_t const src = static_cast<std::size_t>(info.srcmsglen);
        std::size_t const dst = static_cast<std::size_t>(info.dstmsglen);
        std::size_t const room = std::max(src, dst);
        std::uint8_t* buf = mBuffer.data();
        if (kMsgHeaderSize + room > mBuffer.size())
        {
            try
            {
                mBig.assign(kMsgHeaderSize + room, 0);
            }
            catch (std::bad_alloc const&)
            {
                plat_msg_error(rcvid, ENOMEM);
                return true;
            }
            buf = mBig.data();
        }
        MsgHeader h;
        h.kind = MSG_MESSAGE;
        h.info.nd = mPcNode;
        h.info.srcnd = info.srcnd;
        h.info.pid = info.pid;
        h.info.tid = info.tid;
        h.info.chid = info.chid;
        h.info.scoid = info.scoid;
        h.info.coid = info.coid;
        h.info.srcmsglen = info.srcmsglen;
        h.info.dstmsglen = info.dstmsglen;
        h.info.priority = info.priority;
        h.info.flags = info.flags;
        std::uint8_t* const msg = buf + kMsgHeaderSize;
        long const got = plat_msg_read(rcvid, msg, src, 0);
        if (got != static_cast<long>(src))
        {
            logErr("ChannelThread: MsgRead failed. %ld", got);
        }
        mRewrite.callToHost(msg, src, mPcNode);
        encodeMsgHeader(h, buf);
        MsgHeader answer;
        long replied = -1;
        {
            std::lock_guard<std::mutex> guard(mHandle->lock);
            if (sendFrame(*mHandle, buf, kMsgHeaderSize + src) && readFrameHeader(*mHandle) == ReadResult::OK)
            {
                std::uint32_t const payload = mHandle->unread;
                std::uint8_t head[kMsgHeaderSize];
                if (payload >= kMsgHeaderSize &&
                    readPayload(*mHandle, head, sizeof head) == static_cast<long>(sizeof head) &&
                    decodeMsgHeader(head, sizeof head, &answer))
                {
                    // Only the bytes that came go back to the client.
                    replied = readPayload(*mHandle, msg, dst);
                    if (replied >= 0 && skipPayload(*mHandle))
                    {
                        frameDone(*mHandle);
                    }
                    else
                    {
                        replied = -1;
                    }
                }
            }
        }
        if (replied < 0)
        {
            logErr("ChannelThread: Sending %zu bytes to chid %d failed %d %d ", src, mChid, mPcPid, mPcChid);
            plat_msg_error(rcvid, EIO);
            return false;
        }
        if (answer.status == 0)
        {
            mRewrite.returnFromHost(msg, static_cast<std::size_t>(replied), static_cast<int>(info.nd));
        }
        switch (answer.kind)
        {
        case MSG_REPLY:
            plat_msg_reply(rcvid, answer.status, msg, static_cast<std::size_t>(replied));
            break;
        case MSG_ERROR:
            logMsg(1, "ChannelThread: reply error  %zu bytes to chid %d", dst, mChid);
            plat_msg_error(rcvid, answer.status);
            break;
        default:
            logMsg(1, "ChannelThread: reply default  %zu bytes to chid %d", dst, mChid);
            plat_msg_error(rcvid, ENOSYS);
            break;
        }
        mBig.clear();
        mBig.shrink_to_fit();
        return true;
    }

    std::vector<std::uint8_t> mBuffer;
    std::vector<std::uint8_t> mBig;
    ConnectRewrite mRewrite;
    std::uint32_t mPcNode = 0;
    std::int32_t mPcPid = 0;
    std::int32_t mPcChid = 0;
    int mChid = -1;
};

} // namespace

void startConnectionBridge(Handle* h)
{
    startBridge<ConnectionBridge>(h);
}

void startChannelBridge(Handle* h)
{
    startBridge<ChannelBridge>(h);
}
} // namespace pcbridge
