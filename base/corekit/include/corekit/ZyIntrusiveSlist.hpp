#ifndef COREKIT_ZYINTRUSIVESLIST_HPP
#define COREKIT_ZYINTRUSIVESLIST_HPP

// A singly linked list of objects that carry their own hook; it never
// allocates. The hook remembers its owner, so any member can be the hook:
//   class CTimer { CZyIntrusiveSlistHook mHook; ... };
//   TZyIntrusiveSlist<CTimer, &CTimer::mHook> timers;
#include <corekit/ZyAssert.hpp>

class CZyIntrusiveSlistHook
{
public:
    CZyIntrusiveSlistHook() : mNext(nullptr), mOwner(nullptr) {}
    CZyIntrusiveSlistHook* mNext;
    void* mOwner;

private:
    CZyIntrusiveSlistHook(const CZyIntrusiveSlistHook&);
    CZyIntrusiveSlistHook& operator=(const CZyIntrusiveSlistHook&);
};

template <class T, CZyIntrusiveSlistHook T::*Hook> class TZyIntrusiveSlist
{
public:
    class iterator
    {
    public:
        iterator() : ptr_(nullptr) {}
        explicit iterator(CZyIntrusiveSlistHook* p) : ptr_(p) {}
        T& operator*() const
        {
            ZY_ASSERT(ptr_);
            return *static_cast<T*>(ptr_->mOwner);
        }
        T* operator->() const { return ptr_ != nullptr ? static_cast<T*>(ptr_->mOwner) : (ZY_ASSERT(ptr_), nullptr); }
        iterator& operator++()
        {
            if (ZY_ASSERT(ptr_))
            {
                ptr_ = ptr_->mNext;
            }
            return *this;
        }
        bool operator==(const iterator& o) const { return ptr_ == o.ptr_; }
        bool operator!=(const iterator& o) const { return ptr_ != o.ptr_; }

    private:
        CZyIntrusiveSlistHook* ptr_;
    };

    TZyIntrusiveSlist() {}
    // Elements stay owned elsewhere; leaving them linked to a dead list is
    // avoided by unlinking them here.
    ~TZyIntrusiveSlist() { clear(); }

    bool empty() const { return mHead.mNext == nullptr; }
    unsigned int size() const
    {
        unsigned int n = 0;
        for (const CZyIntrusiveSlistHook* p = mHead.mNext; p != nullptr; p = p->mNext)
        {
            ++n;
        }
        return n;
    }
    iterator begin() { return iterator(mHead.mNext); }
    iterator end() { return iterator(); }

    void push_front(T& element)
    {
        CZyIntrusiveSlistHook& hook = element.*Hook;
        hook.mOwner = &element;
        hook.mNext = mHead.mNext;
        mHead.mNext = &hook;
    }

    T& front()
    {
        ZY_ASSERT(!empty());
        return *static_cast<T*>(mHead.mNext->mOwner);
    }

    void pop_front()
    {
        if (ZY_ASSERT(!empty()))
        {
            CZyIntrusiveSlistHook* first = mHead.mNext;
            mHead.mNext = first->mNext;
            first->mNext = nullptr;
        }
    }

    bool contains(const T& element) const
    {
        for (const CZyIntrusiveSlistHook* p = mHead.mNext; p != nullptr; p = p->mNext)
        {
            if (p == &(element.*Hook))
            {
                return true;
            }
        }
        return false;
    }

    // Unlinks the element; an element that is not in the list is an assertion.
    bool erase(T& element)
    {
        CZyIntrusiveSlistHook* target = &(element.*Hook);
        for (CZyIntrusiveSlistHook* p = &mHead; p->mNext != nullptr; p = p->mNext)
        {
            if (p->mNext == target)
            {
                p->mNext = target->mNext;
                target->mNext = nullptr;
                return true;
            }
        }
        ZY_ASSERT(false);
        return false;
    }

    void clear()
    {
        while (mHead.mNext != nullptr)
        {
            CZyIntrusiveSlistHook* first = mHead.mNext;
            mHead.mNext = first->mNext;
            first->mNext = nullptr;
        }
    }

private:
    TZyIntrusiveSlist(const TZyIntrusiveSlist&);
    TZyIntrusiveSlist& operator=(const TZyIntrusiveSlist&);

    CZyIntrusiveSlistHook mHead;
};

#endif
