#include <corekit/ZyMap.hpp>

#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyMultiMap.hpp>
#include <corekit/ZyQueue.hpp>
#include <corekit/ZySortedVector.hpp>
#include <corekit/ZyString.hpp>

#include "ZyStreamTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace ZyStreamTest;

namespace
{
template <class M> std::vector<std::string> stringKeys(M const& m)
{
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < m.size(); ++i)
    {
        keys.push_back(m[i].first.getBuffer());
    }
    return keys;
}

// Equal when the keys are equal; the tag tells elements apart.
struct STagged
{
    int key;
    int tag;
    bool operator>(STagged const& o) const { return key > o.key; }
};
} // namespace

TEST(ZyMap, IntegerKeysAscend)
{
    TZyMap<int, char> m;
    EXPECT_TRUE(m.insert(9, 'c'));
    EXPECT_TRUE(m.insert(1, 'a'));
    EXPECT_TRUE(m.insert(5, 'b'));
    EXPECT_EQ(m.find(5), 1);
    EXPECT_EQ(m.find(4), -1);
    EXPECT_FALSE(m.insert(5, 'x'));
    EXPECT_EQ(m.get(1)->second, 'b');
    m.set(5, 'x');
    EXPECT_EQ(m.get(1)->second, 'x');
    EXPECT_EQ(m.size(), 3u);
    EXPECT_TRUE(m.insert(7, 'y'));
    EXPECT_EQ(m.find(7), 2);
    m.set(0, 'z');
    EXPECT_EQ(m.find(0), 0);
    m.erase(m.find(7));
    EXPECT_EQ(m.find(7), -1);
    EXPECT_EQ((TZyMap<int, char>().find(1)), -1);

    TZyMap<int, int> negatives;
    negatives.insert(1, 0);
    negatives.insert(-1, 0);
    EXPECT_EQ(negatives[0].first, -1);

    TZyMap<unsigned int, int> unsignedKeys;
    unsignedKeys.insert(0x80000000u, 0);
    unsignedKeys.insert(1u, 0);
    EXPECT_EQ(unsignedKeys[0].first, 1u);
    EXPECT_EQ(unsignedKeys[1].first, 0x80000000u);

    int objects[3];
    TZyMap<int*, int> pointers;
    pointers.insert(&objects[2], 2);
    pointers.insert(&objects[0], 0);
    pointers.insert(&objects[1], 1);
    EXPECT_EQ(pointers[0].second, 0);
    EXPECT_EQ(pointers[2].second, 2);
}

TEST(ZyMap, StringKeysDescendByBytes)
{
    TZyMap<CZyString, int> m(8);
    for (char const* k : {"ab", "abc", "b", "B"})
    {
        EXPECT_TRUE(m.insert(CZyString(k), 0));
    }
    EXPECT_EQ(stringKeys(m), (std::vector<std::string>{"b", "abc", "ab", "B"}));
    EXPECT_EQ(m.find(CZyString("abc")), 1);
    EXPECT_EQ(m.find(CZyString("a")), -1);
    m.insert(CZyString("ac"), 1);
    EXPECT_EQ(m.find(CZyString("ac")), 1);
    EXPECT_EQ(stringKeys(m), (std::vector<std::string>{"b", "ac", "abc", "ab", "B"}));
}

TEST(ZySortedVector, EqualElementsNewestFirst)
{
    TZySortedVector<STagged> unique;
    EXPECT_TRUE(unique.insert(STagged{1, 0}));
    EXPECT_FALSE(unique.insert(STagged{1, 1}));
    EXPECT_EQ(unique.size(), 1u);
    EXPECT_FALSE(unique.isDuplicatesAllowed());

    TZySortedVector<STagged> dup(0, true);
    dup.insert(STagged{5, 0});
    dup.insert(STagged{1, 0});
    dup.insert(STagged{1, 1});
    dup.insert(STagged{3, 0});
    ASSERT_EQ(dup.size(), 4u);
    EXPECT_EQ(dup[0].tag, 1); // the newer of the equal ones first
    EXPECT_EQ(dup[1].tag, 0);
    TZyPair<int, int> const range = dup.equal_range(STagged{1, 9});
    EXPECT_EQ(range.first, 0);
    EXPECT_EQ(range.second, 2);
    EXPECT_EQ(dup.find(STagged{1, 9}), 0);
    EXPECT_EQ(dup.find(STagged{2, 9}), -1);
    EXPECT_EQ(dup.lower_bound(STagged{4, 0}), 3);
    EXPECT_EQ(dup.upper_bound(STagged{9, 0}), 4);
    EXPECT_EQ(dup.lower_bound(STagged{0, 0}), 0);
    dup.remove(STagged{1, 9});
    ASSERT_EQ(dup.size(), 3u);
    EXPECT_EQ(dup[0].key, 1);
    EXPECT_EQ(dup[0].tag, 0); // the newer one went

    TZySortedVector<STagged> copy(dup);
    EXPECT_TRUE(copy.isDuplicatesAllowed());
    TZySortedVector<STagged> assigned;
    assigned = dup;
    EXPECT_TRUE(assigned.isDuplicatesAllowed());
    EXPECT_EQ(assigned.size(), 3u);

    TZySortedVector<int> empty;
    EXPECT_EQ(empty.lower_bound(3), 0);
    EXPECT_EQ(empty.upper_bound(3), 0);
    EXPECT_EQ(empty.find(3), -1);
}

