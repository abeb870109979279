#ifndef COREKIT_ZYBINDER_HPP
#define COREKIT_ZYBINDER_HPP

// Member-function binders: an object (by address, or held by a shared
// pointer that keeps it alive) and a pointer to one of its member functions.
// The call operator has the member function's arguments and result; virtual
// member functions reach the most derived override.
#include <corekit/ZySharedPtr.hpp>

namespace ZyPrivate
{
template <class F> struct TZyMemberFunctionTraits;

template <class R, class C, class... A> struct TZyMemberFunctionTraits<R (C::*)(A...)>
{
    typedef R Result;
    typedef C Class;
};
template <class R, class C, class... A> struct TZyMemberFunctionTraits<R (C::*)(A...) const>
{
    typedef R Result;
    typedef const C Class;
};

// The call operator, shared by both binders; Derived supplies object()
// and function(). Arguments are forwarded, so a class value parameter of
// the member function gets exactly one copy, which dies after the call.
template <class Derived, class R> struct TZyBinderCall
{
    template <class... X> R operator()(X&&... args) const
    {
        const Derived& self = static_cast<const Derived&>(*this);
        return (self.object()->*self.function())(static_cast<X&&>(args)...);
    }
};
} // namespace ZyPrivate

// Holds the object's address; the object stays owned elsewhere and must be
// alive when the binder is called.
template <class F>
class TZyBinderFirst
    : public ZyPrivate::TZyBinderCall<TZyBinderFirst<F>, typename ZyPrivate::TZyMemberFunctionTraits<F>::Result>
{
public:
    typedef typename ZyPrivate::TZyMemberFunctionTraits<F>::Class Class;
    typedef typename ZyPrivate::TZyMemberFunctionTraits<F>::Result result_type;

    TZyBinderFirst(F function, Class& object) : mObject(&object), mFunction(function) {}

    Class* object() const { return mObject; }
    F function() const { return mFunction; }

private:
    Class* mObject;
    F mFunction;
};

// Holds a shared pointer P to the object: the object lives at least as long
// as the binder.
template <class F, class P>
class TZyPointerBinderFirst : public ZyPrivate::TZyBinderCall<TZyPointerBinderFirst<F, P>,
                                                              typename ZyPrivate::TZyMemberFunctionTraits<F>::Result>
{
public:
    typedef typename ZyPrivate::TZyMemberFunctionTraits<F>::Class Class;
    typedef typename ZyPrivate::TZyMemberFunctionTraits<F>::Result result_type;

    TZyPointerBinderFirst(F function, const P& pointer) : mPointer(pointer), mFunction(function) {}

    Class* object() const { return mPointer.get(); }
    F function() const { return mFunction; }
    const P& pointer() const { return mPointer; }

private:
    P mPointer;
    F mFunction;
};

template <class F, class O> TZyBinderFirst<F> binder1st(F function, O& object)
{
    return TZyBinderFirst<F>(function, object);
}

template <class F, class T, class Policy>
TZyPointerBinderFirst<F, TZySharedPtr<T, Policy>> binder1st(F function, TZySharedPtr<T, Policy>& pointer)
{
    return TZyPointerBinderFirst<F, TZySharedPtr<T, Policy>>(function, pointer);
}

#endif
