// The first-in first-out queue of an event thread: a few slots made in
// advance, more from the heap while those are in use.
#pragma once

#include <cstddef>

template <class T, unsigned N = 5> class THMQueue
{
public:
    THMQueue()
    {
        for (unsigned i = 0; i < N; ++i)
        {
            mPre[i].next = mFree;
            mFree = &mPre[i];
        }
    }
    ~THMQueue()
    {
        T item;
        while (pop(item))
        {
        }
    }
    THMQueue(const THMQueue&) = delete;
    THMQueue& operator=(const THMQueue&) = delete;

    void push(const T& item)
    {
        SSlot* s = mFree;
        if (s)
            mFree = s->next;
        else
        {
            s = new SSlot;
            ++mHeapSlots;
        }
        s->item = item;
        s->next = nullptr;
        ++mCount;
        if (mTail)
            mTail->next = s;
        else
            mHead = s;
        mTail = s;
    }
    bool pop(T& item)
    {
        SSlot* s = mHead;
        if (!s)
            return false;
        mHead = s->next;
        --mCount;
        if (!mHead)
            mTail = nullptr;
        item = s->item;
        if (s >= &mPre[0] && s < &mPre[N])
        {
            s->next = mFree;
            mFree = s;
        }
        else
        {
            delete s;
            --mHeapSlots;
        }
        return true;
    }
    bool empty() const { return mHead == nullptr; }
    size_t size() const { return mCount; }
    // Slots of the heap now holding items.
    size_t heapSlots() const { return mHeapSlots; }

private:
    struct SSlot
    {
        SSlot* next;
        T item;
    };
    SSlot mPre[N];
    SSlot* mFree = nullptr;
    SSlot* mHead = nullptr;
    SSlot* mTail = nullptr;
    size_t mHeapSlots = 0;
    size_t mCount = 0;
};
