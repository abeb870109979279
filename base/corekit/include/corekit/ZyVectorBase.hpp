#ifndef COREKIT_ZYVECTORBASE_HPP
#define COREKIT_ZYVECTORBASE_HPP

// Type-independent core of a vector that keeps its elements in one block
// behind a header. A template on top passes the element size and small
// element functions; the core does the index checks, the growth (4, then
// doubling, or a growth function per vector) and the block handling, and
// feeds the RAM watcher's statistics when they are on.
#include <corekit/ZyRamWatch.hpp>
#include <corekit/ZyTypes.hpp>

class CZyVectorBase
{
public:
    typedef int (*tGrowthFunction)(int needed, int current);
    // Constructs count copies; true: the source elements need no destruction.
    typedef bool (*tCopyConstruct)(void* destination, const void* source, int count);
    typedef void (*tAssign)(void* destination, const void* source, int count);
    // Moves count elements into new storage; true: the source slots need no
    // destruction afterwards.
    typedef bool (*tRelocate)(void* destination, void* source, int count);
    typedef void (*tDestruct)(void* elements, int count);
    typedef bool (*tEqual)(const void* a, const void* b);
    typedef bool (*tEqualRange)(const void* a, const void* b, int count);

    // Block header; the elements follow it (16-byte aligned).
    struct alignas(16) SVectorData
    {
        int size;
        int capacity;
        CZyRamwatcher::sElement* ramElement;
        tGrowthFunction growth;

        void* elements() { return reinterpret_cast<char*>(this) + sizeof(SVectorData); }
        const void* elements() const { return reinterpret_cast<const char*>(this) + sizeof(SVectorData); }
    };

    CZyVectorBase(int capacity, tGrowthFunction growth, unsigned int elementSize);
    // The template copy-constructs the source's elements afterwards.
    CZyVectorBase(const SVectorData* source, unsigned int elementSize);

    static int calculateActualCapacity(int needed, int current = 0);

    // Returns the old block when the caller still has to destroy its
    // elements and free it (internal_free), else null.
    SVectorData* internal_reserve(int needed, unsigned int elementSize, bool exact, tRelocate relocate);
    void* internal_get(int index, unsigned int elementSize);
    const void* internal_get(int index, unsigned int elementSize) const;
    void internal_push_back(unsigned int elementSize, const void* value, tCopyConstruct copyConstruct,
                            tDestruct destruct);
    bool internal_pop_back();
    void internal_insert(int index, int count, const void* source, unsigned int elementSize, tAssign assign,
                         tCopyConstruct copyConstruct, tRelocate relocate);
    void internal_erase(int first, int last, unsigned int elementSize, tAssign assign, tDestruct destruct);
    void internal_resize(int size, unsigned int elementSize, const void* fill, tCopyConstruct copyConstruct,
                         tDestruct destruct);
    bool internal_replace(int index, int count, const void* source) const;
    int internal_find(tEqual equal, unsigned int elementSize, const void* value) const;
    int internal_rfind(tEqual equal, unsigned int elementSize, const void* value) const;
    bool internal_compare(const CZyVectorBase& other, tEqualRange equalRange) const;
    // Destroys all elements and frees the block; null does nothing.
    static void internal_destruct(SVectorData* data, tDestruct destruct);
    // Frees a block whose elements are gone (the statistics are not touched).
    static void internal_free(SVectorData* data);

    int size() const { return m_data ? m_data->size : 0; }
    int capacity() const { return m_data ? m_data->capacity : 0; }
    SVectorData* data() const { return m_data; }
    void detach() { m_data = nullptr; }

private:
    SVectorData* reserveImpl(int needed, unsigned int elementSize, bool exact, tRelocate relocate,
                             tCopyConstruct copyConstruct);
    static SVectorData* allocBlock(int capacity, unsigned int elementSize);
    static void* at(SVectorData* d, int index, unsigned int elementSize)
    {
        return static_cast<char*>(d->elements()) + static_cast<std::size_t>(index) * elementSize;
    }

    SVectorData* m_data;
};

namespace ZyCompactVector
{
// Checks and growth rule of the compact vector form, whose size and capacity
// words live in the vector object itself.
class CZyVectorBase
{
public:
    explicit CZyVectorBase(int capacity);

    int calcNewCapacity(int needed) const;
    void swap(CZyVectorBase& other);
    bool checkGet(int index, unsigned int line) const;
    static bool checkResize(int size, unsigned int line);
    bool checkErase(int first, int last, unsigned int line) const;
    bool checkInsert(int index, const void* element, unsigned int line) const;

    int m_size;
    int m_capacity;
};
} // namespace ZyCompactVector

#endif
