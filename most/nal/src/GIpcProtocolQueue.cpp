#include <most/GIpcProtocolQueue.hpp>

#include <chrono>
#include <cstdlib>

CGIpcProtocolQueue::~CGIpcProtocolQueue()
{
    for (Entry& e : mEntries)
        free(e.bytes);
}

bool CGIpcProtocolQueue::push(uint8_t* bytes, uint16_t length)
{
    bool wake;
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (mEntries.size() >= mCapacity)
            return false;
        mEntries.push_back(Entry{bytes, length});
        wake = mWaiting;
    }
    // Only a transmit thread that waits needs the wake.
    if (wake)
        mCond.notify_one();
    return true;
}

bool CGIpcProtocolQueue::getFirst(Entry& entry, int waitMs)
{
    std::unique_lock<std::mutex> g(mMutex);
    if (mEntries.empty() && waitMs > 0)
    {
        mWaiting = true;
        mCond.wait_for(g, std::chrono::milliseconds(waitMs), [this] { return !mEntries.empty() || mWoken; });
        mWaiting = false;
        mWoken = false;
    }
    if (mEntries.empty())
        return false;
    entry = mEntries.front();
    return true;
}

void CGIpcProtocolQueue::removeFirst()
{
    std::lock_guard<std::mutex> g(mMutex);
    if (!mEntries.empty())
        mEntries.pop_front();
}

void CGIpcProtocolQueue::wake()
{
    {
        std::lock_guard<std::mutex> g(mMutex);
        mWoken = true;
    }
    mCond.notify_all();
}

size_t CGIpcProtocolQueue::size() const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mEntries.size();
}
