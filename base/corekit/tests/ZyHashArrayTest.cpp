#include <corekit/ZyHashArray.hpp>
#include <corekit/ZyHashMap.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace
{
// Integer keys held in the key word, heap-allocated string values: the copy
// and destroy operations must pair up exactly.
class CIntStringArray : public CZyHashArrayImpl
{
public:
    explicit CIntStringArray(unsigned int capacity) : CZyHashArrayImpl(capacity) {}
    CIntStringArray(const CIntStringArray& other) : CZyHashArrayImpl(other) { copyItems(other); }
    ~CIntStringArray() override { destroy(); }

    void put(std::uintptr_t k, const std::string& v)
    {
        std::string tmp(v);
        fastInsert(reinterpret_cast<void*>(k), &tmp);
    }
    const std::string* get(std::uintptr_t k) const
    {
        CZyHashArrayItem* item = lookup(reinterpret_cast<void*>(k));
        return item ? static_cast<std::string*>(item->value) : nullptr;
    }

    static int sLiveValues;
    int mKind = 0;

protected:
    tZyUInt32 hashKey(const void* key) const override
    {
        return static_cast<tZyUInt32>(reinterpret_cast<std::uintptr_t>(key));
    }
    int keyKind() const override { return mKind; }
    bool keysEqual(const void* a, const void* b) const override { return a == b; }
    void destroyKey(void*) override {}
    void destroyValue(void* value) override
    {
        delete static_cast<std::string*>(value);
        --sLiveValues;
    }
    void copyKey(void*&) override {}
    void copyValue(void*& value) override
    {
        value = new std::string(*static_cast<std::string*>(value));
        ++sLiveValues;
    }
};
int CIntStringArray::sLiveValues = 0;

// Values are reference counts in a side table, so that sharing between
// copies can be observed.
class CCountingMap : public CZyHashMapImpl
{
public:
    explicit CCountingMap(unsigned int capacity) : CZyHashMapImpl(capacity) {}
    CCountingMap(const CCountingMap& other) : CZyHashMapImpl(other) { copyEntries(other); }
    ~CCountingMap() override { clearEntries(); }

    std::uintptr_t& at(tZyUInt32 key) { return *reinterpret_cast<std::uintptr_t*>(access(key)); }

    int inits = 0;
    int releases = 0;
    std::map<std::uintptr_t, int> retained;

protected:
    void retainValue(void* value) override { ++retained[reinterpret_cast<std::uintptr_t>(value)]; }
    void releaseValue(void**, tZyUInt32) override { ++releases; }
    void initValue(void** slot, tZyUInt32 key) override
    {
        ++inits;
        *slot = reinterpret_cast<void*>(static_cast<std::uintptr_t>(key) * 10);
    }
};
} // namespace

TEST(ZyHashArray, GrowsWhenCountReachesTwiceTheBuckets)
{
    {
        CIntStringArray a(5);
        EXPECT_EQ(8u, a.bucketCount());
        EXPECT_EQ(16u, a.capacity());
        for (unsigned i = 1; i <= 15; ++i)
        {
            a.put(i * 3, std::to_string(i));
        }
        EXPECT_EQ(8u, a.bucketCount());
        a.put(100, "x"); // the 16th
        EXPECT_EQ(16u, a.bucketCount());
        EXPECT_EQ(32u, a.capacity());
        for (unsigned i = 1; i <= 15; ++i)
        {
            ASSERT_NE(nullptr, a.get(i * 3));
            EXPECT_EQ(std::to_string(i), *a.get(i * 3));
        }
        EXPECT_EQ(16, CIntStringArray::sLiveValues);
    }
    EXPECT_EQ(0, CIntStringArray::sLiveValues);

    const struct
    {
        unsigned capacity, buckets;
    } sizes[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {1024, 1024}, {1025, 2048}};
    for (const auto& s : sizes)
    {
        CIntStringArray a(s.capacity);
        EXPECT_EQ(s.buckets, a.bucketCount()) << s.capacity;
    }
}

TEST(ZyHashArray, ShrinksAboveThousandBuckets)
{
    CIntStringArray a(2048);
    for (unsigned i = 0; i < 1100; ++i)
    {
        a.put(i, "v");
    }
    EXPECT_EQ(2048u, a.bucketCount());
    unsigned i = 0;
    for (; a.size() > 1025; ++i)
    {
        ASSERT_TRUE(a.remove(reinterpret_cast<void*>(static_cast<std::uintptr_t>(i))));
    }
    EXPECT_EQ(2048u, a.bucketCount());
    ASSERT_TRUE(a.remove(reinterpret_cast<void*>(static_cast<std::uintptr_t>(i++))));
    EXPECT_EQ(1024u, a.size());
    EXPECT_EQ(1024u, a.bucketCount());
    // No further shrinking at 1024 buckets or below.
    while (a.size() > 1)
    {
        ASSERT_TRUE(a.remove(reinterpret_cast<void*>(static_cast<std::uintptr_t>(i++))));
    }
    EXPECT_EQ(1024u, a.bucketCount());
    EXPECT_EQ("v", *a.get(1099));
    EXPECT_EQ(1, CIntStringArray::sLiveValues);
}

