#ifndef RUNTIME_ZYMAPPEDMEMORY_HPP
#define RUNTIME_ZYMAPPEDMEMORY_HPP

// Private anonymous read/write memory of whole pages.
#include <cstdint>

class CZyMappedMemory
{
public:
    // 0 counts as 1 byte; size and address are 0 when the mapping fails.
    explicit CZyMappedMemory(unsigned int size);
    ~CZyMappedMemory();

    std::uint32_t getSize() const { return mSize; }
    void* getAddress() const { return mpAddress; }

private:
    CZyMappedMemory(CZyMappedMemory const&) = delete;
    CZyMappedMemory& operator=(CZyMappedMemory const&) = delete;

    std::uint32_t mSize;
    void* mpAddress;
};

#endif
