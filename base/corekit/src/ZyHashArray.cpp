#include <corekit/ZyHashArray.hpp>

#include <corekit/ZyAssert.hpp>

namespace
{
unsigned int roundUpPow2(unsigned int capacity)
{
    unsigned int n = 1;
    while (n < capacity && n < 0x80000000u)
    {
        n <<= 1;
    }
    return n;
}
} // namespace

CZyHashArrayImpl::CZyHashArrayImpl(unsigned int capacity)
    : m_end{nullptr, nullptr, nullptr}, m_table(nullptr), m_cursor(0), m_bucketCount(0), m_mask(0),
      m_shrinkThreshold(0), m_growThreshold(0), m_count(0)
{
    initTable(capacity < 2 ? 1u : roundUpPow2(capacity));
}

CZyHashArrayImpl::CZyHashArrayImpl(const CZyHashArrayImpl& source)
    : m_end{nullptr, nullptr, nullptr}, m_table(nullptr), m_cursor(0), m_bucketCount(0), m_mask(0),
      m_shrinkThreshold(0), m_growThreshold(0), m_count(0)
{
    initTable(source.m_bucketCount);
}

CZyHashArrayImpl& CZyHashArrayImpl::operator=(const CZyHashArrayImpl& source)
{
    if (this != &source)
    {
        destroy();
        initTable(source.m_bucketCount);
        copyItems(source);
    }
    return *this;
}

CZyHashArrayImpl::~CZyHashArrayImpl()
{
    // Keys and values were destroyed by the derived class (destroy());
    // only storage may be left.
    freeChains();
    delete[] m_table;
}

void CZyHashArrayImpl::initTable(unsigned int buckets)
{
    m_table = new CZyHashArrayItem[buckets];
    for (unsigned int i = 0; i < buckets; ++i)
    {
        m_table[i] = CZyHashArrayItem{nullptr, nullptr, nullptr};
    }
    m_bucketCount = buckets;
    m_mask = buckets - 1;
    m_shrinkThreshold = buckets > 1024 ? buckets / 2 : 0;
    m_growThreshold = buckets * 2;
    m_count = 0;
    m_cursor = 0;
}

void CZyHashArrayImpl::copyItems(const CZyHashArrayImpl& source)
{
    for (unsigned int b = 0; b < source.m_bucketCount; ++b)
    {
        const CZyHashArrayItem* item = &source.m_table[b];
        if (item->next == nullptr)
        {
            continue;
        }
        for (; item != &source.m_end; item = item->next)
        {
            fastInsert(item->key, item->value);
        }
    }
}

CZyHashArrayItem* CZyHashArrayImpl::find(const void* key, unsigned int bucket) const
{
    if (m_table == nullptr)
    {
        return nullptr;
    }
    CZyHashArrayItem* item = &m_table[bucket];
    if (item->next == nullptr)
    {
        return nullptr;
    }
    m_end.key = const_cast<void*>(key);
    if (keyKind() == KEY_KIND_IDENTITY)
    {
        while (item->key != key)
        {
            item = item->next;
        }
    }
    else
    {
        while (!keysEqual(item->key, key))
        {
            item = item->next;
        }
    }
    return item == &m_end ? nullptr : item;
}

CZyHashArrayItem* CZyHashArrayImpl::lookup(const void* key) const
{
    return find(key, hashKey(key) & m_mask);
}

void CZyHashArrayImpl::place(CZyHashArrayItem* table, unsigned int mask, void* key, void* value,
                             CZyHashArrayItem* reuse)
{
    CZyHashArrayItem* bucket = &table[hashKey(key) & mask];
    if (bucket->next == nullptr)
    {
        bucket->key = key;
        bucket->value = value;
        bucket->next = &m_end;
        delete reuse;
        return;
    }
    CZyHashArrayItem* item = reuse ? reuse : new CZyHashArrayItem;
    item->key = key;
    item->value = value;
    item->next = bucket->next;
    bucket->next = item;
}

CZyHashArrayItem* CZyHashArrayImpl::fastInsert(void* key, void* value)
{
    if (m_table == nullptr)
    {
        initTable(2); // after destroy()
    }
    ++m_count;
    if (m_count >= m_growThreshold)
    {
        rehash(m_count);
    }
    copyKey(key);
    copyValue(value);
    CZyHashArrayItem* bucket = &m_table[hashKey(key) & m_mask];
    if (bucket->next == nullptr)
    {
        bucket->key = key;
        bucket->value = value;
        bucket->next = &m_end;
        return bucket;
    }
    CZyHashArrayItem* item = new CZyHashArrayItem{key, value, bucket->next};
    bucket->next = item;
    return item;
}

