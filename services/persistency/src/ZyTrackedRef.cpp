#include <persistency/ZyTrackedRef.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyMutex.hpp>

namespace
{
// Created on first use, before any ring exists; kept until exit so that
// references held by static objects may still be dropped then.
CZyMutex& ringMutex()
{
    static CZyMutex* const sMutex = new CZyMutex();
    return *sMutex;
}
} // namespace

ZyTrackedTarget::~ZyTrackedTarget() {}

ZyTrackedRef::ZyTrackedRef(ZyTrackedTarget* target) : mNext(this), mTarget(nullptr)
{
    attach(target);
}

ZyTrackedRef::ZyTrackedRef(ZyTrackedRef const& other) : mNext(this), mTarget(nullptr)
{
    attachTo(other);
}

ZyTrackedRef& ZyTrackedRef::operator=(ZyTrackedRef const& other)
{
    if (this != &other)
    {
        attachTo(other);
    }
    return *this;
}

ZyTrackedRef::~ZyTrackedRef()
{
    release();
}

void ZyTrackedRef::attach(ZyTrackedTarget* target)
{
    TZyAutoLock<CZyMutex> lock(ringMutex());
    releaseLocked();
    if (target == nullptr)
    {
        return;
    }
    ZyTrackedRef* const known = target->mKnownRef;
    if (known != nullptr && known->mTarget != nullptr)
    {
        mTarget = known->mTarget;
        mNext = known->mNext;
        known->mNext = this;
    }
    else
    {
        target->mKnownRef = this;
        mTarget = target;
        mNext = this;
    }
}

void ZyTrackedRef::attachTo(ZyTrackedRef const& other)
{
    TZyAutoLock<CZyMutex> lock(ringMutex());
    if (&other == this)
    {
        return;
    }
    releaseLocked();
    ZyTrackedRef& ring = const_cast<ZyTrackedRef&>(other);
    if (ring.mTarget != nullptr)
    {
        mTarget = ring.mTarget;
        mNext = ring.mNext;
        ring.mNext = this;
    }
}

void ZyTrackedRef::release()
{
    TZyAutoLock<CZyMutex> lock(ringMutex());
    releaseLocked();
}

void ZyTrackedRef::releaseLocked()
{
    if (mNext == this)
    {
        ZyTrackedTarget* const target = mTarget;
        mTarget = nullptr;
        if (target != nullptr)
        {
            target->mKnownRef = nullptr;
            delete target;
        }
        return;
    }
    ZyTrackedRef* before = mNext;
    while (before->mNext != this)
    {
        before = before->mNext;
    }
    before->mNext = mNext;
    if (mTarget != nullptr)
    {
        mTarget->mKnownRef = mNext;
    }
    mTarget = nullptr;
    mNext = this;
}

// Only this reference's own operations change its target, so no lock.
ZyTrackedTarget* ZyTrackedRef::get() const
{
    return mTarget;
}
