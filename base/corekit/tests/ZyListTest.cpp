#include <corekit/ZyAssert.hpp>
#include <corekit/ZyIntrusiveList.hpp>
#include <corekit/ZyIntrusiveSlist.hpp>
#include <corekit/ZyList.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
template <class L> std::vector<int> items(const L& list)
{
    std::vector<int> out;
    for (typename L::const_iterator it = list.begin(); it != list.end(); ++it)
    {
        out.push_back(*it);
    }
    return out;
}

// The ring is consistent when every node's next's previous is the node.
bool ringConsistent(const CZyListNodeBase& head)
{
    const CZyListNodeBase* p = &head;
    do
    {
        if (p->mNext->mPrev != p)
        {
            return false;
        }
        p = p->mNext;
    } while (p != &head);
    return true;
}

unsigned int occurred()
{
    return CZyAsserter::getOccuredAssertions();
}
} // namespace

TEST(ListTest, FrontOfEmptyListAssertsAndPopDoesNothing)
{
    TZyList<int> list;
    const unsigned int before = occurred();
    (void)list.front();
    EXPECT_EQ(before + 1, occurred()); // reported once, by the head check
    list.pop_front();
    EXPECT_TRUE(list.empty());
    list.push_back(4);
    list.push_back(5);
    EXPECT_EQ(4, list.front());
    list.pop_front();
    EXPECT_EQ(5, list.front());
    EXPECT_EQ(before + 1, occurred());
}

TEST(ListTest, TransferAndSwapKeepRingsConsistent)
{
    CZyListBase a;
    CZyListBase b;
    CZyListNodeBase n[5];
    for (auto& node : n)
    {
        node.hook(&a);
    }
    // Onto its own end position: nothing.
    n[2].transfer(&n[1], &n[2]);
    n[1].transfer(&n[1], &n[3]);
    EXPECT_EQ(&n[1], n[0].mNext);

    // Move n[1], n[2] into b.
    b.transfer(&n[1], &n[3]);
    EXPECT_TRUE(ringConsistent(a));
    EXPECT_TRUE(ringConsistent(b));
    EXPECT_EQ(&n[3], n[0].mNext);
    EXPECT_EQ(&n[1], b.mNext);
    EXPECT_EQ(&n[2], b.mPrev);

    CZyListBase empty;
    CZyListNodeBase::swap(empty, a);
    EXPECT_EQ(&a, a.mNext);
    EXPECT_EQ(&n[0], empty.mNext);
    EXPECT_EQ(&n[4], empty.mPrev);
    EXPECT_TRUE(ringConsistent(empty));

    CZyListNodeBase::swap(empty, b);
    EXPECT_EQ(&n[1], empty.mNext);
    EXPECT_EQ(&n[0], b.mNext);
    EXPECT_TRUE(ringConsistent(empty));
    EXPECT_TRUE(ringConsistent(b));

    b.reverse();
    EXPECT_EQ(&n[4], b.mNext);
    EXPECT_EQ(&n[0], b.mPrev);
    EXPECT_TRUE(ringConsistent(b));
    // Unlink everything before the nodes go out of scope.
    for (auto& node : n)
    {
        node.unhook();
    }
}

TEST(ListTest, TemplateListOperations)
{
    TZyList<int> list;
    for (int i = 1; i <= 3; ++i)
    {
        list.push_back(i);
    }
    TZyList<int> other;
    list.swap(other);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ((std::vector<int>{1, 2, 3}), items(other));
    other.insert(++other.begin(), 9);
    EXPECT_EQ((std::vector<int>{1, 9, 2, 3}), items(other));
    other.erase(other.begin());
    other.reverse();
    EXPECT_EQ((std::vector<int>{3, 2, 9}), items(other));
    TZyList<int> copy(other);
    other.clear();
    EXPECT_EQ(0u, other.size());
    EXPECT_EQ(3u, copy.size());
}

