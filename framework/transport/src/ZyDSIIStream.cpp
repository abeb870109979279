#include <transport/ZyDSICommunicationData.hpp>
#include <transport/ZyDSIIStream.hpp>
#include <transport/ZyDSITables.hpp>

#include "ZyDSIStreamConsole.hpp"

#include <statistics/DSIStatisticsCounter.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <plat/neutrino.h>

#include <cerrno>
#include <vector>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIIStream_error("sys_orvex_comm_dsi_CZyDSIIStream",
                                                                              "error");

namespace
{
CZyTraceScope const sError(gsTraceServerScopeDef_sys_orvex_comm_dsi_CZyDSIIStream_error);

unsigned const kZeroOnError = 128u;

// A text longer than kKeptScratch that spans segments is gathered in its
// thread's scratch, which grows only with the bytes that arrive and keeps
// its capacity for the thread's next message. Capacity above kKeptScratch
// is handed back after use. A shorter one goes straight into its own
// block, which a length from the wire can make no larger.
std::size_t const kKeptScratch = 256u * 1024u;

tZyDSISpanBytes& spanScratch()
{
    thread_local tZyDSISpanBytes scratch;
    scratch.clear();
    return scratch;
}

void doneWithScratch(tZyDSISpanBytes& scratch)
{
    if (scratch.capacity() > kKeptScratch)
        tZyDSISpanBytes().swap(scratch);
}

enum
{
    PULSE_SERVER_DISCONNECT = 1,
    PULSE_CLIENT_DETACH = 2
};
} // namespace

CZyDSIIStream::CZyDSIIStream(int channel, void* buffer, unsigned capacity, SZyDSIImportEntry const* importEntry,
                             SZyDSIExportEntry const* exportEntry)
    : mHeader(), mBuffer(static_cast<std::uint8_t*>(buffer)), mCapacity(capacity), mRemaining(0), mReadPtr(nullptr),
      mChannel(channel), mError(false), mMore(false), mTotal(0), mConsole(), mImportEntry(importEntry),
      mExportEntry(exportEntry), mUpdateId(0), mRequestBytes(0), mConsoleOpened(false), mFirstSegment(true),
      mTcp(false), mSocket(nullptr), mCommunicationData(nullptr), mExpectedServer(), mExpectedClient(),
      mIpcDescriptor(-1), mIpc(false), mSenderPid(0), mSenderTid(0), mAnswerLastAtEnd(false), mHeldReceiveId(-1)
{
    load();
}

CZyDSIIStream::~CZyDSIIStream()
{
    sync();
    answerHeld();
    mBuffer = nullptr;
}

void CZyDSIIStream::answerHeld() const
{
    if (mHeldReceiveId < 0)
        return;
    if (!ZyChannelAccess::reply(mHeldReceiveId, 0, nullptr, 0))
        sError.sendFormattedError("DSI RECV: reply failed %d", errno);
    mHeldReceiveId = -1;
}

void CZyDSIIStream::load()
{
    mError = false;
    mRequestBytes = 0;
    mFirstSegment = true;
    mExpectedServer = DSI::NULL_PARTY;
    mExpectedClient = DSI::NULL_PARTY;
    if (mBuffer == nullptr || mCapacity < DSI::HEADER_SIZE)
    {
        mError = true;
        mRemaining = 0;
        mMore = false;
        mReadPtr = mBuffer;
        return;
    }
    std::memcpy(&mHeader, mBuffer, DSI::HEADER_SIZE);
    mReadPtr = mBuffer + DSI::HEADER_SIZE;
    mExpectedServer = mHeader.serverID;
    mExpectedClient = mHeader.clientID;
    mMore = (mHeader.flags & DSI::FLAG_MORE_SEGMENTS) != 0u;
    std::uint32_t const length = mHeader.packetLength;
    bool const data = mHeader.cmd == DSI::DataRequest || mHeader.cmd == DSI::DataResponse;
    // The length comes from the wire: it must lie inside the buffer, and a
    // data message starts with the whole event information.
    if (length > mCapacity - DSI::HEADER_SIZE || (data && length < DSI::EVENT_INFO_SIZE))
    {
        sError.sendFormattedError("DSI RECV: invalid segment length %u (buffer %u)", length, mCapacity);
        mError = true;
        mRemaining = 0;
        mTotal = 0;
        mMore = false;
        return;
    }
    mRemaining = length;
    mTotal = length;
    if (data)
    {
        DSI::EventInfo info;
        std::memcpy(&info, mBuffer + DSI::HEADER_SIZE, sizeof info);
        mUpdateId = info.updateId;
        if (mHeader.cmd == DSI::DataRequest && info.requestType == DSI::REQUEST)
            mRequestBytes = length;
    }
    dumpSegment();
}

