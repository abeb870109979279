#include <runtime/ZyIPCIStream.hpp>

#include <corekit/ZyChannelAccess.hpp>

#include <plat/neutrino.h>

#include <cerrno>
#include <cstring>

namespace
{
std::uint32_t const CMD_CHUNK = 8u;
std::uint32_t const CMD_LAST_CHUNK = 9u;
} // namespace

CZyIPCIStream::CZyIPCIStream(void const* area, unsigned int areaSize, int syncChannel, int senderPid)
    : mArea(static_cast<std::uint8_t const*>(area)), mAreaSize(areaSize),
      mReadPos(static_cast<std::uint8_t const*>(area)), mAvailable(0u), mState(EXCHANGE_OPEN), mPendingReceiveId(-1),
      mSyncChannel(syncChannel), mSenderPid(senderPid)
{
}

CZyIPCIStream::~CZyIPCIStream() {}

void CZyIPCIStream::answer(int status) const
{
    if (mPendingReceiveId < 0)
        return;
    if (!ZyChannelAccess::reply(mPendingReceiveId, status, nullptr, 0))
    {
        mState |= TRANSPORT_ERROR;
        mState &= ~static_cast<unsigned int>(EXCHANGE_OPEN);
    }
    mPendingReceiveId = -1;
}

bool CZyIPCIStream::receiveChunk() const
{
    while ((mState & EXCHANGE_OPEN) != 0u)
    {
        std::uint32_t message[2] = {0u, 0u};
        _msg_info info;
        std::memset(&info, 0, sizeof info);
        int const rcvid = ZyChannelAccess::receiveMessageOrPulse(mSyncChannel, message, sizeof message, -1, &info);
        if (rcvid == 0)
            continue; // pulses are not ours
        if (rcvid < 0)
        {
            if (errno == EINTR)
                continue;
            mState |= TRANSPORT_ERROR;
            mState &= ~static_cast<unsigned int>(EXCHANGE_OPEN);
            return false;
        }
        if (info.pid != mSenderPid)
        {
            // Only the process whose transfer is in hand hands over its area.
            ZyChannelAccess::errorReply(rcvid, EPERM);
            continue;
        }
        mPendingReceiveId = rcvid;
        bool const chunk = message[0] == CMD_CHUNK || message[0] == CMD_LAST_CHUNK;
        if (info.msglen < static_cast<int>(sizeof message) || !chunk || message[1] > mAreaSize)
        {
            // A count beyond the area would read past it.
            mState |= TRANSPORT_ERROR;
            mState &= ~static_cast<unsigned int>(EXCHANGE_OPEN);
            answer(1);
            return false;
        }
        mReadPos = mArea;
        mAvailable = message[1];
        if (message[0] == CMD_LAST_CHUNK)
            mState &= ~static_cast<unsigned int>(EXCHANGE_OPEN);
        return true;
    }
    return false;
}

unsigned int CZyIPCIStream::doRead(void* destination, unsigned int count) const
{
    if (destination == nullptr || count == 0u || isReadFailed())
        return 0u;
    std::uint8_t* to = static_cast<std::uint8_t*>(destination);
    unsigned int done = 0u;
    while (done < count)
    {
        if (mAvailable == 0u)
        {
            // More is wanted: let the sender go on, then take its next chunk.
            answer(0);
            if (!receiveChunk())
            {
                mState |= END_OF_DATA;
                std::memset(to + done, 0, count - done);
                return count;
            }
            continue;
        }
        unsigned int const take = count - done < mAvailable ? count - done : mAvailable;
        std::memcpy(to + done, mReadPos, take);
        mReadPos += take;
        mAvailable -= take;
        done += take;
    }
    return done;
}

void CZyIPCIStream::finishReading() const
{
    // Nothing was read at all: take the first chunk all the same.
    if (mPendingReceiveId < 0 && (mState & EXCHANGE_OPEN) != 0u)
        receiveChunk();
    mState &= ~static_cast<unsigned int>(EXCHANGE_OPEN);
    if (mAvailable != 0u)
        mState |= DATA_LEFT_UNREAD;
}

void CZyIPCIStream::sync() const
{
    finishReading();
    answer(1);
}
