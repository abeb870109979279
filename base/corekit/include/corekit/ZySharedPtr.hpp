#ifndef COREKIT_ZYSHAREDPTR_HPP
#define COREKIT_ZYSHAREDPTR_HPP

// Shared owner of one object with the count in a separate holder block; the
// object can also be built inside that block (create).
#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAtomic.hpp>
#include <corekit/ZyDeletionPolicy.hpp>
#include <corekit/ZyInplaceFactory.hpp>
#include <corekit/ZyMemory.hpp>
#include <new>

struct CZyPtrHolder
{
    tZyUInt32 refCount; // changed atomically; starts at 1
    void* object;
    tZyUInt32 inPlace;  // 1: the object lives in this block behind the holder
    tZyUInt32 reserved; // 0

    ~CZyPtrHolder()
    {
        if (refCount != 0u)
        {
            doCheapAssert(270, __BASE_FILE__);
        }
    }

    void* getRealPtr() const { return object; }

    // Releases one reference; the last one destroys the object and the holder.
    template <class T, class Policy> void decRef()
    {
        if (ZyAtomic::testDecrement(refCount))
        {
            return;
        }
        T* obj = static_cast<T*>(object);
        if (inPlace != 0u)
        {
            obj->~T();
        }
        else
        {
            Policy::destruct(obj);
        }
        this->~CZyPtrHolder();
        ZyMemory::release(this);
    }

    template <class T> static unsigned int objectOffset()
    {
        static_assert(alignof(T) <= 16, "in-place objects need at most 16-byte alignment");
        return static_cast<unsigned int>((sizeof(CZyPtrHolder) + alignof(T) - 1u) & ~(alignof(T) - 1u));
    }
};

template <class T, class Policy = TZyOperatorDeleteDeletionPolicy<T>> class TZySharedPtr
{
public:
    TZySharedPtr() : mHolder(nullptr) {}
    explicit TZySharedPtr(T* object) : mHolder(nullptr) { adopt(object); }
    TZySharedPtr(TZySharedPtr const& other) : mHolder(nullptr) { *this = other; }
    ~TZySharedPtr() { release(); }

    TZySharedPtr& operator=(TZySharedPtr const& other)
    {
        if (mHolder == other.mHolder)
        {
            return *this;
        }
        release();
        if (other.mHolder != nullptr)
        {
            ZyAtomic::increment(other.mHolder->refCount);
            mHolder = other.mHolder;
        }
        return *this;
    }

    TZySharedPtr& operator=(T* object)
    {
        if (object != nullptr && get() == object)
        {
            return *this;
        }
        release();
        adopt(object);
        return *this;
    }

    T& operator*() const
    {
        if (mHolder == nullptr)
        {
            doCheapAssert(518, __BASE_FILE__);
            doCheapAssert(528, __BASE_FILE__);
            return ZyPrivate::emptyDereference<T>();
        }
        return *static_cast<T*>(mHolder->object);
    }

    T* operator->() const
    {
        if (mHolder == nullptr)
        {
            doCheapAssert(518, __BASE_FILE__);
            doCheapAssert(528, __BASE_FILE__);
            return nullptr;
        }
        return static_cast<T*>(mHolder->object);
    }

    T* get() const { return mHolder != nullptr ? static_cast<T*>(mHolder->object) : nullptr; }
    bool isNull() const { return mHolder == nullptr; }
    unsigned int getRefCount() const { return mHolder != nullptr ? ZyAtomic::get(mHolder->refCount) : 0u; }

    // Builds the object inside the holder's block through the in-place factory.
    template <class Factory> static TZySharedPtr create(Factory const& factory)
    {
        TZySharedPtr result;
        unsigned int const offset = CZyPtrHolder::objectOffset<T>();
        void* block = ZyMemory::allocChecked(static_cast<tZyUInt32>(offset + sizeof(T)));
        CZyPtrHolder* holder = new (block) CZyPtrHolder;
        holder->refCount = 1u;
        holder->object = static_cast<unsigned char*>(block) + offset;
        holder->inPlace = 1u;
        holder->reserved = 0u;
        factory.template apply<T>(holder->object);
        result.mHolder = holder;
        return result;
    }

    static TZySharedPtr create() { return create(ZyPrivate::TZyInplaceFactory_0()); }

private:
    void adopt(T* object)
    {
        if (object == nullptr)
        {
            return;
        }
        void* block = ZyMemory::allocChecked(static_cast<tZyUInt32>(sizeof(CZyPtrHolder)));
        CZyPtrHolder* holder = new (block) CZyPtrHolder;
        holder->refCount = 1u;
        holder->object = object;
        holder->inPlace = 0u;
        holder->reserved = 0u;
        mHolder = holder;
    }

    void release()
    {
        if (mHolder != nullptr)
        {
            CZyPtrHolder* holder = mHolder;
            mHolder = nullptr;
            holder->decRef<T, Policy>();
        }
    }

    CZyPtrHolder* mHolder;
};

#endif
