#ifndef COREKIT_ZYQUEUE_HPP
#define COREKIT_ZYQUEUE_HPP

// Intrusive first-in first-out queue: the element carries its own link (by
// default the member mNext), and the queue never allocates or frees. A link
// is null outside a queue, the next element inside one and all ones in the
// last element. The queue is a plain value; copying it names the same chain.
#include <corekit/ZyContainerAssert.hpp>
#include <cstdint>

template <class T, T* T::*Link = &T::mNext> class TZyQueue
{
public:
    static T* endMark() { return reinterpret_cast<T*>(~std::uintptr_t(0)); }

    TZyQueue() : mCount(0), mFirst(nullptr), mLast(nullptr) {}

    int size() const { return mCount; }
    bool empty() const { return mCount <= 0; }

    T* front() const
    {
        if (mCount <= 0)
        {
            ZyQueueAssertions::doAssert(ZyContainerAssertions::INVALID_INTERNAL_STATE, 80);
            return nullptr;
        }
        return mFirst;
    }

    void push_back(T* e)
    {
        if (e == nullptr)
        {
            ZyQueueAssertions::doAssert(ZyContainerAssertions::INVALID_PARAMETER, 90);
            return;
        }
        if (mCount <= 0)
        {
            mFirst = e;
            mLast = e;
        }
        else
        {
            mLast->*Link = e;
            mLast = e;
        }
        ++mCount;
        e->*Link = endMark();
    }

    void push_front(T* e)
    {
        if (e == nullptr)
        {
            ZyQueueAssertions::doAssert(ZyContainerAssertions::INVALID_PARAMETER, 110);
            return;
        }
        if (mCount <= 0)
        {
            mFirst = e;
            mLast = e;
            e->*Link = endMark();
        }
        else
        {
            e->*Link = mFirst;
            mFirst = e;
        }
        ++mCount;
    }

    T* pop_front()
    {
        if (mCount <= 0)
        {
            ZyQueueAssertions::doAssert(ZyContainerAssertions::INVALID_INTERNAL_STATE, 130);
            return nullptr;
        }
        T* e = mFirst;
        --mCount;
        mFirst = e->*Link;
        e->*Link = nullptr;
        return e;
    }

    // Moves all elements of other behind the last one of this queue.
    void push_back_reset(TZyQueue& other)
    {
        if (&other == this || other.mCount <= 0)
        {
            return;
        }
        if (mCount > 0)
        {
            mLast->*Link = other.mFirst;
            mCount += other.mCount;
            mLast = other.mLast;
        }
        else
        {
            mFirst = other.mFirst;
            mLast = other.mLast;
            mCount = other.mCount;
        }
        other.mCount = 0;
        other.mFirst = nullptr;
        other.mLast = nullptr;
    }

private:
    int mCount;
    T* mFirst;
    T* mLast;
};

#endif
