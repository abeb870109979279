/*
 * Manages memory, size and usage counters of vectors without knowing the element type: callers
 * pass the element size and callbacks that copy, relocate, assign, compare or destroy elements. A
 * block is a header (size, capacity, growth function, counter entry) with the elements in the same
 * allocation, and an empty vector may have no block. Growth goes through reserveImpl, which
 * installs the new block and may hand back the old one; the receiver must deal with its elements
 * and then free it. The class in ZyCompactVector keeps just size and capacity and checks
 * arguments.
 */
#include <corekit/ZyVectorBase.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyContainerAssert.hpp>
#include <corekit/ZyMemory.hpp>

namespace
{
inline bool watching()
{
    return CZyRamwatcher::isEnabled();
}

// A negative delta works through unsigned wrap-around: 5 plus 0xFFFFFFFF (from -1) gives 4.
// Relaxed order keeps each counter exact but promises nothing about the order in which other
// threads see several of them change.
inline void statAdd(std::uint32_t* field, int delta)
{
    __atomic_add_fetch(field, static_cast<std::uint32_t>(delta), __ATOMIC_RELAXED);
}

void reportInvalid(const char* where, unsigned int line)
{
    ZyContainerAssertions::reportAssertion(ZyContainerAssertions::INVALID_PARAMETER, where, line);
}
} // namespace

CZyVectorBase::SVectorData* CZyVectorBase::allocBlock(int capacity, unsigned int elementSize)
{
    // The sum is formed in 64 bits, so a large capacity times the element size cannot wrap. The
    // limit below keeps it within the 32 bits that the allocator call takes.
    const std::uint64_t bytes = static_cast<std::uint64_t>(capacity) * elementSize + sizeof(SVectorData);
    if (bytes > 0xFFFFFFF0u)
    {
        doFatalError(__LINE__, __FILE__, "CZyVectorBase: block too large");
    }
    void* p = ZyMemory::allocChecked(static_cast<std::uint32_t>(bytes));
    return static_cast<SVectorData*>(p);
}

// Without a capacity and a growth function no block is made. With a growth function a block of 4
// is made even for capacity 0, because the function is stored in the block's header.
CZyVectorBase::CZyVectorBase(int capacity, tGrowthFunction growth, unsigned int elementSize) : m_data(nullptr)
{
    if (capacity < 1)
    {
        if (growth == nullptr)
        {
            return;
        }
        capacity = 4;
    }
    internal_reserve(capacity, elementSize, true, nullptr);
    m_data->growth = growth;
}

// Takes over the header values of the source but no elements. The size already counts them, so the
// caller must construct that many before the vector is read or destroyed. An empty source with a
// growth function still gets a block of 4, to have a place for that function.
CZyVectorBase::CZyVectorBase(const SVectorData* source, unsigned int elementSize) : m_data(nullptr)
{
    if (source == nullptr)
    {
        return;
    }
    int capacity = 0;
    if (source->size > 0)
    {
        capacity = source->capacity;
    }
    else if (source->growth != nullptr)
    {
        capacity = 4;
    }
    if (capacity < 1)
    {
        return;
    }
    internal_reserve(capacity, elementSize, true, nullptr);
    if (m_data)
    {
        m_data->growth = source->growth;
        m_data->size = source->size;
        if (m_data->ramElement)
        {
            statAdd(&m_data->ramElement->size, source->size);
        }
    }
}

// Rounds up to a power of two, at least 4: 5 gives 8 and 9 gives 16. Doubling ends at 0x40000000,
// since one more step would overflow int; a larger need is returned unrounded.
int CZyVectorBase::calculateActualCapacity(int needed, int /*current*/)
{
    if (needed < 5)
    {
        return 4;
    }
    int capacity = 4;
    while (capacity < needed && capacity <= 0x3FFFFFFF)
    {
        capacity *= 2;
    }
    return capacity < needed ? needed : capacity;
}

