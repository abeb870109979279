#ifndef RUNTIME_ZYPOSIXDEVICETABLE_HPP
#define RUNTIME_ZYPOSIXDEVICETABLE_HPP

// The records of a component device's client requests and the sorted table
// they are kept in.
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace ZyPOSIXDevice
{
// One pending client request.
struct SZyRequestID
{
    std::int32_t receiveId;
    std::uint32_t serial;
    std::uint32_t openId;
};

struct SZyReadRequestInfo
{
    std::uint32_t size; // bytes the client asks for
};

struct SZyWriteRequestInfo
{
    std::uint32_t size; // bytes the client sends
};

struct SZyDevctlRequestInfo
{
    std::uint32_t inputSize;  // bytes to the device
    std::uint32_t outputSize; // bytes the client accepts back
    std::uint32_t command;
};

struct SZyIONotifyRequestInfo
{
    enum
    {
        INPUT = 1,
        OUTPUT = 2,
        OUT_OF_BAND = 4
    };
    std::uint32_t conditions;
};

// The payload of every device event: word 0 the open id (open, close) or
// words 0..2 the request id; words 4..7 the reason's own record.
struct SZyIORequestInfo
{
    std::uint32_t words[8];

    std::uint32_t openId() const { return words[0]; }
    SZyRequestID requestId() const
    {
        SZyRequestID id;
        id.receiveId = static_cast<std::int32_t>(words[0]);
        id.serial = words[1];
        id.openId = words[2];
        return id;
    }
    void setRequestId(SZyRequestID const& id)
    {
        words[0] = static_cast<std::uint32_t>(id.receiveId);
        words[1] = id.serial;
        words[2] = id.openId;
    }
    template <class R> R record() const
    {
        static_assert(sizeof(R) <= 16 && std::is_trivially_copyable<R>::value, "a record fits words 4..7");
        R r;
        std::memcpy(&r, &words[4], sizeof r);
        return r;
    }
    template <class R> void setRecord(R const& r)
    {
        static_assert(sizeof(R) <= 16 && std::is_trivially_copyable<R>::value, "a record fits words 4..7");
        std::memcpy(&words[4], &r, sizeof r);
    }
};

// Blocks of the table; replaceable so that allocation failures can be tried.
struct SZyTableHeap
{
    static void* allocate(std::size_t bytes) { return ::operator new(bytes, std::nothrow); }
    static void release(void* block) { ::operator delete(block); }
};

// A sorted array in one block (u32 count, u32 capacity, then the rows) that
// grows by doubling and shrinks by halving. Rows are copied bytewise.
template <class T, class H = SZyTableHeap> class TZyTable
{
    static_assert(std::is_trivially_copyable<T>::value, "rows are moved bytewise");

public:
    TZyTable() : mpBlock(nullptr) {}
    ~TZyTable() { H::release(mpBlock); }
    TZyTable(TZyTable const&) = delete;
    TZyTable& operator=(TZyTable const&) = delete;

    std::uint32_t size() const { return mpBlock != nullptr ? mpBlock->count : 0u; }
    std::uint32_t capacity() const { return mpBlock != nullptr ? mpBlock->capacity : 0u; }
    T& operator[](std::uint32_t index) { return rows()[index]; }
    T const& operator[](std::uint32_t index) const { return rows()[index]; }

    // At index (clamped to the count); false when no block could be had.
    bool insert(std::uint32_t index, T const& row)
    {
        std::uint32_t const count = size();
        if (index > count)
        {
            index = count;
        }
        if (count < capacity())
        {
            T* const r = rows();
            std::memmove(r + index + 1, r + index, (count - index) * sizeof(T));
            r[index] = row;
            ++mpBlock->count;
            return true;
        }
        SBlock* block = nullptr;
        std::uint32_t wanted = count == 0 ? 4u : count * 2u;
        std::uint32_t const fallback = count + 1u;
        if (wanted > count)
        {
            block = allocateBlock(wanted);
        }
        if (block == nullptr)
        {
            wanted = fallback;
            block = allocateBlock(wanted);
        }
        if (block == nullptr)
        {
            return false;
        }
        T* const to = rowsOf(block);
        if (count != 0)
        {
            T const* const from = rows();
            std::memcpy(to, from, index * sizeof(T));
            std::memcpy(to + index + 1, from + index, (count - index) * sizeof(T));
        }
        to[index] = row;
        block->count = count + 1u;
        block->capacity = wanted;
        H::release(mpBlock);
        mpBlock = block;
        return true;
    }

    void remove(std::uint32_t index)
    {
        std::uint32_t const count = size();
        if (index >= count)
        {
            return;
        }
        T* const r = rows();
        std::memmove(r + index, r + index + 1, (count - index - 1) * sizeof(T));
        std::uint32_t const left = --mpBlock->count;
        std::uint32_t const cap = mpBlock->capacity;
        if (cap >= 2u && cap > 2u * left)
        {
            SBlock* const block = allocateBlock(cap / 2u);
            if (block != nullptr)
            {
                std::memcpy(rowsOf(block), r, left * sizeof(T));
                block->count = left;
                block->capacity = cap / 2u;
                H::release(mpBlock);
                mpBlock = block;
            }
        }
    }

    // At or beyond the count the row is inserted.
    bool set(std::uint32_t index, T const& row)
    {
        if (index >= size())
        {
            return insert(index, row);
        }
        rows()[index] = row;
        return true;
    }

    // First index whose row is not less than key (less(row, key)).
    template <class K, class L> std::uint32_t lowerBound(K const& key, L less) const
    {
        std::uint32_t lo = 0;
        std::uint32_t hi = size();
        T const* const r = rows();
        while (lo < hi)
        {
            std::uint32_t const mid = lo + (hi - lo) / 2u;
            if (less(r[mid], key))
            {
                lo = mid + 1u;
            }
            else
            {
                hi = mid;
            }
        }
        return lo;
    }

private:
    struct SBlock
    {
        std::uint32_t count;
        std::uint32_t capacity;
    };
    // Rows start at an offset that suits their alignment.
    static constexpr std::size_t kRowOffset = (sizeof(SBlock) + alignof(T) - 1) / alignof(T) * alignof(T);

    static T* rowsOf(SBlock* block)
    {
        return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(block) + kRowOffset);
    }
    T* rows() const { return mpBlock != nullptr ? rowsOf(mpBlock) : nullptr; }
    static SBlock* allocateBlock(std::uint32_t rowCount)
    {
        return static_cast<SBlock*>(H::allocate(kRowOffset + static_cast<std::size_t>(rowCount) * sizeof(T)));
    }

    SBlock* mpBlock;
};
} // namespace ZyPOSIXDevice

#endif
