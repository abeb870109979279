#ifndef COREKIT_ZYVARIANT_HPP
#define COREKIT_ZYVARIANT_HPP

// Type lists and a sum type over up to fifteen alternatives. The variant keeps
// its alternative in its own storage (no allocation); discriminator 0 means
// empty, k + 1 alternative k. Visiting is resolved at compile time.
#include <cstddef>
#include <new>
#include <type_traits>

#include <corekit/ZyTypes.hpp>

struct SZyNilType
{
};

template <class H, class T> struct TZyTypeList
{
    typedef H Head;
    typedef T Tail;
};

namespace ZyPrivate
{
// Turns leading parameters into a type list; the first SZyNilType ends it.
template <class... Ts> struct TZyMakeTypeList
{
    typedef SZyNilType Result;
};
template <class H, class... Ts> struct TZyMakeTypeList<H, Ts...>
{
    typedef TZyTypeList<H, typename TZyMakeTypeList<Ts...>::Result> Result;
};
template <class... Ts> struct TZyMakeTypeList<SZyNilType, Ts...>
{
    typedef SZyNilType Result;
};

template <class TL> struct TZyTLLength;
template <> struct TZyTLLength<SZyNilType>
{
    enum
    {
        value = 0
    };
};
template <class H, class T> struct TZyTLLength<TZyTypeList<H, T>>
{
    enum
    {
        value = 1 + TZyTLLength<T>::value
    };
};

template <class TL, unsigned I> struct TZyTLTypeAt;
template <class H, class T> struct TZyTLTypeAt<TZyTypeList<H, T>, 0>
{
    typedef H Result;
};
template <class H, class T, unsigned I> struct TZyTLTypeAt<TZyTypeList<H, T>, I>
{
    typedef typename TZyTLTypeAt<T, I - 1>::Result Result;
};

// Index of X in the list, -1 when absent.
template <class TL, class X> struct TZyTLIndexOf;
template <class X> struct TZyTLIndexOf<SZyNilType, X>
{
    enum
    {
        value = -1
    };
};
template <class T, class X> struct TZyTLIndexOf<TZyTypeList<X, T>, X>
{
    enum
    {
        value = 0
    };
};
template <class H, class T, class X> struct TZyTLIndexOf<TZyTypeList<H, T>, X>
{
private:
    enum
    {
        tail = TZyTLIndexOf<T, X>::value
    };

public:
    enum
    {
        value = tail < 0 ? -1 : 1 + tail
    };
};

template <class TL> struct TZyTLMaxSize;
template <> struct TZyTLMaxSize<SZyNilType>
{
    static const std::size_t size = 1;
    static const std::size_t align = alignof(void*);
};
template <class H, class T> struct TZyTLMaxSize<TZyTypeList<H, T>>
{
    static const std::size_t size = sizeof(H) > TZyTLMaxSize<T>::size ? sizeof(H) : TZyTLMaxSize<T>::size;
    static const std::size_t align = alignof(H) > TZyTLMaxSize<T>::align ? alignof(H) : TZyTLMaxSize<T>::align;
};

// Calls the visitor with the current alternative: tries I, then I + 1 ...;
// an empty variant or an out-of-range discriminator calls nothing.
template <class R, unsigned I, unsigned N> struct TZyVisitorEval
{
    template <class Visitor, class Variant> static R eval(Visitor& visitor, Variant& variant)
    {
        if (variant.discriminator() == I + 1)
        {
            return visitor(variant.template getAt<I>());
        }
        return TZyVisitorEval<R, I + 1, N - 1>::eval(visitor, variant);
    }
};
template <class R, unsigned I> struct TZyVisitorEval<R, I, 1>
{
    template <class Visitor, class Variant> static R eval(Visitor& visitor, Variant& variant)
    {
        if (variant.discriminator() == I + 1)
        {
            return visitor(variant.template getAt<I>());
        }
        return R();
    }
};
template <class R, unsigned I> struct TZyVisitorEval<R, I, 0>
{
    template <class Visitor, class Variant> static R eval(Visitor&, Variant&) { return R(); }
};

// Copy-constructs the visited alternative into the target's storage; the
// caller sets the target's discriminator afterwards.
template <class VariantT> class CZyConstructVisitor
{
public:
    explicit CZyConstructVisitor(VariantT* target) : mTarget(target) {}
    template <class T> void operator()(const T& x) const { new (mTarget->rawStorage()) T(x); }

private:
    VariantT* mTarget;
};

class CZyDestructVisitor
{
public:
    template <class T> void operator()(T& x) const { x.~T(); }
};
} // namespace ZyPrivate

