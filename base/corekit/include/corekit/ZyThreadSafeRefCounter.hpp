#ifndef COREKIT_ZYTHREADSAFEREFCOUNTER_HPP
#define COREKIT_ZYTHREADSAFEREFCOUNTER_HPP

// Base of reference-counted objects: an atomic count, 0 after construction.
// When the last reference goes, the object decides its fate in
// lastReferenceRemoved.
#include <corekit/ZyTypes.hpp>

class CZyThreadSafeRefCounter
{
public:
    CZyThreadSafeRefCounter() : mRefCount(0) {}
    virtual ~CZyThreadSafeRefCounter() = 0;
    virtual void lastReferenceRemoved() = 0;

    void addReference() { __atomic_add_fetch(&mRefCount, 1u, __ATOMIC_RELAXED); }
    void removeReference()
    {
        if (__atomic_sub_fetch(&mRefCount, 1u, __ATOMIC_ACQ_REL) == 0)
        {
            lastReferenceRemoved();
        }
    }
    // Acquire: a holder that reads 1 sees what the others did before letting go.
    std::uint32_t getReferenceCount() const { return __atomic_load_n(&mRefCount, __ATOMIC_ACQUIRE); }

protected:
    // A copy is a new object with references of its own.
    CZyThreadSafeRefCounter(const CZyThreadSafeRefCounter&) : mRefCount(0) {}
    CZyThreadSafeRefCounter& operator=(const CZyThreadSafeRefCounter&) { return *this; }

private:
    std::uint32_t mRefCount;
};

inline CZyThreadSafeRefCounter::~CZyThreadSafeRefCounter() {}

#endif
