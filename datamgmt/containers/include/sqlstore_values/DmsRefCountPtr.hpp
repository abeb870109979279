#ifndef SQLSTORE_VALUES_DMSREFCOUNTPTR_HPP
#define SQLSTORE_VALUES_DMSREFCOUNTPTR_HPP

// Copy-on-write handles of the data-management containers. A handle shares
// its implementation; a write through a handle whose implementation has other
// holders first gives the handle a copy of its own.
#include <sqlstore_values/DmsVarValue.hpp>

#include <corekit/ZyThreadSafeRefCounter.hpp>

// Base of every container implementation: deletes itself with its last
// reference. A new implementation has no references.
class CDmsRefCountImplBase : public CZyThreadSafeRefCounter, public IDmsSerializable
{
public:
    CDmsRefCountImplBase() {}
    ~CDmsRefCountImplBase() override;
    void lastReferenceRemoved() override;

protected:
    CDmsRefCountImplBase(CDmsRefCountImplBase const&) : CZyThreadSafeRefCounter(), IDmsSerializable() {}
    CDmsRefCountImplBase& operator=(CDmsRefCountImplBase const&) = delete;
};

// The byte form of a container implementation, written through the
// container's getDataSize and writeForm; mValid tells whether a container
// read from a buffer got its whole byte form.
template <class Derived> class TDmsSerializableImpl : public CDmsRefCountImplBase
{
public:
    bool serializeToByteStream(CZyByteStream& stream) const override;
    CZyBuffer getBuffer() const override;
    // False when this container was read from a broken byte form.
    bool isValid() const { return mValid; }

protected:
    TDmsSerializableImpl() : mValid(true) {}
    TDmsSerializableImpl(TDmsSerializableImpl const& other) : CDmsRefCountImplBase(other), mValid(other.mValid) {}

    bool mValid;
};

// Run at the start of every write through a handle: an implementation with
// other holders is replaced, in this handle only, by its clone().
template <class Impl> struct TDmsRefCountCOWPolicy
{
    static void clone(Impl*& impl)
    {
        if (impl == nullptr)
        {
            return;
        }
        // The count is read with acquire: a sole holder sees what earlier
        // holders did before letting go.
        if (impl->getReferenceCount() < 2u)
        {
            return;
        }
        Impl* const copy = impl->clone();
        copy->addReference();
        Impl* const old = impl;
        impl = copy;
        old->removeReference();
    }
};

// Common part of the proxies: they reach the implementation only through the
// handle's pointer, which a write may replace.
template <class Impl, class Policy> class TDmsRefCountPtrProxyBase
{
public:
    explicit TDmsRefCountPtrProxyBase(Impl*& impl) : mImpl(impl) {}

protected:
    Impl const* reading() const { return mImpl; }
    // Copy on write first; null for an empty handle.
    Impl* writing()
    {
        Policy::clone(mImpl);
        return mImpl;
    }
    // What f reads from the implementation, or the fallback of an empty handle.
    template <class R, class F> R read(R const& fallback, F f) const
    {
        return mImpl != nullptr ? R(f(*mImpl)) : fallback;
    }
    // f changes the handle's own implementation; nothing for an empty handle.
    template <class F> void write(F f)
    {
        if (Impl* const impl = writing())
        {
            f(*impl);
        }
    }

private:
    Impl*& mImpl;
};

// What a handle's operator-> returns: the arrow then reaches the proxy (only
// its const operations through a const handle).
template <class Proxy> class TDmsProxyArrow
{
public:
    explicit TDmsProxyArrow(Proxy const& proxy) : mProxy(proxy) {}
    Proxy* operator->() { return &mProxy; }
    Proxy const* operator->() const { return &mProxy; }

private:
    Proxy mProxy;
};

// The handle. operator-> yields a proxy whose operations fall back to
// defaults on an empty handle, so nothing is dereferenced through null.
template <class Impl, class Proxy> class TDmsRefCountPtr
{
public:
    typedef Impl ImplType;

    TDmsRefCountPtr() : mImpl(nullptr) {}
    TDmsRefCountPtr(Impl* impl) : mImpl(impl)
    {
        if (mImpl != nullptr)
        {
            mImpl->addReference();
        }
    }
    TDmsRefCountPtr(TDmsRefCountPtr const& other) : TDmsRefCountPtr(other.mImpl) {}
    TDmsRefCountPtr(TDmsRefCountPtr&& other) noexcept : mImpl(other.mImpl) { other.mImpl = nullptr; }
    ~TDmsRefCountPtr()
    {
        if (mImpl != nullptr)
        {
            mImpl->removeReference();
        }
    }

    TDmsRefCountPtr& operator=(Impl* impl)
    {
        if (impl != mImpl)
        {
            if (impl != nullptr)
            {
                impl->addReference();
            }
            Impl* const old = mImpl;
            mImpl = impl;
            if (old != nullptr)
            {
                old->removeReference();
            }
        }
        return *this;
    }
    TDmsRefCountPtr& operator=(TDmsRefCountPtr const& other) { return *this = other.mImpl; }
    TDmsRefCountPtr& operator=(TDmsRefCountPtr&& other) noexcept
    {
        if (this != &other)
        {
            Impl* const old = mImpl;
            mImpl = other.mImpl;
            other.mImpl = nullptr;
            if (old != nullptr)
            {
                old->removeReference();
            }
        }
        return *this;
    }

    void reset() { *this = static_cast<Impl*>(nullptr); }

    TDmsProxyArrow<Proxy> operator->() { return TDmsProxyArrow<Proxy>(Proxy(mImpl)); }
    TDmsProxyArrow<Proxy> const operator->() const { return TDmsProxyArrow<Proxy>(Proxy(const_cast<Impl*&>(mImpl))); }

    // The implementation for reading (null for an empty handle); writes go
    // through operator-> so that they copy first.
    Impl const* get() const { return mImpl; }
    bool isNull() const { return mImpl == nullptr; }
    bool isSameAs(TDmsRefCountPtr const& other) const { return mImpl == other.mImpl; }

private:
    Impl* mImpl;
};

// A library-wide constant built on first use: it converts to the object
// and reaches a handle's proxy through ->, whatever the load order of the
// programs that use it.
template <class T, T const& (*Get)()> struct TDmsStatic
{
    operator T const&() const { return Get(); }
    T const& object() const { return Get(); }
    template <class U = T> auto operator->() const -> decltype(static_cast<U const&>(Get()).operator->())
    {
        return Get().operator->();
    }
};

#endif
