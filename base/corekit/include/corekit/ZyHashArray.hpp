#ifndef COREKIT_ZYHASHARRAY_HPP
#define COREKIT_ZYHASHARRAY_HPP

// Type-independent core of a chained hash table of (key, value) pointer pairs.
// Hashing, comparison, copying and destruction are virtual operations of the
// derived template. The table grows when the item count reaches twice the
// bucket count and shrinks (above 1024 buckets) when it falls to half of it.
//
// Virtual operations cannot be dispatched from a base constructor or
// destructor: a derived class calls copyItems() from its copy constructor and
// destroy() from its destructor.
#include <corekit/ZyTypes.hpp>

struct CZyHashArrayItem
{
    void* key;
    void* value;
    CZyHashArrayItem* next;
};

class CZyHashArrayImpl
{
public:
    // Key kind whose keys are compared by identity.
    static const int KEY_KIND_IDENTITY = 3;

    explicit CZyHashArrayImpl(unsigned int capacity);
    virtual ~CZyHashArrayImpl();

    CZyHashArrayItem* lookup(const void* key) const;
    CZyHashArrayItem* fastInsert(void* key, void* value);
    bool remove(const void* key);
    void removeItem(CZyHashArrayItem* item);
    void clear();

    CZyHashArrayItem* firstItem();
    CZyHashArrayItem* nextItem(CZyHashArrayItem* item);
    static void* getKey(CZyHashArrayItem* item) { return item->key; }
    static void** getValue(CZyHashArrayItem* item) { return &item->value; }

    unsigned int size() const { return m_count; }
    unsigned int capacity() const { return m_growThreshold; }
    unsigned int bucketCount() const { return m_bucketCount; }

    // Destroys every key and value and frees all storage.
    void destroy();

protected:
    // Same bucket count as the source; the derived copy constructor then
    // calls copyItems(source).
    CZyHashArrayImpl(const CZyHashArrayImpl& source);
    CZyHashArrayImpl& operator=(const CZyHashArrayImpl& source);
    void copyItems(const CZyHashArrayImpl& source);

    virtual tZyUInt32 hashKey(const void* key) const = 0;
    virtual int keyKind() const = 0;
    virtual bool keysEqual(const void* a, const void* b) const = 0;
    virtual void destroyKey(void* key) = 0;
    virtual void destroyValue(void* value) = 0;
    virtual void copyKey(void*& key) = 0;
    virtual void copyValue(void*& value) = 0;

private:
    void initTable(unsigned int buckets);
    void rehash(unsigned int buckets);
    void freeChains();
    CZyHashArrayItem* find(const void* key, unsigned int bucket) const;
    void place(CZyHashArrayItem* table, unsigned int mask, void* key, void* value, CZyHashArrayItem* reuse);

    mutable CZyHashArrayItem m_end; // end marker: holds the searched key
    CZyHashArrayItem* m_table;
    unsigned int m_cursor; // bucket of the last item returned by the iteration
    unsigned int m_bucketCount;
    unsigned int m_mask;
    unsigned int m_shrinkThreshold;
    unsigned int m_growThreshold;
    unsigned int m_count;
};

#endif