template <class TL> class TZyVariantTL
{
public:
    typedef TL Types;
    enum
    {
        Count = ZyPrivate::TZyTLLength<TL>::value
    };

    TZyVariantTL() : mDiscriminator(0) {}

    template <class T, int K = ZyPrivate::TZyTLIndexOf<TL, T>::value, typename std::enable_if<(K >= 0), int>::type = 0>
    TZyVariantTL(const T& value) : mDiscriminator(static_cast<tZyUInt32>(K) + 1)
    {
        new (rawStorage()) T(value);
    }

    TZyVariantTL(const TZyVariantTL& other) : mDiscriminator(0) { construct_from(other); }

    ~TZyVariantTL() { try_destroy(); }

    TZyVariantTL& operator=(const TZyVariantTL& other)
    {
        if (&other != this)
        {
            try_destroy();
            construct_from(other);
        }
        return *this;
    }

    // Assumes this variant holds nothing.
    void construct_from(const TZyVariantTL& other)
    {
        ZyPrivate::CZyConstructVisitor<TZyVariantTL> visitor(this);
        ZyPrivate::TZyVisitorEval<void, 0, Count>::eval(visitor, other);
        mDiscriminator = other.mDiscriminator;
    }

    void try_destroy()
    {
        ZyPrivate::CZyDestructVisitor visitor;
        ZyPrivate::TZyVisitorEval<void, 0, Count>::eval(visitor, *this);
        mDiscriminator = 0;
    }

    template <class R = void, class Visitor> R visit(Visitor& visitor)
    {
        return ZyPrivate::TZyVisitorEval<R, 0, Count>::eval(visitor, *this);
    }
    template <class R = void, class Visitor> R visit(Visitor& visitor) const
    {
        return ZyPrivate::TZyVisitorEval<R, 0, Count>::eval(visitor, *this);
    }

    tZyUInt32 discriminator() const { return mDiscriminator; }
    bool empty() const { return mDiscriminator == 0; }

    // Unchecked access to alternative I; callers test the discriminator first.
    template <unsigned I> typename ZyPrivate::TZyTLTypeAt<TL, I>::Result& getAt()
    {
        return *static_cast<typename ZyPrivate::TZyTLTypeAt<TL, I>::Result*>(rawStorage());
    }
    template <unsigned I> const typename ZyPrivate::TZyTLTypeAt<TL, I>::Result& getAt() const
    {
        return *static_cast<const typename ZyPrivate::TZyTLTypeAt<TL, I>::Result*>(rawStorage());
    }

    // The alternative T when it is the current one, else null.
    template <class T> T* getIf()
    {
        return mDiscriminator == static_cast<tZyUInt32>(ZyPrivate::TZyTLIndexOf<TL, T>::value + 1)
                   ? static_cast<T*>(rawStorage())
                   : nullptr;
    }
    template <class T> const T* getIf() const
    {
        return mDiscriminator == static_cast<tZyUInt32>(ZyPrivate::TZyTLIndexOf<TL, T>::value + 1)
                   ? static_cast<const T*>(rawStorage())
                   : nullptr;
    }

    void* rawStorage() { return mStorage; }
    const void* rawStorage() const { return mStorage; }

private:
    tZyUInt32 mDiscriminator;
    alignas(ZyPrivate::TZyTLMaxSize<TL>::align) unsigned char mStorage[ZyPrivate::TZyTLMaxSize<TL>::size];
};

template <class T1 = SZyNilType, class T2 = SZyNilType, class T3 = SZyNilType, class T4 = SZyNilType,
          class T5 = SZyNilType, class T6 = SZyNilType, class T7 = SZyNilType, class T8 = SZyNilType,
          class T9 = SZyNilType, class T10 = SZyNilType, class T11 = SZyNilType, class T12 = SZyNilType,
          class T13 = SZyNilType, class T14 = SZyNilType, class T15 = SZyNilType>
class TZyVariant
    : public TZyVariantTL<
          typename ZyPrivate::TZyMakeTypeList<T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12, T13, T14, T15>::Result>
{
    typedef TZyVariantTL<
        typename ZyPrivate::TZyMakeTypeList<T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12, T13, T14, T15>::Result>
        Base;

public:
    TZyVariant() {}
    template <class T, int K = ZyPrivate::TZyTLIndexOf<typename Base::Types, T>::value,
              typename std::enable_if<(K >= 0), int>::type = 0>
    TZyVariant(const T& value) : Base(value)
    {
    }
    TZyVariant(const TZyVariant& other) : Base(static_cast<const Base&>(other)) {}

    TZyVariant& operator=(const TZyVariant& other)
    {
        if (&other != this)
        {
            Base::operator=(other);
        }
        return *this;
    }
};

#endif
