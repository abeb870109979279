#ifndef COREKIT_ZYSCOPEDPTR_HPP
#define COREKIT_ZYSCOPEDPTR_HPP

// Sole owner of one object, handed to the deletion policy when it goes.
#include <corekit/ZyAssert.hpp>
#include <corekit/ZyDeletionPolicy.hpp>

template <class T, class Policy = TZyOperatorDeleteDeletionPolicy<T>> class TZyScopedPtr
{
public:
    explicit TZyScopedPtr(T* object = nullptr) : mObject(object) {}
    ~TZyScopedPtr() { Policy::destruct(mObject); }
    TZyScopedPtr(TZyScopedPtr const&) = delete;
    TZyScopedPtr& operator=(TZyScopedPtr const&) = delete;

    T& operator*() const
    {
        if (mObject == nullptr)
        {
            doCheapAssert(149, __BASE_FILE__);
            return ZyPrivate::emptyDereference<T>();
        }
        return *mObject;
    }

    T* operator->() const { return mObject; }
    T* get() const { return mObject; }

    // Destroys the held object (unless it is the new one) and takes the new one.
    void reset(T* object = nullptr)
    {
        if (object != mObject)
        {
            T* old = mObject;
            mObject = object;
            Policy::destruct(old);
        }
    }

private:
    T* mObject;
};

#endif