bool CZyHashArrayImpl::remove(const void* key)
{
    CZyHashArrayItem* item = lookup(key);
    if (item == nullptr)
    {
        return false;
    }
    removeItem(item);
    return true;
}

void CZyHashArrayImpl::removeItem(CZyHashArrayItem* item)
{
    if (!ZY_ASSERT(item != nullptr && item != &m_end && item->next != nullptr))
    {
        return;
    }
    CZyHashArrayItem* bucket = &m_table[hashKey(item->key) & m_mask];
    destroyKey(item->key);
    destroyValue(item->value);
    if (item == bucket)
    {
        CZyHashArrayItem* next = bucket->next;
        if (next != &m_end)
        {
            *bucket = *next;
            delete next;
        }
        else
        {
            *bucket = CZyHashArrayItem{nullptr, nullptr, nullptr};
        }
    }
    else
    {
        CZyHashArrayItem* prev = bucket;
        while (prev->next != item && prev->next != &m_end)
        {
            prev = prev->next;
        }
        if (!ZY_ASSERT(prev->next == item))
        {
            return;
        }
        prev->next = item->next;
        delete item;
    }
    --m_count;
    if (m_count == m_shrinkThreshold && m_count != 0)
    {
        rehash(m_count);
    }
}

void CZyHashArrayImpl::rehash(unsigned int buckets)
{
    CZyHashArrayItem* oldTable = m_table;
    const unsigned int oldBuckets = m_bucketCount;
    const unsigned int count = m_count;
    initTable(buckets);
    m_count = count;
    for (unsigned int b = 0; b < oldBuckets; ++b)
    {
        CZyHashArrayItem* bucket = &oldTable[b];
        if (bucket->next == nullptr)
        {
            continue;
        }
        CZyHashArrayItem* chained = bucket->next;
        place(m_table, m_mask, bucket->key, bucket->value, nullptr);
        while (chained != &m_end)
        {
            CZyHashArrayItem* next = chained->next;
            place(m_table, m_mask, chained->key, chained->value, chained);
            chained = next;
        }
    }
    delete[] oldTable;
}

void CZyHashArrayImpl::freeChains()
{
    if (m_table == nullptr)
    {
        return;
    }
    for (unsigned int b = 0; b < m_bucketCount; ++b)
    {
        CZyHashArrayItem* bucket = &m_table[b];
        if (bucket->next == nullptr)
        {
            continue;
        }
        CZyHashArrayItem* item = bucket->next;
        while (item != &m_end)
        {
            CZyHashArrayItem* next = item->next;
            delete item;
            item = next;
        }
        *bucket = CZyHashArrayItem{nullptr, nullptr, nullptr};
    }
}

void CZyHashArrayImpl::destroy()
{
    if (m_table == nullptr)
    {
        return;
    }
    for (unsigned int b = 0; b < m_bucketCount; ++b)
    {
        CZyHashArrayItem* bucket = &m_table[b];
        if (bucket->next == nullptr)
        {
            continue;
        }
        for (CZyHashArrayItem* item = bucket; item != &m_end; item = item->next)
        {
            destroyKey(item->key);
            destroyValue(item->value);
        }
    }
    freeChains();
    delete[] m_table;
    m_table = nullptr;
    m_bucketCount = 0;
    m_mask = 0;
    m_count = 0;
    m_growThreshold = 0;
    m_shrinkThreshold = 0;
}

void CZyHashArrayImpl::clear()
{
    destroy();
    initTable(2);
}

CZyHashArrayItem* CZyHashArrayImpl::firstItem()
{
    for (m_cursor = 0; m_cursor < m_bucketCount; ++m_cursor)
    {
        if (m_table[m_cursor].next != nullptr)
        {
            return &m_table[m_cursor];
        }
    }
    return nullptr;
}

CZyHashArrayItem* CZyHashArrayImpl::nextItem(CZyHashArrayItem* item)
{
    if (item == nullptr)
    {
        return nullptr;
    }
    if (item->next != &m_end && item->next != nullptr)
    {
        return item->next;
    }
    for (++m_cursor; m_cursor < m_bucketCount; ++m_cursor)
    {
        if (m_table[m_cursor].next != nullptr)
        {
            return &m_table[m_cursor];
        }
    }
    return nullptr;
}
