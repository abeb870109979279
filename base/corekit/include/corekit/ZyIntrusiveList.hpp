#ifndef COREKIT_ZYINTRUSIVELIST_HPP
#define COREKIT_ZYINTRUSIVELIST_HPP

// A doubly linked list of objects that carry their own hook; it never
// allocates. The hook remembers its owner and whether it is linked:
//   class CLogicalTimer { CZyIntrusiveListHook mHook; ... };
//   TZyIntrusiveList<CLogicalTimer, &CLogicalTimer::mHook> timers;
#include <corekit/ZyAssert.hpp>

class CZyIntrusiveListHook
{
public:
    CZyIntrusiveListHook() : mPrev(nullptr), mNext(nullptr), mOwner(nullptr) {}
    bool isLinked() const { return mNext != nullptr; }

    CZyIntrusiveListHook* mPrev;
    CZyIntrusiveListHook* mNext;
    void* mOwner;

private:
    CZyIntrusiveListHook(const CZyIntrusiveListHook&);
    CZyIntrusiveListHook& operator=(const CZyIntrusiveListHook&);
};

template <class T, CZyIntrusiveListHook T::*Hook> class TZyIntrusiveList
{
public:
    class iterator
    {
    public:
        iterator() : ptr_(nullptr), head_(nullptr) {}
        iterator(CZyIntrusiveListHook* p, const CZyIntrusiveListHook* head) : ptr_(p), head_(head) {}
        T& operator*() const
        {
            ZY_ASSERT(ptr_ != head_);
            return *static_cast<T*>(ptr_->mOwner);
        }
        T* operator->() const { return &**this; }
        iterator& operator++()
        {
            if (ZY_ASSERT(ptr_ != head_))
            {
                ptr_ = ptr_->mNext;
            }
            return *this;
        }
        iterator& operator--()
        {
            ptr_ = ptr_->mPrev;
            return *this;
        }
        bool operator==(const iterator& o) const { return ptr_ == o.ptr_; }
        bool operator!=(const iterator& o) const { return ptr_ != o.ptr_; }
        CZyIntrusiveListHook* hook() const { return ptr_; }

    private:
        CZyIntrusiveListHook* ptr_;
        const CZyIntrusiveListHook* head_;
    };

    TZyIntrusiveList() { mHead.mPrev = mHead.mNext = &mHead; }
    ~TZyIntrusiveList() { clear(); }

    bool empty() const { return mHead.mNext == &mHead; }
    unsigned int size() const
    {
        unsigned int n = 0;
        for (const CZyIntrusiveListHook* p = mHead.mNext; p != &mHead; p = p->mNext)
        {
            ++n;
        }
        return n;
    }
    iterator begin() { return iterator(mHead.mNext, &mHead); }
    iterator end() { return iterator(&mHead, &mHead); }
    iterator iteratorTo(T& element) { return iterator(&(element.*Hook), &mHead); }

    T& front()
    {
        ZY_ASSERT(!empty());
        return *static_cast<T*>(mHead.mNext->mOwner);
    }
    T& back()
    {
        ZY_ASSERT(!empty());
        return *static_cast<T*>(mHead.mPrev->mOwner);
    }

    void push_back(T& element) { insert(end(), element); }
    void push_front(T& element) { insert(begin(), element); }

    // Links the element before position; an element that is already linked
    // somewhere is an assertion and stays where it is.
    iterator insert(iterator position, T& element)
    {
        CZyIntrusiveListHook& hook = element.*Hook;
        if (!ZY_ASSERT(!hook.isLinked()))
        {
            return end();
        }
        CZyIntrusiveListHook* at = position.hook();
        hook.mOwner = &element;
        hook.mNext = at;
        hook.mPrev = at->mPrev;
        at->mPrev->mNext = &hook;
        at->mPrev = &hook;
        return iterator(&hook, &mHead);
    }

    void pop_front()
    {
        if (ZY_ASSERT(!empty()))
        {
            unlink(mHead.mNext);
        }
    }

    // Unlinks the element; returns the position after it.
    iterator erase(T& element)
    {
        CZyIntrusiveListHook* hook = &(element.*Hook);
        if (!ZY_ASSERT(hook->isLinked()))
        {
            return end();
        }
        CZyIntrusiveListHook* next = hook->mNext;
        unlink(hook);
        return iterator(next, &mHead);
    }

    void clear()
    {
        while (!empty())
        {
            unlink(mHead.mNext);
        }
    }

private:
    TZyIntrusiveList(const TZyIntrusiveList&);
    TZyIntrusiveList& operator=(const TZyIntrusiveList&);

    static void unlink(CZyIntrusiveListHook* hook)
    {
        hook->mPrev->mNext = hook->mNext;
        hook->mNext->mPrev = hook->mPrev;
        hook->mPrev = hook->mNext = nullptr;
    }

    CZyIntrusiveListHook mHead;
};

#endif
