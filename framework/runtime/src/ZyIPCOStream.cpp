#include <runtime/ZyIPCOStream.hpp>

#include <corekit/ZyChannelAccess.hpp>

#include <cstring>

namespace
{
std::uint32_t const CMD_CHUNK = 8u;
std::uint32_t const CMD_LAST_CHUNK = 9u;
} // namespace

CZyIPCOStream::CZyIPCOStream(void* area, unsigned int areaSize, int syncConnection)
    : mArea(static_cast<std::uint8_t*>(area)), mWritePos(static_cast<std::uint8_t*>(area)), mAreaSize(areaSize),
      mFree(areaSize), mState(EXCHANGE_OPEN), mSyncConnection(syncConnection)
{
    if (mArea == nullptr || mAreaSize == 0u)
        mState = TRANSPORT_ERROR;
}

CZyIPCOStream::~CZyIPCOStream() {}

int CZyIPCOStream::exchange(std::uint32_t command, std::uint32_t count)
{
    std::uint32_t const message[2] = {command, count};
    return ZyChannelAccess::send(mSyncConnection, message, sizeof message, nullptr, 0);
}

unsigned int CZyIPCOStream::doWrite(void const* source, unsigned int count)
{
    if (source == nullptr || count == 0u || hasError())
        return 0u;
    std::uint8_t const* from = static_cast<std::uint8_t const*>(source);
    unsigned int done = 0u;
    while (done < count && !hasError())
    {
        unsigned int const take = count - done < mFree ? count - done : mFree;
        std::memcpy(mWritePos, from + done, take);
        mWritePos += take;
        mFree -= take;
        done += take;
        if (done == count)
            break;
        // The area is full and more follows.
        if ((mState & EXCHANGE_OPEN) != 0u)
        {
            int const reply = exchange(CMD_CHUNK, mAreaSize);
            if (reply == 0)
            {
                mWritePos = mArea;
                mFree = mAreaSize;
                continue;
            }
            mState &= ~static_cast<unsigned int>(EXCHANGE_OPEN);
            if (reply != 1)
                mState |= TRANSPORT_ERROR;
        }
        // The reader stopped: what follows is lost.
        mWritePos = mArea;
        mFree = mAreaSize;
        mState |= DATA_LOST;
    }
    return done;
}

void CZyIPCOStream::flush()
{
    if ((mState & EXCHANGE_OPEN) != 0u)
    {
        mState &= ~static_cast<unsigned int>(EXCHANGE_OPEN);
        int const reply = exchange(CMD_LAST_CHUNK, mAreaSize - mFree);
        if (reply == 0)
            mState |= READER_WANTED_MORE;
        else if (reply != 1)
            mState |= TRANSPORT_ERROR;
        mWritePos = mArea;
        mFree = mAreaSize;
    }
    else if (mFree != mAreaSize)
        mState |= DATA_LOST;
}
