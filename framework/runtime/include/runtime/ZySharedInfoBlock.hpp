#ifndef RUNTIME_ZYSHAREDINFOBLOCK_HPP
#define RUNTIME_ZYSHAREDINFOBLOCK_HPP

// The block of records that copies of an info vector share; the last owner
// frees it.
#include <atomic>

template <class Record> class TZySharedInfoBlock
{
public:
    TZySharedInfoBlock() : mpBlock(nullptr) {}
    // count records built by make(i); no block for a count of 0.
    template <class Make> TZySharedInfoBlock(unsigned int count, Make make) : mpBlock(nullptr)
    {
        if (count == 0)
        {
            return;
        }
        mpBlock = new SBlock;
        mpBlock->references = 1;
        mpBlock->count = count;
        mpBlock->records = new Record[count];
        for (unsigned int i = 0; i < count; ++i)
        {
            mpBlock->records[i] = make(i);
        }
    }
    TZySharedInfoBlock(TZySharedInfoBlock const& other) : mpBlock(other.mpBlock)
    {
        if (mpBlock != nullptr)
        {
            mpBlock->references.fetch_add(1);
        }
    }
    TZySharedInfoBlock& operator=(TZySharedInfoBlock const& other)
    {
        if (other.mpBlock != nullptr)
        {
            other.mpBlock->references.fetch_add(1);
        }
        release();
        mpBlock = other.mpBlock;
        return *this;
    }
    ~TZySharedInfoBlock() { release(); }

    unsigned int size() const { return mpBlock != nullptr ? mpBlock->count : 0u; }
    // Null outside 0..size-1.
    Record const* get(int index) const
    {
        return index >= 0 && static_cast<unsigned int>(index) < size() ? &mpBlock->records[index] : nullptr;
    }

private:
    struct SBlock
    {
        std::atomic<unsigned int> references;
        unsigned int count;
        Record* records;
    };

    void release()
    {
        if (mpBlock != nullptr && mpBlock->references.fetch_sub(1) == 1)
        {
            delete[] mpBlock->records;
            delete mpBlock;
        }
        mpBlock = nullptr;
    }

    SBlock* mpBlock;
};

#endif
