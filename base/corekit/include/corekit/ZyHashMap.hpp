#ifndef COREKIT_ZYHASHMAP_HPP
#define COREKIT_ZYHASHMAP_HPP

// Type-independent core of a hash map from non-zero 32-bit keys to one value
// word. Overflow items live in the same allocation as the buckets (half as
// many as there are buckets). After a rehash the old table is kept until the
// next access, so that the value slot returned last stays effective: what
// the caller writes there is carried into the new table.
//
// Virtual operations cannot be dispatched from a base constructor or
// destructor: a derived class calls copyEntries() from its copy constructor
// and clearEntries() from its destructor.
#include <corekit/ZyTypes.hpp>

struct CZyHashMapItem
{
    tZyUInt32 key;
    void* value;
    CZyHashMapItem* next;
};

class CZyHashMapImpl
{
public:
    static const tZyUInt32 INVALID_KEY = 1; // placeholder of bucket 0
    static const tZyUInt32 EMPTY_KEY = 0;   // marks an empty bucket; cannot be stored

    explicit CZyHashMapImpl(unsigned int capacity);
    virtual ~CZyHashMapImpl();

    tZyUInt32 hash(tZyUInt32 key) const { return key & m_mask; }
    CZyHashMapItem* lookup(tZyUInt32 key);
    void** access(tZyUInt32 key);
    void insert(tZyUInt32 key, void* value);
    void clear();
    void clearEntries();

    CZyHashMapItem* firstItem();
    CZyHashMapItem* nextItem(CZyHashMapItem* item);
    static tZyUInt32 getKey(CZyHashMapItem* item) { return item->key; }
    static void** getValue(CZyHashMapItem* item) { return &item->value; }

    unsigned int size();
    unsigned int capacity() const { return m_bucketCount + m_bucketCount / 2; }
    unsigned int bucketCount() const { return m_bucketCount; }

    void rehash();
    void deleteOldTable();
    void initTable(unsigned int buckets);

protected:
    CZyHashMapImpl(const CZyHashMapImpl& source);
    CZyHashMapImpl& operator=(const CZyHashMapImpl& source);
    // Inserts every entry of the source and retains its value.
    void copyEntries(const CZyHashMapImpl& source);

    virtual void retainValue(void* value) = 0;
    virtual void releaseValue(void** slot, tZyUInt32 key) = 0;
    virtual void initValue(void** slot, tZyUInt32 key) = 0;

private:
    struct STable
    {
        CZyHashMapItem* start;
        CZyHashMapItem* end;
        CZyHashMapItem* nextFree;
        unsigned int buckets;
        unsigned int mask;
        tZyUInt32 pendingKey; // key whose old slot may still be written
    };
    STable current() const;
    void setCurrent(const STable& t);
    static bool isUsed(const CZyHashMapItem* item, const CZyHashMapItem* start);
    CZyHashMapItem* find(tZyUInt32 key);
    bool tryInsert(tZyUInt32 key, void* value);
    void freeTable();

    const tZyUInt32 m_invalidKey;
    const tZyUInt32 m_emptyKey;
    unsigned int m_initialBuckets;
    CZyHashMapItem m_end;
    CZyHashMapItem* m_table;
    CZyHashMapItem* m_tableEnd;
    CZyHashMapItem* m_nextFree;
    unsigned int m_bucketCount;
    unsigned int m_mask;
    STable m_old;
    tZyUInt32 m_lastKey;
};

#endif