// A null result means there is no old block to clean up: the capacity was enough, there was no
// block before, or the elements went over and the old block was freed. Otherwise the caller owns
// the returned block. With a null relocate an outgrown block comes back with its elements still in
// it.
CZyVectorBase::SVectorData* CZyVectorBase::internal_reserve(int needed, unsigned int elementSize, bool exact,
                                                            tRelocate relocate)
{
    return reserveImpl(needed, elementSize, exact, relocate, nullptr);
}

// The old elements go over with relocate or, where the caller grows by
// copying, with copyConstruct.
CZyVectorBase::SVectorData* CZyVectorBase::reserveImpl(int needed, unsigned int elementSize, bool exact,
                                                       tRelocate relocate, tCopyConstruct copyConstruct)
{
    SVectorData* old = m_data;
    const int oldCapacity = old ? old->capacity : 0;
    // An exact request goes on even if the capacity would do, which is how a block can shrink.
    if (needed <= oldCapacity && !exact)
    {
        return nullptr;
    }
    const bool watch = watching();
    // The old capacity leaves the counter here and the new one is added at the end, so growing
    // from 4 to 8 changes it by 4.
    if (watch && old && old->ramElement)
    {
        statAdd(&old->ramElement->capacity, -oldCapacity);
    }
    int capacity;
    if (exact)
    {
        // With a growth function an exact request never goes below 4, so even a request for 0
        // keeps a block and with it the function.
        capacity = (old && old->growth && needed < 4) ? 4 : needed;
    }
    else
    {
        capacity = (old && old->growth) ? old->growth(needed, oldCapacity) : calculateActualCapacity(needed);
        // The growth function's answer is not relied on: one below the need is reported and
        // replaced by the need, as the callers write to the new slots without a further check.
        if (capacity < needed)
        {
            ZyContainerAssertions::reportAssertion(ZyContainerAssertions::INVALID_PARAMETER,
                                                   "CZyVectorBase.internal_reserve()", 128);
            capacity = needed;
        }
    }
    // Reached by an exact request for 0 without a growth function. The vector gives up its block,
    // and the old one, if any, goes to the caller with its elements.
    if (capacity < 1)
    {
        if (old && old->ramElement)
        {
            statAdd(&old->ramElement->instances, -1);
            statAdd(&old->ramElement->size, -old->size);
        }
        m_data = nullptr;
        return old;
    }
    SVectorData* fresh = allocBlock(capacity, elementSize);
    fresh->capacity = capacity;
    if (old == nullptr)
    {
        fresh->size = 0;
        fresh->growth = nullptr;
        // getElement counts the new instance.
        fresh->ramElement = watch ? CZyRamwatcher::getElement(elementSize) : nullptr;
    }
    else
    {
        fresh->size = old->size;
        fresh->growth = old->growth;
        fresh->ramElement = old->ramElement;
    }
    m_data = fresh;
    SVectorData* result = old;
    if ((relocate || copyConstruct) && old)
    {
        // True from the callback means the old elements need no destruction, so the block is freed
        // at once. On false the caller gets it back and has to destroy them.
        const bool done = relocate ? relocate(fresh->elements(), old->elements(), old->size)
                                   : copyConstruct(fresh->elements(), old->elements(), old->size);
        if (done)
        {
            internal_free(old);
            result = nullptr;
        }
    }
    if (fresh->ramElement)
    {
        statAdd(&fresh->ramElement->capacity, capacity);
    }
    return result;
}

// A bad index is reported and answered with null, so callers must check the result before they use
// it.
void* CZyVectorBase::internal_get(int index, unsigned int elementSize)
{
    if (m_data == nullptr || index < 0 || index >= m_data->size)
    {
        ZyVectorAssertions::checkGet(index, size(), 444);
        return nullptr;
    }
    return at(m_data, index, elementSize);
}

