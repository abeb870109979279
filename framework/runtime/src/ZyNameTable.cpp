// Names to dense indices.
#include <runtime/ZyNameTable.hpp>

#include <cstring>
#include <new>

CZyNameTable::CZyNameTable(void* (&allocate)(unsigned int))
    : mpByIndex(nullptr), mpByName(nullptr), mCapacity(0), mCount(0), mLongest(0), mAllocate(allocate)
{
}

CZyNameTable::~CZyNameTable()
{
    // Both arrays point to the same entries, so they are freed through one of them. The allocator
    // passed in must therefore return memory that ::operator delete accepts.
    for (int i = 0; i < mCount; ++i)
    {
        ::operator delete(mpByIndex[i]);
    }
    ::operator delete[](mpByIndex);
    ::operator delete[](mpByName);
}

// Returns the index of a known name, or stores a copy under the next free index; -1 means a null
// name or no memory. The binary search leaves first at the first name not below the new one, which
// is also where a new entry belongs: for "b" in a, c that is 1.
int CZyNameTable::insert(char const* name)
{
    if (name == nullptr)
    {
        return -1;
    }
    int first = 0;
    int n = mCount;
    while (n > 0)
    {
        int const half = n / 2;
        if (std::strcmp(mpByName[first + half]->name, name) < 0)
        {
            first += half + 1;
            n -= half + 1;
        }
        else
        {
            n = half;
        }
    }
    if (first < mCount && std::strcmp(mpByName[first]->name, name) == 0 && mpByName[first]->index >= 0)
    {
        return mpByName[first]->index;
    }
    std::size_t const length = std::strlen(name);
    Entry* const entry = static_cast<Entry*>(mAllocate(static_cast<unsigned int>(length + 8u)));
    if (entry == nullptr)
    {
        return -1;
    }
    std::memcpy(entry->name, name, length + 1);
    entry->index = mCount;
    if (!insertElement(entry, first))
    {
        ::operator delete(entry);
        return -1;
    }
    // Raised after insertElement(), which needs the old count as the entry's index slot and for
    // the size of the move.
    ++mCount;
    if (length > mLongest)
    {
        mLongest = static_cast<unsigned int>(length);
    }
    return entry->index;
}

char const* CZyNameTable::lookup(int index) const
{
    if (index < 0 || index >= mCount)
    {
        return nullptr;
    }
    return mpByIndex[index]->name;
}

bool CZyNameTable::insertElement(Entry* entry, int position)
{
    if (entry == nullptr || position < 0 || position > mCount)
    {
        return false;
    }
    if (mCount == mCapacity)
    {
        // Capacity grows 0, 1, 3, 7, 15. Both new arrays must exist before the old ones are given
        // up, so a failed allocation leaves the table as it was.
        int const capacity = 2 * mCapacity + 1;
        Entry** const byIndex = static_cast<Entry**>(::operator new[](capacity * sizeof(Entry*), std::nothrow));
        Entry** const byName = static_cast<Entry**>(::operator new[](capacity * sizeof(Entry*), std::nothrow));
        if (byIndex == nullptr || byName == nullptr)
        {
            ::operator delete[](byIndex);
            ::operator delete[](byName);
            return false;
        }
        if (mCount > 0)
        {
            std::memcpy(byIndex, mpByIndex, mCount * sizeof(Entry*));
            std::memcpy(byName, mpByName, mCount * sizeof(Entry*));
        }
        ::operator delete[](mpByIndex);
        ::operator delete[](mpByName);
        mpByIndex = byIndex;
        mpByName = byName;
        mCapacity = capacity;
    }
    mpByIndex[mCount] = entry;
    // Shifts just the sorted view; positions in mpByIndex stay put, so indices already handed out
    // remain valid.
    std::memmove(&mpByName[position + 1], &mpByName[position], (mCount - position) * sizeof(Entry*));
    mpByName[position] = entry;
    return true;
}
