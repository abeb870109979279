#ifndef RUNTIME_ZYMMUACCESS_HPP
#define RUNTIME_ZYMMUACCESS_HPP

// The memory mappings of the process context block.
#include <sys/mman.h>

namespace ZyMMUAccess
{
// A shared mapping (protection as for mmap); null on failure.
void* mapSharedMemory(int descriptor, unsigned int offset, unsigned int size, int protection);
bool unmapMemory(void* address, unsigned int size);
} // namespace ZyMMUAccess

#endif
