#include <corekit/ZyHashMap.hpp>

#include <corekit/ZyAssert.hpp>

namespace
{
unsigned int roundUpPow2(unsigned int capacity)
{
    unsigned int n = 2;
    while (n < capacity && n < 0x40000000u)
    {
        n <<= 1;
    }
    return n;
}
} // namespace

CZyHashMapImpl::CZyHashMapImpl(unsigned int capacity)
    : m_invalidKey(INVALID_KEY), m_emptyKey(EMPTY_KEY),
      m_initialBuckets(roundUpPow2(capacity)), m_end{0, nullptr, nullptr}, m_table(nullptr), m_tableEnd(nullptr),
      m_nextFree(nullptr), m_bucketCount(0), m_mask(0), m_old{nullptr, nullptr, nullptr, 0, 0, 0}, m_lastKey(EMPTY_KEY)
{
    initTable(m_initialBuckets);
}

CZyHashMapImpl::CZyHashMapImpl(const CZyHashMapImpl& source)
    : m_invalidKey(INVALID_KEY), m_emptyKey(EMPTY_KEY),
      m_initialBuckets(source.m_initialBuckets), m_end{0, nullptr, nullptr}, m_table(nullptr), m_tableEnd(nullptr),
      m_nextFree(nullptr), m_bucketCount(0), m_mask(0), m_old{nullptr, nullptr, nullptr, 0, 0, 0}, m_lastKey(EMPTY_KEY)
{
    initTable(source.m_bucketCount);
}

CZyHashMapImpl& CZyHashMapImpl::operator=(const CZyHashMapImpl& source)
{
    if (this != &source)
    {
        clearEntries();
        freeTable();
        initTable(source.m_bucketCount);
        copyEntries(source);
    }
    return *this;
}

CZyHashMapImpl::~CZyHashMapImpl()
{
    freeTable();
}

void CZyHashMapImpl::freeTable()
{
    delete[] m_old.start;
    m_old = STable{nullptr, nullptr, nullptr, 0, 0, 0};
    delete[] m_table;
    m_table = m_tableEnd = m_nextFree = nullptr;
    m_bucketCount = 0;
    m_mask = 0;
    m_lastKey = m_emptyKey;
}

void CZyHashMapImpl::initTable(unsigned int buckets)
{
    const unsigned int total = buckets + buckets / 2;
    m_table = new CZyHashMapItem[total];
    for (unsigned int i = 0; i < total; ++i)
    {
        m_table[i] = CZyHashMapItem{m_emptyKey, nullptr, &m_end};
    }
    // Bucket 0 is never empty: keys hashing to 0 are chained from it.
    m_table[0].key = m_invalidKey;
    m_tableEnd = m_table + total;
    m_nextFree = m_table + buckets;
    m_bucketCount = buckets;
    m_mask = buckets - 1;
}

CZyHashMapImpl::STable CZyHashMapImpl::current() const
{
    return STable{m_table, m_tableEnd, m_nextFree, m_bucketCount, m_mask, m_emptyKey};
}

void CZyHashMapImpl::setCurrent(const STable& t)
{
    m_table = t.start;
    m_tableEnd = t.end;
    m_nextFree = t.nextFree;
    m_bucketCount = t.buckets;
    m_mask = t.mask;
}

CZyHashMapItem* CZyHashMapImpl::find(tZyUInt32 key)
{
    if (key == m_emptyKey || m_table == nullptr)
    {
        return nullptr;
    }
    CZyHashMapItem* bucket = &m_table[key & m_mask];
    if (bucket->key == key && bucket != m_table)
    {
        return bucket;
    }
    if (bucket->key == m_emptyKey)
    {
        return nullptr;
    }
    m_end.key = key;
    CZyHashMapItem* item = bucket->next;
    while (item->key != key)
    {
        item = item->next;
    }
    return item == &m_end ? nullptr : item;
}

CZyHashMapItem* CZyHashMapImpl::lookup(tZyUInt32 key)
{
    deleteOldTable();
    return find(key);
}

bool CZyHashMapImpl::tryInsert(tZyUInt32 key, void* value)
{
    CZyHashMapItem* bucket = &m_table[key & m_mask];
    if (bucket->key == m_emptyKey)
    {
        bucket->key = key;
        bucket->value = value;
        return true;
    }
    if (m_nextFree == m_tableEnd)
    {
        return false;
    }
    CZyHashMapItem* item = m_nextFree++;
    item->key = key;
    item->value = value;
    item->next = bucket->next;
    bucket->next = item;
    return true;
}

void CZyHashMapImpl::insert(tZyUInt32 key, void* value)
{
    if (!ZY_ASSERT(key != m_emptyKey))
    {
        return;
    }
    ZY_ASSERT_MSG(tryInsert(key, value), "CZyHashMapImpl::insert: no free overflow item");
}

