#ifndef MOST_GIPCPROTOCOLQUEUE_HPP
#define MOST_GIPCPROTOCOLQUEUE_HPP

// The transmit queue of the IPC frame protocol: the producer appends
// telegrams, the transmit thread takes them in order.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

class CGIpcProtocolQueue
{
public:
    struct Entry
    {
        uint8_t* bytes = nullptr;
        uint16_t length = 0;
    };
    explicit CGIpcProtocolQueue(size_t capacity = 100) : mCapacity(capacity) {}
    ~CGIpcProtocolQueue();

    // False when the queue is full (the caller keeps the bytes).
    bool push(uint8_t* bytes, uint16_t length);
    // The first entry; with waitMs > 0 waits that long for one.
    bool getFirst(Entry& entry, int waitMs = 0);
    void removeFirst();
    // Wakes a waiting getFirst (shut-down).
    void wake();
    size_t size() const;

private:
    mutable std::mutex mMutex;
    std::condition_variable mCond;
    std::deque<Entry> mEntries;
    size_t mCapacity;
    bool mWoken = false;
    bool mWaiting = false;
};

#endif