bool CZyDSIIStream::waitToRead(int)
{
    return true;
}

void CZyDSIIStream::ready() {}

char const* CZyDSIIStream::getInterfaceName() const
{
    return ZyDSIStreamConsole::interfaceName(mImportEntry, mExportEntry);
}

unsigned int CZyDSIIStream::getReadableBytes() const
{
    if (mError)
        return 0u;
    if (!mMore)
        return mRemaining;
    // Further segments may bring up to the message's cap.
    std::uint32_t const before = mTotal - mRemaining;
    return before >= DSI::MAX_MESSAGE_SIZE ? 0u : DSI::MAX_MESSAGE_SIZE - before;
}

bool CZyDSIIStream::lengthFits(std::uint32_t n) const
{
    return n <= getReadableBytes();
}

unsigned int CZyDSIIStream::doRead(void* destination, unsigned int count) const
{
    ZY_CHEAP_ASSERT(mHeader.majorVersion == DSI::PROTOCOL_MAJOR && mHeader.minorVersion == DSI::PROTOCOL_MINOR);
    if (destination == nullptr)
        return 0u;
    std::uint8_t* to = static_cast<std::uint8_t*>(destination);
    unsigned int done = 0u;
    while (!mError && done < count)
    {
        if (mRemaining == 0u)
        {
            if (!mMore)
            {
                sError.sendFormattedError("DSI RECV: Not More available :  %d", static_cast<int>(count - done));
                mError = true;
                break;
            }
            if (!fetch(true))
                break;
            continue;
        }
        unsigned const n = count - done < mRemaining ? count - done : mRemaining;
        std::memcpy(to + done, mReadPtr, n);
        mReadPtr += n;
        mRemaining -= n;
        done += n;
    }
    if (mError && count > 0u)
        std::memset(to, 0, count < kZeroOnError ? count : kZeroOnError);
    return done;
}

void CZyDSIIStream::align(unsigned int n) const
{
    if (n < 2u || mReadPtr == nullptr)
        return;
    unsigned const at = static_cast<unsigned>(mReadPtr - mBuffer);
    unsigned const pad = (n - at % n) % n;
    if (pad > 0u)
        readSkip(pad);
}

void CZyDSIIStream::readSkip(unsigned int count) const
{
    std::uint8_t scratch[64];
    while (count > 0u && !mError)
    {
        unsigned const n = count < sizeof scratch ? count : static_cast<unsigned>(sizeof scratch);
        doRead(scratch, n);
        count -= n;
    }
}

void CZyDSIIStream::read(bool& value) const
{
    std::uint32_t v = 0u;
    read(v);
    value = v != 0u;
}

bool CZyDSIIStream::readBytes(std::uint32_t n, tZyDSISpanBytes& bytes) const
{
    if (!lengthFits(n))
    {
        sError.sendFormattedError("DSI RECV: length %u exceeds the message", n);
        mError = true;
        return false;
    }
    // Grows only with the bytes that arrive.
    while (!mError && bytes.size() < n)
    {
        std::size_t const want = n - bytes.size();
        std::size_t const chunk = mRemaining > 0u && mRemaining < want ? mRemaining : (want < 4096u ? want : 4096u);
        std::size_t const at = bytes.size();
        bytes.resize(at + chunk);
        unsigned const got = doRead(bytes.data() + at, static_cast<unsigned>(chunk));
        bytes.resize(at + got);
    }
    return !mError;
}

