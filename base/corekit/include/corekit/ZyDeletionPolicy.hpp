#ifndef COREKIT_ZYDELETIONPOLICY_HPP
#define COREKIT_ZYDELETIONPOLICY_HPP

// How the owning pointers give up their object; nothing happens for null.
template <class T> struct TZyOperatorDeleteDeletionPolicy
{
    static void destruct(T* object) { delete object; }
};

template <class T> struct TZyArrayDeleteDeletionPolicy
{
    static void destruct(T* object) { delete[] object; }
};

namespace ZyPrivate
{
// Zeroed, aligned stand-in returned by operator* of an empty owning
// pointer after the assertion, so that no null reference is formed.
template <class T> T& emptyDereference()
{
    alignas(alignof(T) > 16 ? alignof(T) : 16) static unsigned char storage[sizeof(T)] = {};
    return *reinterpret_cast<T*>(storage);
}
} // namespace ZyPrivate

#endif
