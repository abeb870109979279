// The global allocation operators, all routed through the memory router.
// This file is compiled into the library and, once more, into every program
// that links it: a program's own definitions come first in symbol lookup,
// ahead of any run-time library (a sanitizer's, say) that also defines them.
#include <corekit/ZyMemory.hpp>

#include "ZyMemoryPrivate.hpp"

#include <new>

namespace
{
// Every allocation, even of 0 bytes, gives a distinct pointer.
inline std::size_t atLeastOne(std::size_t size)
{
    return size == 0 ? 1 : size;
}
} // namespace

void* operator new(std::size_t size)
{
    return ZyPrivate::allocWide(atLeastOne(size), true);
}

void* operator new[](std::size_t size)
{
    return ZyPrivate::allocWide(atLeastOne(size), true);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return ZyPrivate::allocWide(atLeastOne(size), false);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return ZyPrivate::allocWide(atLeastOne(size), false);
}

void operator delete(void* ptr) noexcept
{
    ZyMemory::release(ptr);
}

void operator delete[](void* ptr) noexcept
{
    ZyMemory::release(ptr);
}

void operator delete(void* ptr, const std::nothrow_t&) noexcept
{
    ZyMemory::release(ptr);
}

void operator delete[](void* ptr, const std::nothrow_t&) noexcept
{
    ZyMemory::release(ptr);
}

void operator delete(void* ptr, std::size_t) noexcept
{
    ZyMemory::release(ptr);
}

void operator delete[](void* ptr, std::size_t) noexcept
{
    ZyMemory::release(ptr);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return ZyPrivate::allocAligned(atLeastOne(size), static_cast<std::size_t>(alignment), true);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return ZyPrivate::allocAligned(atLeastOne(size), static_cast<std::size_t>(alignment), true);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return ZyPrivate::allocAligned(atLeastOne(size), static_cast<std::size_t>(alignment), false);
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return ZyPrivate::allocAligned(atLeastOne(size), static_cast<std::size_t>(alignment), false);
}

void operator delete(void* ptr, std::align_val_t alignment) noexcept
{
    ZyPrivate::releaseAligned(ptr, static_cast<std::size_t>(alignment));
}

void operator delete[](void* ptr, std::align_val_t alignment) noexcept
{
    ZyPrivate::releaseAligned(ptr, static_cast<std::size_t>(alignment));
}

void operator delete(void* ptr, std::size_t, std::align_val_t alignment) noexcept
{
    ZyPrivate::releaseAligned(ptr, static_cast<std::size_t>(alignment));
}

void operator delete[](void* ptr, std::size_t, std::align_val_t alignment) noexcept
{
    ZyPrivate::releaseAligned(ptr, static_cast<std::size_t>(alignment));
}

void operator delete(void* ptr, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    ZyPrivate::releaseAligned(ptr, static_cast<std::size_t>(alignment));
}

void operator delete[](void* ptr, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    ZyPrivate::releaseAligned(ptr, static_cast<std::size_t>(alignment));
}