void CZyDSIIStream::read(CZyString& text) const
{
    std::uint32_t n = 0u;
    read(n);
    if (!mError && n != 0u && n <= mRemaining)
    {
        // The whole text lies in this segment: taken from it directly.
        text = CZyString(reinterpret_cast<char const*>(mReadPtr), n - 1u);
        mReadPtr += n;
        mRemaining -= n;
        return;
    }
    if (!mError && n != 0u && n <= kKeptScratch && lengthFits(n))
    {
        // Up to the scratch's size the string's own block takes the bytes
        // straight from the segments and is checked where it lies: no
        // gathering copy and no second pass to find the NUL.
        CZyString direct;
        if (direct.readBody(*this, n - 1u, 1u) && !mError)
            text.swap(direct);
        else
            text = CZyString();
        return;
    }
    tZyDSISpanBytes& bytes = spanScratch();
    if (mError || n == 0u || !readBytes(n, bytes))
        text = CZyString();
    else
        text = CZyString(reinterpret_cast<char const*>(bytes.data()), n - 1u);
    doneWithScratch(bytes);
}

void CZyDSIIStream::read(CZyBuffer& buffer) const
{
    std::uint32_t n = 0u;
    read(n);
    if (mError || n == 0u)
    {
        buffer = CZyBuffer();
        return;
    }
    if (!lengthFits(n))
    {
        sError.sendFormattedError("DSI RECV: length %u exceeds the message", n);
        mError = true;
        buffer = CZyBuffer();
        return;
    }
    // Straight into the buffer's own block. Past kKeptScratch the block
    // doubles only once it is full, so a length from the wire reserves at
    // most twice the bytes that came, and no gathering copy is made.
    std::uint32_t size = n <= kKeptScratch ? n : static_cast<std::uint32_t>(kKeptScratch);
    CZyBuffer direct(size);
    std::uint32_t have = 0u;
    for (;;)
    {
        have += doRead(direct.getBuffer() + have, size - have);
        // A short read ends it as well: the block is only grown once full.
        if (mError || have == n || have < size)
            break;
        size = n - size > size ? 2u * size : n;
        direct.resize(size);
    }
    if (!mError && have == n)
        buffer = direct;
    else
        buffer = CZyBuffer();
}

bool CZyDSIIStream::handlePulse(int code, std::uint32_t value) const
{
    if (mCommunicationData == nullptr)
        return false;
    CZyDSICommunicationData& data = *mCommunicationData;
    bool stop = false;
    if (code == PULSE_SERVER_DISCONNECT)
    {
        TZyAutoLock<CZyMutex> guard(data.mImportLock);
        int const i = CZyDSICommunicationData::findImportDescription(data.mImports, value);
        stop = i >= 0 && data.mImports[static_cast<std::size_t>(i)].serverID == mExpectedServer &&
               data.mImports[static_cast<std::size_t>(i)].clientID == mExpectedClient;
    }
    else if (code == PULSE_CLIENT_DETACH)
    {
        TZyAutoLock<CZyMutex> guard(data.mExportLock);
        int const i = data.findClientExportDescription(value);
        stop = i >= 0 && data.mExports[static_cast<std::size_t>(i)].serverID == mExpectedServer &&
               data.mExports[static_cast<std::size_t>(i)].clientID == mExpectedClient;
    }
    if (stop)
        sError.sendError("DSI RECV: handlePulse stops DSI reading DSI package");
    return stop;
}

