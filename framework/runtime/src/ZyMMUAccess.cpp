/*
 * Wraps mmap and munmap for shared memory: a bad descriptor, size 0 or a failed mapping gives
 * null, and unmapping null gives false.
 */
#include <runtime/ZyMMUAccess.hpp>

void* ZyMMUAccess::mapSharedMemory(int descriptor, unsigned int offset, unsigned int size, int protection)
{
    if (descriptor < 0 || size == 0)
    {
        return nullptr;
    }
    void* const address = mmap(nullptr, size, protection, MAP_SHARED, descriptor, static_cast<off_t>(offset));
    return address == MAP_FAILED ? nullptr : address;
}

bool ZyMMUAccess::unmapMemory(void* address, unsigned int size)
{
    return address != nullptr && munmap(address, size) == 0;
}