TEST(ZySortedVector, SharedPointersCompareTheirObjects)
{
    TZySortedVector<TZySharedPtr<int>> v;
    v.insert(TZySharedPtr<int>(new int(7)));
    v.insert(TZySharedPtr<int>(new int(3)));
    EXPECT_FALSE(v.insert(TZySharedPtr<int>(new int(3))));
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(*v[0], 3);
    EXPECT_EQ(*v[1], 7);
}

TEST(ZyMultiMap, EntriesOfOneKeyNewestFirst)
{
    TZyMultiMap<int, int> m;
    EXPECT_TRUE(m.insert(TZyPair<int, int>(9, 0)));
    EXPECT_TRUE(m.insert(TZyPair<int, int>(4, 1)));
    EXPECT_TRUE(m.insert(TZyPair<int, int>(4, 2)));
    TZyPair<int, int> const key(4, 0);
    int const lower = m.lower_bound(key);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(m.upper_bound(key) - lower, 2);
    EXPECT_EQ(m.get(lower)->second, 2);
    EXPECT_EQ(m.get(lower + 1)->second, 1);
    EXPECT_EQ(m.find(key), 0);
    EXPECT_EQ(m.find(TZyPair<int, int>(5, 0)), -1);
    m.erase(0);
    EXPECT_EQ(m.get(0)->second, 1);
}

TEST(ZySortedVector, StreamFormKeepsTheFlagAndTheStoredOrder)
{
    TZyMap<int, unsigned short> m;
    m.insert(2, 0x0B0Au);
    m.insert(1, 0x0D0Cu);
    CZyByteStream out;
    out << m;
    EXPECT_EQ(bytesOf(out), (Bytes{0x00, 0x02, 0, 0, 0, 0x01, 0, 0, 0, 0x0C, 0x0D, 0x02, 0, 0, 0, 0x0A, 0x0B}));

    TZyMultiMap<int, unsigned short> mm;
    mm.insert(TZyPair<int, unsigned short>(1, 5u));
    CZyByteStream mout;
    mout << mm;
    EXPECT_EQ(bytesOf(mout), (Bytes{0x01, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x05, 0x00}));

    // Read back as stored, without sorting.
    CZyByteStream in = streamOf({0x01, 0x03, 0, 0, 0, 0x05, 0, 0, 0, 0x01, 0, 0, 0, 0x05, 0, 0, 0});
    TZySortedVector<int> v;
    in >> v;
    EXPECT_TRUE(v.isDuplicatesAllowed());
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], 5);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], 5);
}

namespace
{
struct SNode
{
    explicit SNode(int v) : value(v) {}
    int value;
    SNode* mNext = nullptr;
};

std::vector<int> drain(TZyQueue<SNode>& q)
{
    std::vector<int> values;
    while (q.size() > 0)
    {
        values.push_back(q.pop_front()->value);
    }
    return values;
}
} // namespace

TEST(ZyQueue, LinksLiveInTheElements)
{
    SNode a(1), b(2), c(3);
    TZyQueue<SNode> q;
    q.push_back(&a);
    q.push_back(&b);
    q.push_back(&c);
    EXPECT_EQ(q.size(), 3);
    EXPECT_EQ(q.front(), &a);
    EXPECT_EQ(a.mNext, &b);
    EXPECT_EQ(b.mNext, &c);
    EXPECT_EQ(c.mNext, TZyQueue<SNode>::endMark());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c.mNext), ~std::uintptr_t(0));

    EXPECT_EQ(q.pop_front(), &a);
    EXPECT_EQ(a.mNext, nullptr);
    EXPECT_EQ(q.size(), 2);
    q.push_front(&a);
    EXPECT_EQ(q.front(), &a);
    EXPECT_EQ(a.mNext, &b);
    EXPECT_EQ(drain(q), (std::vector<int>{1, 2, 3}));

    SNode d(4);
    q.push_front(&d);
    EXPECT_EQ(d.mNext, TZyQueue<SNode>::endMark());
    EXPECT_EQ(q.pop_front(), &d);

    CAssertCapture capture;
    EXPECT_EQ(q.pop_front(), nullptr);
    EXPECT_EQ(q.front(), nullptr);
    std::vector<SAssertion> const got = capture.take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].file, "TZyQueue");
    EXPECT_EQ(got[0].text, "Invalid internal state");
}

TEST(ZyQueue, PushBackResetMovesTheWholeChain)
{
    SNode a(1), b(2), c(3);
    TZyQueue<SNode> source;
    source.push_back(&a);
    source.push_back(&b);
    TZyQueue<SNode> target;
    target.push_back_reset(source);
    EXPECT_EQ(source.size(), 0);
    EXPECT_EQ(target.size(), 2);
    EXPECT_EQ(drain(target), (std::vector<int>{1, 2}));

    source.push_back(&a);
    source.push_back(&b);
    target.push_back(&c);
    target.push_back_reset(source);
    EXPECT_EQ(target.size(), 3);
    EXPECT_EQ(b.mNext, TZyQueue<SNode>::endMark());
    target.push_back_reset(target);
    target.push_back_reset(source); // empty source: nothing
    EXPECT_EQ(drain(target), (std::vector<int>{3, 1, 2}));
}

TEST(ZyQueue, AMapOfQueuesDoesNotOwnTheElements)
{
    SNode a(1), b(2);
    TZyMap<int, TZyQueue<SNode>> m;
    TZyQueue<SNode> q;
    q.push_back(&a);
    q.push_back(&b);
    m.insert(1, q);
    m.erase(0);
    EXPECT_EQ(a.mNext, &b);
    EXPECT_EQ(a.value, 1);
    EXPECT_EQ(b.value, 2);
}
