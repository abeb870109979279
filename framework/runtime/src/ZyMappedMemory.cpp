/*
 * Holds a private, zero-filled, read-write mapping for the object's lifetime; a failed mapping
 * leaves a null address and size 0.
 */
#include <runtime/ZyMappedMemory.hpp>

#include "ZyRuntimePrivate.hpp"

#include <corekit/ZyError.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

CZyMappedMemory::CZyMappedMemory(unsigned int size) : mSize(0), mpAddress(nullptr)
{
    unsigned long long const page = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
    unsigned long long const wanted = size == 0 ? 1u : size;
    // Rounds up to whole pages, and size 0 still gets one: with 4096-byte pages 4097 becomes 8192.
    // A result beyond 32 bits would not fit mSize, so nothing is mapped.
    unsigned long long const rounded = (wanted + page - 1) / page * page;
    if (rounded > 0xFFFFFFFFull)
    {
        return;
    }
    void* const address = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address != MAP_FAILED)
    {
        mpAddress = address;
        mSize = static_cast<std::uint32_t>(rounded);
    }
}

CZyMappedMemory::~CZyMappedMemory()
{
    if (mpAddress != nullptr && munmap(mpAddress, mSize) != 0)
    {
        ZyError::reportOSError(ZyRuntimePrivate::sSyslogCode, ZySyslog::NOTICE, errno, "cannot unmap memory");
    }
}