const void* CZyVectorBase::internal_get(int index, unsigned int elementSize) const
{
    if (m_data == nullptr || index < 0 || index >= m_data->size)
    {
        ZyVectorAssertions::checkGet(index, size(), 430);
        return nullptr;
    }
    return at(m_data, index, elementSize);
}

// Grows by copying rather than relocating, so that the old elements stay intact while value is
// read; this lets a vector push back one of its own elements. A full block of 4 asks for 5 and,
// without a growth function, gets 8.
void CZyVectorBase::internal_push_back(unsigned int elementSize, const void* value, tCopyConstruct copyConstruct,
                                       tDestruct destruct)
{
    SVectorData* old = nullptr;
    if (m_data == nullptr || m_data->size == m_data->capacity)
    {
        old = reserveImpl(size() + 1, elementSize, false, nullptr, copyConstruct);
    }
    if (m_data->ramElement)
    {
        statAdd(&m_data->ramElement->size, 1);
    }
    const int slot = m_data->size++;
    // The value may lie in the old block, which is destroyed only afterwards.
    copyConstruct(at(m_data, slot, elementSize), value, 1);
    if (old)
    {
        destruct(old->elements(), old->size);
        internal_free(old);
    }
}

// Lowers the size without destroying anything. On true the former last element still sits just
// past the new end, and destroying it is left to the caller.
bool CZyVectorBase::internal_pop_back()
{
    if (m_data == nullptr || m_data->size < 1)
    {
        return false;
    }
    --m_data->size;
    if (m_data->ramElement)
    {
        statAdd(&m_data->ramElement->size, -1);
    }
    return true;
}

// Opens a gap of count slots at index and fills it from source. An index equal to the size
// appends. A count of 0 is accepted silently, before the other arguments are checked.
void CZyVectorBase::internal_insert(int index, int count, const void* source, unsigned int elementSize, tAssign assign,
                                    tCopyConstruct copyConstruct, tRelocate relocate)
{
    if (count == 0)
    {
        return;
    }
    if (count < 0)
    {
        reportInvalid("TZyVector.insert()", 360);
        return;
    }
    const int oldSize = size();
    if (index < 0 || index > oldSize || source == nullptr)
    {
        reportInvalid("TZyVector.insert()", 302);
        return;
    }
    const char* src = static_cast<const char*>(source);
    SVectorData* old = internal_reserve(oldSize + count, elementSize, false, nullptr);
    if (old == nullptr)
    {
        // Same block: move the tail back from the end, then fill the gap.
        for (int i = oldSize - 1; i >= index; --i)
        {
            void* to = at(m_data, i + count, elementSize);
            const void* from = at(m_data, i, elementSize);
            // Slots from oldSize on are raw memory and must be constructed, while those below hold
            // live elements and are assigned. With 3 elements and 1 inserted at index 1, element 2
            // is constructed in slot 3, element 1 assigned to slot 2 and the new one assigned to
            // slot 1.
            if (i + count >= oldSize)
            {
                copyConstruct(to, from, 1);
            }
            else
            {
                assign(to, from, 1);
            }
        }
        for (int k = 0; k < count; ++k)
        {
            void* to = at(m_data, index + k, elementSize);
            const void* from = src + static_cast<std::size_t>(k) * elementSize;
            if (index + k < oldSize)
            {
                assign(to, from, 1);
            }
            else
            {
                copyConstruct(to, from, 1);
            }
        }
    }
    else
    {
        // In a new block the front part, the new elements and the tail each go straight to their
        // final place. The old block is then freed without a destruct call, so relocate must leave
        // nothing in it to destroy.
        if (index > 0)
        {
            relocate(at(m_data, 0, elementSize), at(old, 0, elementSize), index);
        }
        copyConstruct(at(m_data, index, elementSize), source, count);
        if (oldSize > index)
        {
            relocate(at(m_data, index + count, elementSize), at(old, index, elementSize), oldSize - index);
        }
        internal_free(old);
    }
    if (m_data->ramElement)
    {
        statAdd(&m_data->ramElement->size, count);
    }
    m_data->size = oldSize + count;
}

