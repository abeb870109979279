#ifndef COREKIT_ZYTUPLE_HPP
#define COREKIT_ZYTUPLE_HPP

// Up to four values kept one after the other in their order; element I is
// reached in place with get<I>().
#include <corekit/ZyVariant.hpp>

namespace ZyPrivate
{
template <class TL> struct TZyValueHolder;

template <> struct TZyValueHolder<SZyNilType>
{
};

// Members are destroyed in reverse order: the tail before the head.
template <class H, class T> struct TZyValueHolder<TZyTypeList<H, T>>
{
    TZyValueHolder() : mHead(), mTail() {}
    H mHead;
    TZyValueHolder<T> mTail;
};

template <class TL, unsigned I> struct TZyValueAt
{
    typedef typename TZyTLTypeAt<TL, I>::Result Type;
    static Type& get(TZyValueHolder<TL>& h) { return TZyValueAt<typename TL::Tail, I - 1>::get(h.mTail); }
    static const Type& get(const TZyValueHolder<TL>& h) { return TZyValueAt<typename TL::Tail, I - 1>::get(h.mTail); }
};
template <class TL> struct TZyValueAt<TL, 0>
{
    typedef typename TL::Head Type;
    static Type& get(TZyValueHolder<TL>& h) { return h.mHead; }
    static const Type& get(const TZyValueHolder<TL>& h) { return h.mHead; }
};
} // namespace ZyPrivate

template <class T1 = SZyNilType, class T2 = SZyNilType, class T3 = SZyNilType, class T4 = SZyNilType> class TZyTuple
{
public:
    typedef typename ZyPrivate::TZyMakeTypeList<T1, T2, T3, T4>::Result Types;
    enum
    {
        Count = ZyPrivate::TZyTLLength<Types>::value
    };

    template <unsigned I> typename ZyPrivate::TZyTLTypeAt<Types, I>::Result& get()
    {
        return ZyPrivate::TZyValueAt<Types, I>::get(mValues);
    }
    template <unsigned I> const typename ZyPrivate::TZyTLTypeAt<Types, I>::Result& get() const
    {
        return ZyPrivate::TZyValueAt<Types, I>::get(mValues);
    }

private:
    ZyPrivate::TZyValueHolder<Types> mValues;
};

#endif