TEST(SlistTest, HelpersOnAChain)
{
    using ZyPrivate::CZySlistNodeBase;
    CZySlistNodeBase head, a, b, c;
    ZyPrivate::slistMakeLink(&head, &c);
    ZyPrivate::slistMakeLink(&head, &b);
    ZyPrivate::slistMakeLink(&head, &a);
    EXPECT_EQ(3u, ZyPrivate::slistSize(head.mNext));
    EXPECT_EQ(1u, ZyPrivate::slistSize(&c));
    EXPECT_EQ(&head, ZyPrivate::slistPrevious(&head, &a));
    EXPECT_EQ(&b, ZyPrivate::slistPrevious(&head, &c));
    CZySlistNodeBase stranger;
    EXPECT_EQ(nullptr, ZyPrivate::slistPrevious(&head, &stranger));
    EXPECT_EQ(nullptr, ZyPrivate::slistPrevious(static_cast<CZySlistNodeBase*>(nullptr), &a));

    CZySlistNodeBase* first = ZyPrivate::slistReverse(&a);
    EXPECT_EQ(&c, first);
    EXPECT_EQ(&b, c.mNext);
    EXPECT_EQ(&a, b.mNext);
    EXPECT_EQ(nullptr, a.mNext);

    // Splice the whole chain c, b, a behind another head.
    head.mNext = &c;
    CZySlistNodeBase other, x;
    ZyPrivate::slistMakeLink(&other, &x);
    ZyPrivate::slistSpliceAfter(&x, &head);
    EXPECT_EQ(nullptr, head.mNext);
    EXPECT_EQ(4u, ZyPrivate::slistSize(other.mNext));
    EXPECT_EQ(&c, x.mNext);
}

TEST(SlistTest, InsertBeforeIteratorAndAtEnd)
{
    TZySlist<int> list;
    list.insert(list.end(), 1);
    list.insert(list.end(), 3);
    list.insert(++list.begin(), 2);
    list.insert(list.begin(), 0);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), items(list));
    EXPECT_EQ(4u, list.size());
    list.clear();
    EXPECT_TRUE(list.empty());
}

namespace
{
struct SItem
{
    explicit SItem(int v) : value(v) {}
    int value;
    CZyIntrusiveSlistHook slistHook;
    CZyIntrusiveListHook listHook;
};
typedef TZyIntrusiveSlist<SItem, &SItem::slistHook> ItemSlist;
typedef TZyIntrusiveList<SItem, &SItem::listHook> ItemList;
} // namespace

TEST(IntrusiveListTest, SlistPushPopEraseAndMisuse)
{
    SItem a(1), b(2), c(3);
    ItemSlist list;
    list.push_front(c);
    list.push_front(b);
    list.push_front(a);
    std::vector<int> seen;
    for (ItemSlist::iterator it = list.begin(); it != list.end(); ++it)
    {
        seen.push_back(it->value);
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3}), seen);
    EXPECT_TRUE(list.erase(b));
    EXPECT_FALSE(list.contains(b));
    EXPECT_EQ(2u, list.size());

    const unsigned int before = occurred();
    EXPECT_FALSE(list.erase(b)); // not in the list
    EXPECT_EQ(before + 1, occurred());
    list.pop_front();
    list.pop_front();
    list.pop_front(); // empty
    EXPECT_EQ(before + 2, occurred());
    ItemSlist::iterator end = list.end();
    ++end; // at the end
    EXPECT_EQ(before + 3, occurred());
}

TEST(IntrusiveListTest, ListKeepsOrderAndKnowsLinkedElements)
{
    SItem a(1), b(2), c(3);
    {
        ItemList list;
        list.push_back(a);
        list.push_back(c);
        list.insert(list.iteratorTo(c), b);
        std::vector<int> seen;
        for (ItemList::iterator it = list.begin(); it != list.end(); ++it)
        {
            seen.push_back(it->value);
        }
        EXPECT_EQ((std::vector<int>{1, 2, 3}), seen);
        EXPECT_TRUE(b.listHook.isLinked());
        ItemList::iterator next = list.erase(b);
        EXPECT_EQ(&c, &*next);
        EXPECT_FALSE(b.listHook.isLinked());
        EXPECT_EQ(&a, &list.front());
        EXPECT_EQ(&c, &list.back());

        const unsigned int before = occurred();
        list.push_back(a); // already linked: refused
        EXPECT_EQ(before + 1, occurred());
        EXPECT_EQ(2u, list.size());
    }
    // The list's end unlinks what it still held.
    EXPECT_FALSE(a.listHook.isLinked());
    EXPECT_FALSE(c.listHook.isLinked());
}