// Erases first to last, both included. The tail is assigned forward over the gap and the surplus
// at the end destroyed: erasing 1 to 2 of 5 assigns elements 3 and 4 to slots 1 and 2, then
// destroys slots 3 and 4.
void CZyVectorBase::internal_erase(int first, int last, unsigned int elementSize, tAssign assign, tDestruct destruct)
{
    const int n = size();
    if (!(first >= 0 && first <= last && last < n))
    {
        ZyVectorAssertions::checkErase(first, last, n, 272);
        return;
    }
    const int removed = last - first + 1;
    if (m_data->ramElement)
    {
        statAdd(&m_data->ramElement->size, -removed);
    }
    const int tail = n - last - 1;
    if (tail > 0)
    {
        // The two ranges overlap when the tail is longer than the gap, so assign has to copy from
        // the front.
        assign(at(m_data, first, elementSize), at(m_data, last + 1, elementSize), tail);
    }
    destruct(at(m_data, n - removed, elementSize), removed);
    m_data->size = n - removed;
}

// Shrinking keeps the block, because the request is not exact. When growing, an old block is
// destroyed only after the new slots are filled, so fill may refer to an element in it.
void CZyVectorBase::internal_resize(int newSize, unsigned int elementSize, const void* fill,
                                    tCopyConstruct copyConstruct, tDestruct destruct)
{
    if (newSize < 0)
    {
        ZyVectorAssertions::checkResize(newSize, 225);
        return;
    }
    SVectorData* old = reserveImpl(newSize, elementSize, false, nullptr, copyConstruct);
    if (m_data == nullptr)
    {
        return; // size 0 without a block
    }
    const int oldSize = m_data->size;
    m_data->size = newSize;
    if (m_data->ramElement)
    {
        statAdd(&m_data->ramElement->size, newSize - oldSize);
    }
    for (int i = oldSize; i < newSize; ++i)
    {
        copyConstruct(at(m_data, i, elementSize), fill, 1);
    }
    if (newSize < oldSize)
    {
        destruct(at(m_data, newSize, elementSize), oldSize - newSize);
    }
    if (old)
    {
        destruct(old->elements(), old->size);
        internal_free(old);
    }
}

// Only checks the arguments; true tells the caller that it may overwrite the range. A count of 0
// gives false without a report, as there is nothing to do.
bool CZyVectorBase::internal_replace(int index, int count, const void* source) const
{
    if (count > 0)
    {
        if (index >= 0 && m_data != nullptr && index + count <= m_data->size && source != nullptr)
        {
            return true;
        }
        reportInvalid("TZyVector.replace()", 375);
        return false;
    }
    if (count < 0)
    {
        reportInvalid("TZyVector.replace()", 385);
    }
    return false;
}

// Gives the first match from the front, or -1 if there is none; a vector without a block has size
// 0 and skips the loop.
int CZyVectorBase::internal_find(tEqual equal, unsigned int elementSize, const void* value) const
{
    for (int i = 0; i < size(); ++i)
    {
        if (equal(at(m_data, i, elementSize), value))
        {
            return i;
        }
    }
    return -1;
}

int CZyVectorBase::internal_rfind(tEqual equal, unsigned int elementSize, const void* value) const
{
    for (int i = size() - 1; i >= 0; --i)
    {
        if (equal(at(m_data, i, elementSize), value))
        {
            return i;
        }
    }
    return -1;
}

bool CZyVectorBase::internal_compare(const CZyVectorBase& other, tEqualRange equalRange) const
{
    if (this == &other)
    {
        return true;
    }
    if (size() != other.size())
    {
        return false;
    }
    // Two empty vectors are equal even if one or both have no block, so this must come before the
    // blocks are read.
    if (size() == 0)
    {
        return true;
    }
    return equalRange(m_data->elements(), other.m_data->elements(), size());
}

