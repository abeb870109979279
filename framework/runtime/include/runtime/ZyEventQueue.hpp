#ifndef RUNTIME_ZYEVENTQUEUE_HPP
#define RUNTIME_ZYEVENTQUEUE_HPP

// Intrusive FIFO over the events' next links: no allocation, constant time.
#include <runtime/ZyEvent.hpp>

#include <atomic>

class CZyEventQueue
{
public:
    typedef bool (*tPredicate)(CZyEvent&, void*);

    CZyEventQueue();
    // Deletes every queued event.
    ~CZyEventQueue();

    int insert(CZyEvent& event)
    {
        if (__builtin_expect(*mpInsertPos != nullptr, 0))
        {
            return insertCorrupt(event);
        }
        event.mpNext = nullptr;
        *mpInsertPos = &event;
        mpInsertPos = &event.mpNext;
        return addSize(1);
    }
    int push(CZyEvent& event);
    CZyEvent* pop()
    {
        CZyEvent* const event = mpHead;
        if (event == nullptr)
        {
            return nullptr;
        }
        mpHead = event->mpNext;
        event->mpNext = nullptr;
        int const size = addSize(-1);
        if (size == 0)
        {
            mpInsertPos = &mpHead;
            if (mpHead != nullptr)
            {
                checkAfterPop();
            }
        }
        else if (size < 0)
        {
            checkAfterPop();
        }
        return event;
    }
    int removeConsumer(IZyEventConsumer const* consumer);
    int removeSpecificConsumer(IZyEventConsumer const* consumer, tPredicate const* predicate, void* argument);

    // Statistics read the size of a queue that another thread changes.
    int getSize() const { return mSize.load(std::memory_order_relaxed); }
    bool empty() const { return mpHead == nullptr; }
    CZyEvent* getHead() const { return mpHead; }

    friend void swap(CZyEventQueue& a, CZyEventQueue& b);

    void displayCorrupt(char const* what, char const* operation) const;
    void displayOutput(char const* operation) const;
    void displayCorruptedInsertPos(char const* operation) const;

private:
    CZyEventQueue(CZyEventQueue const&) = delete;
    CZyEventQueue& operator=(CZyEventQueue const&) = delete;
    int insertCorrupt(CZyEvent& event);
    void checkAfterPop();
    int removeMatching(IZyEventConsumer const* consumer, tPredicate predicate, void* argument, char const* operation);

    int addSize(int delta)
    {
        int const size = mSize.load(std::memory_order_relaxed) + delta;
        mSize.store(size, std::memory_order_relaxed);
        return size;
    }

    CZyEvent* mpHead;
    CZyEvent** mpInsertPos;
    std::atomic<int> mSize;
};

#endif