TEST(ZyHashArray, RemoveChainsIterateAndCopy)
{
    for (int kind : {0, CZyHashArrayImpl::KEY_KIND_IDENTITY})
    {
        CIntStringArray a(4);
        a.mKind = kind;
        // 4 buckets: keys 1, 5, 9 share bucket 1.
        a.put(1, "one");
        a.put(5, "five");
        a.put(9, "nine");
        a.put(2, "two");
        EXPECT_EQ(4u, a.size());
        EXPECT_EQ("five", *a.get(5));
        EXPECT_EQ(nullptr, a.get(13));
        EXPECT_FALSE(a.remove(reinterpret_cast<void*>(13)));

        CIntStringArray copy(a);
        EXPECT_TRUE(a.remove(reinterpret_cast<void*>(1))); // the bucket item
        EXPECT_EQ(nullptr, a.get(1));
        EXPECT_EQ("five", *a.get(5));
        EXPECT_EQ("nine", *a.get(9));
        EXPECT_TRUE(a.remove(reinterpret_cast<void*>(9))); // a chained item
        EXPECT_EQ("five", *a.get(5));

        std::set<std::uintptr_t> seen;
        for (CZyHashArrayItem* it = copy.firstItem(); it; it = copy.nextItem(it))
        {
            seen.insert(reinterpret_cast<std::uintptr_t>(CZyHashArrayImpl::getKey(it)));
        }
        EXPECT_EQ((std::set<std::uintptr_t>{1, 2, 5, 9}), seen);
        EXPECT_EQ("one", *copy.get(1)); // the copy owns its own values

        copy.clear();
        EXPECT_EQ(0u, copy.size());
        EXPECT_EQ(2u, copy.bucketCount());
        EXPECT_EQ(nullptr, copy.firstItem());
        copy.put(7, "seven");
        EXPECT_EQ("seven", *copy.get(7));
    }
    EXPECT_EQ(0, CIntStringArray::sLiveValues);
}

TEST(ZyHashMap, OverflowAndGrowth)
{
    CCountingMap m(4);
    EXPECT_EQ(4u, m.bucketCount());
    EXPECT_EQ(6u, m.capacity());
    // 4 and 8 hash to bucket 0, whose placeholder sends them to the two
    // overflow items; 12 finds no free overflow item and doubles the table.
    m.at(4) = 40;
    m.at(8) = 80;
    EXPECT_EQ(4u, m.bucketCount());
    m.at(12) = 120;
    EXPECT_EQ(8u, m.bucketCount());
    EXPECT_EQ(12u, m.capacity());
    m.at(16) = 160; // hashes to 0 again, fits the larger overflow area
    EXPECT_EQ(40u, m.at(4));
    EXPECT_EQ(80u, m.at(8));
    EXPECT_EQ(120u, m.at(12));
    EXPECT_EQ(160u, m.at(16));
    EXPECT_EQ(4u, m.size());
    EXPECT_EQ(4, m.inits);
    EXPECT_EQ(nullptr, m.lookup(20));
    ASSERT_NE(nullptr, m.lookup(16));
    EXPECT_EQ(16u, m.lookup(16)->key);
}

TEST(ZyHashMap, AccessInitialisesOnceAndIteratesWithoutPlaceholder)
{
    CCountingMap m(2);
    void** a = m.access(3);
    EXPECT_EQ(reinterpret_cast<void*>(30), *a);
    EXPECT_EQ(a, m.access(3));
    EXPECT_EQ(1, m.inits);
    m.at(1) = 11; // the invalid key is an ordinary key in its own bucket
    std::set<tZyUInt32> keys;
    for (CZyHashMapItem* it = m.firstItem(); it; it = m.nextItem(it))
    {
        keys.insert(CZyHashMapImpl::getKey(it));
    }
    EXPECT_EQ((std::set<tZyUInt32>{1, 3}), keys);
    EXPECT_EQ(11u, m.at(1));
}

// A slot returned by access stays effective until the next access, also when
// that access rehashed (as in m[a] = m[b]): for an existing key and for a key
// that access has just created in the last free overflow item.
TEST(ZyHashMap, SlotSurvivesRehashInNextAccess)
{
    for (bool existing : {true, false})
    {
        SCOPED_TRACE(existing);
        CCountingMap m(4);
        m.at(4) = 1; // bucket 0's keys go to the two overflow items
        if (existing)
        {
            m.at(8) = 2;
        }
        std::uintptr_t& slot = m.at(8);
        EXPECT_EQ(4u, m.bucketCount());
        std::uintptr_t& other = m.at(12); // no free overflow item: rehash
        EXPECT_EQ(8u, m.bucketCount());
        other = 3;
        slot = 42; // written into the kept old table
        EXPECT_EQ(42u, m.at(8));
        EXPECT_EQ(3u, m.at(12));
        EXPECT_EQ(1u, m.at(4));
    }
}

TEST(ZyHashMap, ManyCollidingKeysAndCopies)
{
    CCountingMap m(2);
    for (tZyUInt32 k = 1; k <= 200; ++k)
    {
        m.at(k * 1024) = k; // all hash to bucket 0 for long
    }
    EXPECT_EQ(200u, m.size());
    for (tZyUInt32 k = 1; k <= 200; ++k)
    {
        ASSERT_EQ(k, m.at(k * 1024));
    }
    CCountingMap copy(m);
    EXPECT_EQ(200u, copy.size());
    EXPECT_EQ(200u, copy.retained.size());
    EXPECT_EQ(77u, copy.at(77 * 1024));
    copy.clear();
    EXPECT_EQ(200, copy.releases);
    EXPECT_EQ(0u, copy.size());
    EXPECT_EQ(2u, copy.bucketCount());
    EXPECT_EQ(200u, m.size());
}