// Works on a block that the caller hands over and leaves m_data alone; the pointer must not be
// used afterwards. A null destruct skips the elements. The counters are corrected before the free
// because their values come from the header.
void CZyVectorBase::internal_destruct(SVectorData* data, tDestruct destruct)
{
    if (data == nullptr)
    {
        return;
    }
    if (destruct && data->size > 0)
    {
        destruct(data->elements(), data->size);
    }
    if (data->ramElement)
    {
        statAdd(&data->ramElement->instances, -1);
        statAdd(&data->ramElement->size, -data->size);
        statAdd(&data->ramElement->capacity, -data->capacity);
    }
    internal_free(data);
}

void CZyVectorBase::internal_free(SVectorData* data)
{
    if (data)
    {
        ZyMemory::release(data);
    }
}

namespace ZyCompactVector
{
CZyVectorBase::CZyVectorBase(int capacity) : m_size(0), m_capacity(capacity <= 0 ? 4 : capacity) {}

// Doubles the present capacity, starting from at least 4: a capacity of 6 with 7 needed gives 12.
// Computes the value only; m_capacity stays as it is. As above, doubling ends before int could
// overflow.
int CZyVectorBase::calcNewCapacity(int needed) const
{
    if (needed <= m_capacity)
    {
        return m_capacity;
    }
    if (m_capacity < 4 && needed <= 4)
    {
        return 4;
    }
    int capacity = m_capacity < 4 ? 4 : m_capacity;
    while (capacity < needed && capacity <= 0x3FFFFFFF)
    {
        capacity *= 2;
    }
    return capacity < needed ? needed : capacity;
}

// Exchanges the two numbers and no elements, so the owner of the storage has to swap that as well.
void CZyVectorBase::swap(CZyVectorBase& other)
{
    const int s = m_size;
    const int c = m_capacity;
    m_size = other.m_size;
    m_capacity = other.m_capacity;
    other.m_size = s;
    other.m_capacity = c;
}

bool CZyVectorBase::checkGet(int index, unsigned int line) const
{
    if (index >= 0 && index < m_size)
    {
        return true;
    }
    ZyContainerAssertions::reportAssertion(ZyContainerAssertions::INVALID_PARAMETER, "TZyVector", line);
    return false;
}

bool CZyVectorBase::checkResize(int size, unsigned int line)
{
    if (size >= 0)
    {
        return true;
    }
    ZyContainerAssertions::reportAssertion(ZyContainerAssertions::INVALID_PARAMETER, "TZyVector", line);
    return false;
}

// The range is checked before the order, which decides the kind of report: with 5 elements, 3 to 7
// is out of range, while 3 to 1 is an invalid parameter.
bool CZyVectorBase::checkErase(int first, int last, unsigned int line) const
{
    if (!(first >= 0 && last < m_size))
    {
        ZyContainerAssertions::reportAssertion(ZyContainerAssertions::INDEX_OUT_OF_RANGE, "TZyVector", line);
        return false;
    }
    if (!(first <= last))
    {
        ZyContainerAssertions::reportAssertion(ZyContainerAssertions::INVALID_PARAMETER, "TZyVector", line);
        return false;
    }
    return true;
}

// An index equal to the size is valid and means appending.
bool CZyVectorBase::checkInsert(int index, const void* element, unsigned int line) const
{
    if (!(index >= 0 && index <= m_size))
    {
        ZyContainerAssertions::reportAssertion(ZyContainerAssertions::INDEX_OUT_OF_RANGE, "TZyVector", line);
        return false;
    }
    if (element == nullptr)
    {
        ZyContainerAssertions::reportAssertion(ZyContainerAssertions::INVALID_PARAMETER, "TZyVector", line);
        return false;
    }
    return true;
}
} // namespace ZyCompactVector
