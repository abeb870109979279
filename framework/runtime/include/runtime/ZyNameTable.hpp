#ifndef RUNTIME_ZYNAMETABLE_HPP
#define RUNTIME_ZYNAMETABLE_HPP

// Names to dense indices in order of first insertion.
#include <cstdint>

class CZyNameTable
{
public:
    struct Entry
    {
        std::int32_t index;
        char name[4]; // the name with its zero; the entry is allocated to fit
    };
    typedef void* (&tAlloc)(unsigned int);

    explicit CZyNameTable(void* (&allocate)(unsigned int));
    ~CZyNameTable();

    // The index of the name, inserted when new; -1 for null or no memory.
    int insert(char const* name);
    char const* lookup(int index) const;
    bool insertElement(Entry* entry, int position);

    int getCount() const { return mCount; }
    int getCapacity() const { return mCapacity; }
    unsigned int getLongestName() const { return mLongest; }

private:
    CZyNameTable(CZyNameTable const&) = delete;
    CZyNameTable& operator=(CZyNameTable const&) = delete;

    Entry** mpByIndex;
    Entry** mpByName;
    int mCapacity;
    int mCount;
    unsigned int mLongest;
    void* (&mAllocate)(unsigned int);
};

#endif
