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

// Slots come in blocks of about kSlotBlock bytes; a thread keeps the first
// kKeptBlocks of them for its next message and hands the rest back.
std::size_t const kSlotBlock = 64u * 1024u;
std::size_t const kKeptBlocks = 4u;

std::vector<tZyDSISpanBytes>& keptSlots()
{
    thread_local std::vector<tZyDSISpanBytes> blocks;
    return blocks;
}

std::size_t slotsPerBlock(std::uint32_t capacity)
{
    return capacity >= kSlotBlock || capacity == 0u ? 1u : kSlotBlock / capacity;
}

enum
{
    PULSE_SERVER_DISCONNECT = 1,
    PULSE_CLIENT_DETACH = 2
};
} // namespace

CZyDSIIStream::CZyDSIIStream(int channel, void* buffer, unsigned capacity, SZyDSIImportEntry const* importEntry,
                             SZyDSIExportEntry const* exportEntry)
    : mHeader(), mFirst(static_cast<std::uint8_t*>(buffer)), mBuffer(mFirst), mCapacity(capacity), mRemaining(0),
      mReadPtr(nullptr), mChannel(channel), mError(false), mMore(false), mTotal(0), mConsole(),
      mImportEntry(importEntry), mExportEntry(exportEntry), mUpdateId(0), mRequestBytes(0), mConsoleOpened(false),
      mFirstSegment(true), mTcp(false), mSocket(nullptr), mCommunicationData(nullptr), mExpectedServer(),
      mExpectedClient(), mIpcDescriptor(-1), mIpc(false), mSenderPid(0), mSenderTid(0), mSlots(), mSlotCount(0),
      mSlotNext(0), mLater(0), mGathered(false)
{
    load();
}

CZyDSIIStream::~CZyDSIIStream()
{
    sync();
    mBuffer = nullptr;
    mFirst = nullptr;
}

void CZyDSIIStream::load()
{
    mBuffer = mFirst;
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
    dumpSegment(mBuffer, length, true, !mMore);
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
    if (mMore && !mGathered && !mError)
        gather(true);
    if (mError)
        return 0u;
    return mRemaining + mLater;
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
    if (mError || n == 0u || !lengthFits(n))
    {
        if (!mError && n != 0u)
            sError.sendFormattedError("DSI RECV: length %u exceeds the message", n);
        if (n != 0u)
            mError = true;
        text = CZyString();
        return;
    }
    // The bytes have arrived: the string's own block takes them straight
    // from the segments and is checked where it lies.
    CZyString direct;
    if (direct.readBody(*this, n - 1u, 1u) && !mError)
        text.swap(direct);
    else
        text = CZyString();
}

void CZyDSIIStream::read(CZyBuffer& buffer) const
{
    std::uint32_t n = 0u;
    read(n);
    if (mError || n == 0u || !lengthFits(n))
    {
        if (!mError && n != 0u)
        {
            sError.sendFormattedError("DSI RECV: length %u exceeds the message", n);
            mError = true;
        }
        buffer = CZyBuffer();
        return;
    }
    // The bytes have arrived: read straight into the buffer's own block.
    CZyBuffer out(n);
    if (doRead(out.getBuffer(), n) == n && !mError)
        buffer = out;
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

void CZyDSIIStream::gather(bool checkParties) const
{
    mGathered = true;
    if (mError || !mMore)
        return;
    if (mTcp || mIpc)
    {
        // These transports hand over the whole message: nothing follows.
        if (mIpc)
            sError.sendError("DSI IPC RECV: additiona read should never happe");
        return;
    }
    mSlots.swap(keptSlots());
    std::size_t const blockBytes = slotsPerBlock(mCapacity) * mCapacity;
    if (!mSlots.empty() && mSlots.front().size() != blockBytes)
        mSlots.clear();
    bool more = true;
    while (more)
    {
        if (mSlotCount / slotsPerBlock(mCapacity) >= mSlots.size())
        {
            mSlots.emplace_back();
            mSlots.back().resize(blockBytes);
        }
        std::uint8_t* const into = slot(mSlotCount);
        _SZyDSIMessage next;
        if (!receiveSegment(into, checkParties, mTotal, next))
            break;
        if (mRequestBytes != 0u)
            mRequestBytes += next.packetLength;
        mTotal += next.packetLength;
        mLater += next.packetLength;
        ++mSlotCount;
        more = (next.flags & DSI::FLAG_MORE_SEGMENTS) != 0u;
        dumpSegment(into, next.packetLength, false, !more);
    }
}

bool CZyDSIIStream::receiveSegment(std::uint8_t* into, bool checkParties, std::uint32_t received,
                                   _SZyDSIMessage& next) const
{
    int const timeout = CZyDSICommunicationData::getClientSetRecvTimeout();
    for (;;)
    {
        _msg_info info;
        int const rcvid = ZyChannelAccess::receiveMessageOrPulse(mChannel, into, static_cast<int>(mCapacity),
                                                                 timeout != 0 ? timeout : -1, &info);
        if (rcvid < 0)
        {
            sError.sendFormattedError("Error reading from DSI channel %d", mChannel);
            return false;
        }
        if (rcvid == 0)
        {
            struct plat_pulse pulse;
            std::memcpy(&pulse, into, sizeof pulse);
            if (handlePulse(pulse.code,
                            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pulse.value.sival_ptr))))
                return false;
            continue;
        }
        if (info.srcmsglen < static_cast<int>(DSI::HEADER_SIZE) || info.msglen < static_cast<int>(DSI::HEADER_SIZE))
        {
            ZyChannelAccess::errorReply(rcvid, EINVAL);
            sError.sendFormattedError("DSI RECV: short segment of %d bytes", info.srcmsglen);
            return false;
        }
        std::memcpy(&next, into, DSI::HEADER_SIZE);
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
        // What was received into the slot bounds the segment as well.
        unsigned const sent = static_cast<unsigned>(info.msglen) - DSI::HEADER_SIZE;
        DSI::SegmentCheck const check = DSI::checkFurtherSegment(first, next, sameSender, sent, received);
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
                                          next.packetLength, sent, received);
            ZyChannelAccess::errorReply(rcvid, EINVAL);
            return false;
        }
        if (!ZyChannelAccess::reply(rcvid, 0, nullptr, 0))
        {
            sError.sendFormattedError("DSI RECV: reply failed %d", errno);
            return false;
        }
        return true;
    }
}

