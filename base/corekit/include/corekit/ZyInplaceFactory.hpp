#ifndef COREKIT_ZYINPLACEFACTORY_HPP
#define COREKIT_ZYINPLACEFACTORY_HPP

// In-place factories: small values that hold constructor arguments (copies)
// and build an object of the type the consumer names at an address the
// consumer provides: factory.template apply<T>(address). TZyOptional and
// TZySharedPtr::create consume them; a factory can be applied any number of
// times.
#include <new>

namespace ZyPrivate
{
class TZyInplaceFactory_0
{
public:
    template <class T> void apply(void* address) const
    {
        if (address != nullptr)
        {
            new (address) T();
        }
    }
};

template <class A> class TZyInplaceFactory_1
{
public:
    explicit TZyInplaceFactory_1(const A& a) : mA(a) {}
    template <class T> void apply(void* address) const
    {
        if (address != nullptr)
        {
            new (address) T(mA);
        }
    }

private:
    A mA;
};

template <class A, class B> class TZyInplaceFactory_2
{
public:
    TZyInplaceFactory_2(const A& a, const B& b) : mA(a), mB(b) {}
    template <class T> void apply(void* address) const
    {
        if (address != nullptr)
        {
            new (address) T(mA, mB);
        }
    }

private:
    A mA;
    B mB;
};
} // namespace ZyPrivate

inline ZyPrivate::TZyInplaceFactory_0 inplace()
{
    return ZyPrivate::TZyInplaceFactory_0();
}

// The factory holds its own copy; the argument stays untouched.
template <class T> ZyPrivate::TZyInplaceFactory_1<T> inplace(T value)
{
    return ZyPrivate::TZyInplaceFactory_1<T>(value);
}

template <class A, class B> ZyPrivate::TZyInplaceFactory_2<A, B> inplace(A a, B b)
{
    return ZyPrivate::TZyInplaceFactory_2<A, B>(a, b);
}

#endif