void** CZyHashMapImpl::access(tZyUInt32 key)
{
    deleteOldTable();
    if (!ZY_ASSERT_MSG(key != m_emptyKey, "CZyHashMapImpl: key 0 cannot be stored"))
    {
        m_end.value = nullptr;
        return &m_end.value; // a scratch slot: nothing is stored
    }
    CZyHashMapItem* bucket = &m_table[key & m_mask];
    if (bucket->key == key && bucket != m_table)
    {
        m_lastKey = key;
        return &bucket->value;
    }
    if (bucket->key == m_emptyKey)
    {
        bucket->key = key;
        initValue(&bucket->value, key);
        m_lastKey = key;
        return &bucket->value;
    }
    m_end.key = key;
    CZyHashMapItem* item = bucket->next;
    while (item->key != key)
    {
        item = item->next;
    }
    if (item != &m_end)
    {
        m_lastKey = key;
        return &item->value;
    }
    while (m_nextFree == m_tableEnd && m_table[key & m_mask].key != m_emptyKey)
    {
        rehash();
    }
    bucket = &m_table[key & m_mask];
    CZyHashMapItem* slot = bucket;
    if (bucket->key == m_emptyKey)
    {
        bucket->key = key;
    }
    else
    {
        slot = m_nextFree++;
        slot->key = key;
        slot->next = bucket->next;
        bucket->next = slot;
    }
    initValue(&slot->value, key);
    // The new key's slot must survive a rehash in the next access too.
    m_lastKey = key;
    return &slot->value;
}

bool CZyHashMapImpl::isUsed(const CZyHashMapItem* item, const CZyHashMapItem* start)
{
    return item != start && item->key != EMPTY_KEY;
}

void CZyHashMapImpl::rehash()
{
    // A table kept from an earlier rehash is resolved first.
    deleteOldTable();
    const STable old = current();
    unsigned int buckets = old.buckets * 2;
    for (;;)
    {
        initTable(buckets);
        bool fits = true;
        for (CZyHashMapItem* item = old.start; item != old.nextFree && fits; ++item)
        {
            if (isUsed(item, old.start))
            {
                fits = tryInsert(item->key, item->value);
            }
        }
        if (fits)
        {
            break;
        }
        // Too many keys collide in the new table: more buckets give more
        // overflow items and spread the keys further.
        delete[] m_table;
        buckets *= 2;
    }
    m_old = old;
    m_old.pendingKey = m_lastKey;
}

void CZyHashMapImpl::deleteOldTable()
{
    if (m_old.start == nullptr)
    {
        return;
    }
    const STable old = m_old;
    m_old = STable{nullptr, nullptr, nullptr, 0, 0, 0};
    if (old.pendingKey != m_emptyKey)
    {
        // The caller may have written the pending key's old slot after the
        // rehash: carry that value over.
        const STable now = current();
        setCurrent(old);
        CZyHashMapItem* before = find(old.pendingKey);
        void* value = before ? before->value : nullptr;
        setCurrent(now);
        CZyHashMapItem* after = before ? find(old.pendingKey) : nullptr;
        if (after != nullptr)
        {
            after->value = value;
        }
    }
    delete[] old.start;
}

void CZyHashMapImpl::copyEntries(const CZyHashMapImpl& source)
{
    CZyHashMapImpl& src = const_cast<CZyHashMapImpl&>(source);
    src.deleteOldTable();
    for (CZyHashMapItem* item = src.m_table; item != src.m_nextFree; ++item)
    {
        if (isUsed(item, src.m_table))
        {
            insert(item->key, item->value);
            retainValue(item->value);
        }
    }
}

void CZyHashMapImpl::clearEntries()
{
    deleteOldTable();
    if (m_table == nullptr)
    {
        return;
    }
    for (CZyHashMapItem* item = m_table; item != m_nextFree; ++item)
    {
        if (isUsed(item, m_table))
        {
            releaseValue(&item->value, item->key);
            item->value = nullptr;
        }
    }
}

void CZyHashMapImpl::clear()
{
    clearEntries();
    freeTable();
    initTable(m_initialBuckets);
}

CZyHashMapItem* CZyHashMapImpl::firstItem()
{
    deleteOldTable();
    if (m_table == nullptr)
    {
        return nullptr;
    }
    for (CZyHashMapItem* item = m_table; item != m_nextFree; ++item)
    {
        if (isUsed(item, m_table))
        {
            return item;
        }
    }
    return nullptr;
}

CZyHashMapItem* CZyHashMapImpl::nextItem(CZyHashMapItem* item)
{
    if (item == nullptr || m_table == nullptr)
    {
        return nullptr;
    }
    for (++item; item < m_nextFree; ++item)
    {
        if (isUsed(item, m_table))
        {
            return item;
        }
    }
    return nullptr;
}

unsigned int CZyHashMapImpl::size()
{
    unsigned int n = 0;
    for (CZyHashMapItem* item = firstItem(); item != nullptr; item = nextItem(item))
    {
        ++n;
    }
    return n;
}