std::uint8_t* CZyDSIIStream::slot(std::uint32_t k) const
{
    std::size_t const per = slotsPerBlock(mCapacity);
    return mSlots[k / per].data() + (k % per) * mCapacity;
}

bool CZyDSIIStream::fetch(bool checkParties) const
{
    if (!mGathered)
        gather(checkParties);
    mRemaining = 0u;
    if (mError || mSlotNext >= mSlotCount)
    {
        // The rest of the message never came.
        mReadPtr = mBuffer + DSI::HEADER_SIZE;
        mError = true;
        mMore = false;
        return false;
    }
    mBuffer = slot(mSlotNext);
    ++mSlotNext;
    std::memcpy(&mHeader, mBuffer, DSI::HEADER_SIZE);
    mReadPtr = mBuffer + DSI::HEADER_SIZE;
    mRemaining = mHeader.packetLength;
    mLater -= mRemaining;
    mMore = (mHeader.flags & DSI::FLAG_MORE_SEGMENTS) != 0u;
    mFirstSegment = false;
    return true;
}

void CZyDSIIStream::sync() const
{
    // A message read only in part, or in error, is still taken whole.
    if (mMore && !mGathered)
        gather(false);
    if (!mError && mRequestBytes != 0u)
        CDSIStatisticsCounter::add(mHeader.serverID, mHeader.clientID, mUpdateId, mRequestBytes - DSI::EVENT_INFO_SIZE,
                                   mExportEntry != nullptr ? mExportEntry->name : nullptr,
                                   mExportEntry != nullptr ? mExportEntry->major : 0,
                                   mExportEntry != nullptr ? mExportEntry->minor : 0);
    mRequestBytes = 0u;
    mRemaining = 0u;
    mMore = false;
    if (mGathered)
    {
        std::vector<tZyDSISpanBytes>& kept = keptSlots();
        if (kept.empty())
        {
            if (mSlots.size() > kKeptBlocks)
                mSlots.resize(kKeptBlocks);
            kept.swap(mSlots);
        }
        std::vector<tZyDSISpanBytes>().swap(mSlots);
        mSlotCount = 0u;
        mSlotNext = 0u;
        mLater = 0u;
        mGathered = false;
    }
    mBuffer = mFirst;
    if (mBuffer != nullptr)
        mReadPtr = mBuffer + DSI::HEADER_SIZE;
}

void CZyDSIIStream::reset()
{
    sync();
    load();
    mRequestBytes = 0u;
}

void CZyDSIIStream::dumpSegment(std::uint8_t const* segment, std::uint32_t length, bool first, bool last) const
{
    if (mImportEntry == nullptr && mExportEntry == nullptr)
        return;
    if (!mConsoleOpened)
    {
        mConsoleOpened = true;
        ZyDSIStreamConsole::open(mConsole, mImportEntry, mExportEntry, mUpdateId, true);
    }
    ZyDSIStreamConsole::writeSegment(mConsole, CMulticoreConsole::MODE_INPUT, segment, DSI::HEADER_SIZE + length, first,
                                     last);
}
