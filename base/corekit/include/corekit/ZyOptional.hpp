#ifndef COREKIT_ZYOPTIONAL_HPP
#define COREKIT_ZYOPTIONAL_HPP

// An object that may or may not be present, built in place in the optional's
// own storage by an in-place factory (corekit/ZyInplaceFactory.hpp).
#include <cstddef>
#include <new>

#include <corekit/ZyInplaceFactory.hpp>
#include <corekit/ZyTypes.hpp>

template <class T, std::size_t Size = sizeof(T), std::size_t Align = alignof(T)> class TZyOptional
{
    struct SZyHidden
    {
        void is_initialized() {}
    };
    typedef void (SZyHidden::*unspecified_bool_type)();

public:
    TZyOptional() : mEngaged(0) {}
    ~TZyOptional() { destroy(); }

    // Applied to empty optionals only; reset() is the safe form.
    template <class Factory> void construct(const Factory& factory)
    {
        static_assert(Size >= sizeof(T) && Align >= alignof(T), "storage too small for T");
        factory.template apply<T>(static_cast<void*>(mStorage));
        mEngaged = 1;
    }

    template <class Factory> void reset(const Factory& factory)
    {
        destroy();
        construct(factory);
    }

    void destroy()
    {
        if (mEngaged != 0)
        {
            get().~T();
            mEngaged = 0;
        }
    }

    operator unspecified_bool_type() const { return mEngaged != 0 ? &SZyHidden::is_initialized : nullptr; }

    T& get() { return *reinterpret_cast<T*>(mStorage); }
    const T& get() const { return *reinterpret_cast<const T*>(mStorage); }
    T& operator*() { return get(); }
    const T& operator*() const { return get(); }
    T* operator->() { return &get(); }
    const T* operator->() const { return &get(); }

private:
    TZyOptional(const TZyOptional&);
    TZyOptional& operator=(const TZyOptional&);

    tZyUInt8 mEngaged;
    alignas(Align) unsigned char mStorage[Size];
};

#endif