bool CZyDSIIStream::fetch(bool checkParties) const
{
    mReadPtr = mBuffer + DSI::HEADER_SIZE;
    mRemaining = 0u;
    if (mTcp || mIpc)
    {
        // These transports hand over the whole message: nothing follows.
        if (mIpc)
            sError.sendError("DSI IPC RECV: additiona read should never happe");
        mError = true;
        mMore = false;
        return false;
    }
    int const timeout = CZyDSICommunicationData::getClientSetRecvTimeout();
    for (;;)
    {
        _msg_info info;
        int const rcvid = ZyChannelAccess::receiveMessageOrPulse(mChannel, mBuffer, static_cast<int>(mCapacity),
                                                                 timeout != 0 ? timeout : -1, &info);
        if (rcvid < 0)
        {
            sError.sendFormattedError("Error reading from DSI channel %d", mChannel);
            mError = true;
            mMore = false;
            return false;
        }
        if (rcvid == 0)
        {
            struct plat_pulse pulse;
            std::memcpy(&pulse, mBuffer, sizeof pulse);
            if (handlePulse(pulse.code,
                            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pulse.value.sival_ptr))))
            {
                mError = true;
                mMore = false;
                return false;
            }
            continue;
        }
        if (info.srcmsglen < static_cast<int>(DSI::HEADER_SIZE) || info.msglen < static_cast<int>(DSI::HEADER_SIZE))
        {
            ZyChannelAccess::errorReply(rcvid, EINVAL);
            sError.sendFormattedError("DSI RECV: short segment of %d bytes", info.srcmsglen);
            mError = true;
            mMore = false;
            return false;
        }
        _SZyDSIMessage next;
        std::memcpy(&next, mBuffer, DSI::HEADER_SIZE);
        if (mSenderPid == 0)
        {
            mSenderPid = info.pid;
            mSenderTid = info.tid;
        }
        bool const sameSender = info.pid == mSenderPid && info.tid == mSenderTid;
        _SZyDSIMessage first = mHeader;
        if (!checkParties)
        {
            first.serverID = next.serverID;
            first.clientID = next.clientID;
        }
        else
        {
            first.serverID = mExpectedServer;
            first.clientID = mExpectedClient;
        }
        // What was received into the buffer bounds the segment as well.
        unsigned const sent = static_cast<unsigned>(info.msglen) - DSI::HEADER_SIZE;
        DSI::SegmentCheck const check = DSI::checkFurtherSegment(first, next, sameSender, sent, mTotal);
        if (check != DSI::SEGMENT_OK)
        {
            if (check == DSI::SEGMENT_OTHER_SENDER)
                sError.sendFormattedError("DSI RECV: received diffrent IDs 1. s:<%d.%d> c:<%d.%d> / n. s:<%d.%d> "
                                          "c:<%d.%d> ",
                                          mExpectedServer.high, mExpectedServer.low, mExpectedClient.high,
                                          mExpectedClient.low, next.serverID.high, next.serverID.low,
                                          next.clientID.high, next.clientID.low);
            else
                sError.sendFormattedError("DSI RECV: refused segment of %u bytes (%u sent, %u so far)",
                                          next.packetLength, sent, mTotal);
            ZyChannelAccess::errorReply(rcvid, EINVAL);
            mError = true;
            mMore = false;
            return false;
        }
        bool const last = (next.flags & DSI::FLAG_MORE_SEGMENTS) == 0u;
        if (last && mAnswerLastAtEnd)
        {
            mHeldReceiveId = rcvid;
        }
        else if (!ZyChannelAccess::reply(rcvid, 0, nullptr, 0))
        {
            sError.sendFormattedError("DSI RECV: reply failed %d", errno);
            mError = true;
            mMore = false;
            return false;
        }
        mHeader = next;
        mRemaining = next.packetLength;
        if (mRequestBytes != 0u)
            mRequestBytes += next.packetLength;
        mTotal += next.packetLength;
        mMore = !last;
        mFirstSegment = false;
        dumpSegment();
        return true;
    }
}

void CZyDSIIStream::sync() const
{
    // Also after a reading error the rest of the message is taken, so that
    // its sender is answered and none of its segments stays on the channel
    // for the next message; a failed receive clears mMore.
    while (mMore)
    {
        if (!fetch(false))
            break;
        mReadPtr += mRemaining;
        mRemaining = 0u;
    }
    if (!mError && mRequestBytes != 0u)
        CDSIStatisticsCounter::add(mHeader.serverID, mHeader.clientID, mUpdateId, mRequestBytes - DSI::EVENT_INFO_SIZE,
                                   mExportEntry != nullptr ? mExportEntry->name : nullptr,
                                   mExportEntry != nullptr ? mExportEntry->major : 0,
                                   mExportEntry != nullptr ? mExportEntry->minor : 0);
    mRequestBytes = 0u;
    mRemaining = 0u;
    mMore = false;
    if (mBuffer != nullptr)
        mReadPtr = mBuffer + DSI::HEADER_SIZE;
}

void CZyDSIIStream::reset()
{
    sync();
    answerHeld();
    load();
    mRequestBytes = 0u;
}

void CZyDSIIStream::dumpSegment() const
{
    if (mImportEntry == nullptr && mExportEntry == nullptr)
        return;
    if (!mConsoleOpened)
    {
        mConsoleOpened = true;
        ZyDSIStreamConsole::open(mConsole, mImportEntry, mExportEntry, mUpdateId, true);
    }
    ZyDSIStreamConsole::writeSegment(mConsole, CMulticoreConsole::MODE_INPUT, mBuffer,
                                     DSI::HEADER_SIZE + mHeader.packetLength, mFirstSegment, !mMore);
}
