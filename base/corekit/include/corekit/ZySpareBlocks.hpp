#ifndef COREKIT_ZYSPAREBLOCKS_HPP
#define COREKIT_ZYSPAREBLOCKS_HPP

#include <atomic>
#include <cstddef>

// A few freed blocks of one size kept for the next taker instead of going
// back to the allocator, for blocks that one thread takes and another frees
// (the allocator would take its slow path for each). Each place holds one
// block or null and is only exchanged, so any thread may give or take and
// no block is handed out twice. A static instance is zero-initialised
// before any code runs.
template <std::size_t N> class TZySpareBlocks
{
public:
    // A kept block, or null.
    void* take()
    {
        for (std::atomic<void*>& place : mPlaces)
        {
            if (place.load(std::memory_order_relaxed) != nullptr)
            {
                if (void* const block = place.exchange(nullptr, std::memory_order_acquire))
                {
                    return block;
                }
            }
        }
        return nullptr;
    }

    // Whether the block was kept; if not, it is still the caller's to free.
    bool give(void* block)
    {
        for (std::atomic<void*>& place : mPlaces)
        {
            void* empty = nullptr;
            if (place.load(std::memory_order_relaxed) == nullptr &&
                place.compare_exchange_strong(empty, block, std::memory_order_release, std::memory_order_relaxed))
            {
                return true;
            }
        }
        return false;
    }

private:
    std::atomic<void*> mPlaces[N];
};

#endif
