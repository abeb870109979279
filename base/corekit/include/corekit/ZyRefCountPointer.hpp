#ifndef COREKIT_ZYREFCOUNTPOINTER_HPP
#define COREKIT_ZYREFCOUNTPOINTER_HPP

// Intrusive pointer to an object that carries its own thread-safe counter
// (addReference / removeReference, as CZyThreadSafeRefCounter provides).
template <class T> class TZyRefCountPointer
{
public:
    TZyRefCountPointer() : mObject(nullptr) {}
    TZyRefCountPointer(T* object) : mObject(object)
    {
        if (mObject != nullptr)
        {
            mObject->addReference();
        }
    }
    TZyRefCountPointer(TZyRefCountPointer const& other) : TZyRefCountPointer(other.mObject) {}
    ~TZyRefCountPointer()
    {
        if (mObject != nullptr)
        {
            mObject->removeReference();
        }
    }

    TZyRefCountPointer& operator=(T* object)
    {
        if (object != mObject)
        {
            // Add first: the new object may be reachable only through the old one.
            if (object != nullptr)
            {
                object->addReference();
            }
            T* old = mObject;
            mObject = object;
            if (old != nullptr)
            {
                old->removeReference();
            }
        }
        return *this;
    }

    TZyRefCountPointer& operator=(TZyRefCountPointer const& other) { return *this = other.mObject; }

    T* operator->() const { return mObject; }
    T& operator*() const { return *mObject; }
    T* get() const { return mObject; }
    bool isNull() const { return mObject == nullptr; }

    bool operator==(TZyRefCountPointer const& other) const { return mObject == other.mObject; }
    bool operator!=(TZyRefCountPointer const& other) const { return mObject != other.mObject; }

private:
    T* mObject;
};

#endif
