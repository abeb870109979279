#include "PersTestKit.hpp"

#include <persistency/IoSpace.hpp>
#include <persistency/PersClient.hpp>

#include <corekit/ZyAssert.hpp>

#include <gtest/gtest.h>

namespace
{
const tZyUInt8 kFile = 1;
const tZyUInt8 kClient = 2;
const tZyUInt8 kProcess = 4;
} // namespace

TEST(Space, PutKeepsIdentityAndIndex)
{
    CIoSpace space;
    CIoElement* a = space.put(7, 0, CIoElement::TYPE_DATA, kClient);
    CIoElement* b = space.put(7, 1, CIoElement::TYPE_RECORD, kClient);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(space.count(), 2);
    EXPECT_EQ(space.put(7, 0, CIoElement::TYPE_DATA, kProcess), a);
    EXPECT_EQ(a->seenBits(), kClient);

    CIoElement* c = space.put(7, 0, CIoElement::TYPE_DEFAULT, kProcess);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->type(), static_cast<tZyUInt32>(CIoElement::TYPE_DEFAULT));
    EXPECT_EQ(c->index(), 0);
    EXPECT_EQ(space.get(0), c);
    EXPECT_EQ(space.get(1), b);
    EXPECT_EQ(space.findIndex(7, 1), 1);
    EXPECT_EQ(space.findIndex(8, 0), -1);
    EXPECT_EQ(space.put(9, 0, 4, kClient), nullptr);
    EXPECT_EQ(space.count(), 2);
}

TEST(Space, EraseKeepsAnErasedItemAndOrsSeenBits)
{
    CIoSpace space;
    space.put(1, 0, CIoElement::TYPE_DATA, kClient);
    space.put(2, 0, CIoElement::TYPE_DATA, kClient);
    space.eraseItem(1, 0, kProcess);
    CIoElement* e = space.get(0);
    ASSERT_EQ(e->type(), static_cast<tZyUInt32>(CIoElement::TYPE_ERASED));
    EXPECT_EQ(e->id(), 1u);
    EXPECT_EQ(e->seenBits(), kProcess);
    space.erase(0, kFile);
    EXPECT_EQ(space.get(0), e);
    EXPECT_EQ(e->seenBits(), kProcess | kFile);

    space.eraseAll(kClient);
    EXPECT_EQ(space.get(1)->type(), static_cast<tZyUInt32>(CIoElement::TYPE_ERASED));
    EXPECT_EQ(space.get(0)->seenBits(), kProcess | kFile | kClient);
    EXPECT_EQ(space.count(), 2);
    space.clear();
    EXPECT_EQ(space.count(), 0);
}

TEST(Space, NewnessPerOrigin)
{
    CIoSpace space;
    CIoElement* d = space.put(1, 0, CIoElement::TYPE_DATA, kClient);
    CZyBuffer out;
    d->setData(persBuffer("abc"), kClient);
    EXPECT_TRUE(d->getData(out, kFile));
    EXPECT_FALSE(d->getData(out, kFile));
    EXPECT_FALSE(d->getData(out, kClient));
    EXPECT_EQ(persBytes(out), "abc");
    d->setData(persBuffer("abc"), kProcess); // same bytes: no change
    EXPECT_FALSE(d->getData(out, kFile));
    d->setData(persBuffer("abd"), kProcess);
    EXPECT_TRUE(d->getData(out, kFile));
    EXPECT_TRUE(d->getData(out, kClient));

    SIoVersion v;
    v.v[2] = 3;
    tZyUInt8 b = 0;
    tZyInt32 w = 0;
    SIoVersion got;
    EXPECT_TRUE(d->getMeta(got, b, w, kFile)); // the creator's bits only
    EXPECT_FALSE(d->getMeta(got, b, w, kFile));
    d->setMeta(got, b, w, kProcess); // unchanged
    EXPECT_FALSE(d->getMeta(got, b, w, kFile));
    d->setMeta(v, 9, -2, kProcess);
    EXPECT_TRUE(d->getMeta(got, b, w, kFile));
    EXPECT_EQ(got, v);
    EXPECT_EQ(b, 9);
    EXPECT_EQ(w, -2);

    CIoElement* level = space.put(2, 0, CIoElement::TYPE_DEFAULT, kClient);
    tZyUInt32 l = 1;
    level->setLevel(0, kProcess);
    EXPECT_TRUE(level->getLevel(l, kFile)); // still the creator's bits
    EXPECT_EQ(l, 0u);
    EXPECT_FALSE(level->getLevel(l, kFile));
    level->setLevel(4, kProcess);
    EXPECT_TRUE(level->getLevel(l, kFile));
    EXPECT_EQ(l, 4u);

    // The base class does nothing.
    CIoElement* erased = space.put(3, 0, CIoElement::TYPE_ERASED, kClient);
    erased->setData(persBuffer("x"), kProcess);
    EXPECT_FALSE(erased->getData(out, kFile));
    EXPECT_EQ(erased->entryCount(), 0u);
}

TEST(Space, RecordEntriesSortedWithTheirSeenBits)
{
    CIoSpace space;
    CIoElement* r = space.put(1, 1, CIoElement::TYPE_RECORD, kClient);
    r->setEntry(30, 5, persBuffer("c"), kClient);
    r->setEntry(10, 7, CZyBuffer(), kClient);
    r->setEntry(20, 5, persBuffer("b"), kClient);
    ASSERT_EQ(r->entryCount(), 3u);
    SIoRecordEntry e;
    std::vector<tZyUInt32> keys;
    for (unsigned int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(r->getEntry(i, e, kFile));
        keys.push_back(e.key);
    }
    EXPECT_EQ(keys, (std::vector<tZyUInt32>{10, 20, 30}));
    EXPECT_FALSE(r->getEntry(1, e, kFile));
    EXPECT_EQ(persBytes(e.buffer), "b");

    r->setEntry(20, 5, persBuffer("B"), kProcess); // replaced in place
    EXPECT_EQ(r->entryCount(), 3u);
    EXPECT_TRUE(r->getEntry(1, e, kFile));
    EXPECT_EQ(persBytes(e.buffer), "B");

    r->clearEntry(20, kProcess);
    EXPECT_TRUE(r->getEntry(1, e, kFile));
    EXPECT_EQ(e.value, 0u);
    EXPECT_EQ(e.buffer.getSize(), 0u);
    r->clearEntry(20, kClient); // already 0: only ORs the origin in
    EXPECT_FALSE(r->getEntry(1, e, kFile));
    EXPECT_FALSE(r->getEntry(1, e, kClient));
    r->clearEntry(99, kClient);
    EXPECT_EQ(r->entryCount(), 3u);

    EXPECT_TRUE(r->markRecordSeen(kFile));
    EXPECT_FALSE(r->markRecordSeen(kFile));
    r->setRecordSeen(kProcess);
    EXPECT_TRUE(r->markRecordSeen(kFile));
}

TEST(Space, PutAtGrowsWithEmptyPlacesThatEndIteration)
{
    CIoSpace space;
    space.putAt(3, 30, 0, CIoElement::TYPE_DATA, kFile);
    EXPECT_EQ(space.count(), 4);
    EXPECT_EQ(space.find(1), nullptr);
    EXPECT_EQ(space.get(3)->index(), 3);
    space.putAt(0, 1, 0, CIoElement::TYPE_DATA, kFile);
    space.putAt(1, 2, 1, CIoElement::TYPE_RECORD, kFile);
    space.putAt(3, 31, 0, CIoElement::TYPE_DEFAULT, kFile); // replaces
    EXPECT_EQ(space.get(3)->id(), 31u);

    std::vector<int> seen;
    for (CIoSpaceIterator it(space, CIoSpaceIterator::MODE_ALL); it.next();)
        seen.push_back(it.index());
    EXPECT_EQ(seen, (std::vector<int>{0, 1})); // index 2 is empty

    space.putAt(2, 3, 1, CIoElement::TYPE_DATA, kFile);
    seen.clear();
    for (CIoSpaceIterator it(space, CIoSpaceIterator::MODE_FLAGGED); it.next();)
        seen.push_back(it.index());
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    seen.clear();
    std::vector<tZyUInt32> filter{31, 1};
    for (CIoSpaceIterator it(space, CIoSpaceIterator::MODE_UNFLAGGED, &filter); it.next();)
        seen.push_back(it.index());
    EXPECT_EQ(seen, (std::vector<int>{0, 3}));

    CZyAsserter::setOccuredAssertions(0);
    CZyAsserter::setExpectedAssertions(2);
    EXPECT_EQ(space.putAt(-1, 1, 0, CIoElement::TYPE_DATA, kFile), nullptr);
    EXPECT_EQ(space.get(4), nullptr);
    EXPECT_EQ(CZyAsserter::getOccuredAssertions(), 2u);
    CZyAsserter::setExpectedAssertions(0);
    CZyAsserter::setOccuredAssertions(0);
}

TEST(Client, SessionsSlotsAndList)
{
    PersWorld w;
    CIoHandlerNorGuardianHolder holder(&w.config);
    CPersClientList list;
    CPersClient* a = list.findOrCreate(persKey("App", "If"));
    CPersClient* b = list.findOrCreate(persKey("App", "Other"));
    EXPECT_EQ(list.findOrCreate(persKey("App", "If")), a);
    EXPECT_EQ(b->index(), 1);
    EXPECT_EQ(list.find(persKey("Ap", "pIf")), nullptr);

    b->addSession(5);
    b->addSession(5);
    EXPECT_EQ(b->sessions().size(), 1u);
    int index = 0;
    EXPECT_EQ(list.findBySession(5, &index), b);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(list.findBySession(6, &index), nullptr);
    EXPECT_EQ(index, -1);
    int pos = 0;
    EXPECT_EQ(list.next(pos, true), b);
    EXPECT_EQ(list.next(pos, true), nullptr);
    pos = 0;
    EXPECT_EQ(list.next(pos, false), a);
    b->removeSession(5);
    EXPECT_FALSE(b->hasSession(5));
    EXPECT_TRUE(a->takeFirstRegistration());
    EXPECT_FALSE(a->takeFirstRegistration());

    // Collected highest slot first; without factory only existing handlers.
    TZyVector<ZyTrackedRef> refs;
    CIoSlotMask mask = CIoSlotMask().setSlot(0).setSlot(3).setSlot(10);
    a->collect(refs, mask, nullptr);
    EXPECT_TRUE(refs.empty());
    a->collect(refs, mask, &holder);
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[0].as<CIoHandler>()->slot(), 10);
    EXPECT_EQ(refs[2].as<CIoHandler>()->slot(), 0);
    EXPECT_EQ(a->handler(3), refs[1].as<CIoHandler>());
    EXPECT_TRUE(a->slotRef(29).isEmpty());

    EXPECT_TRUE(a->loadedMask().isEmpty());
    a->handler(3)->read();
    a->handler(0)->setReadAttempted();
    EXPECT_EQ(a->loadedMask(), CIoSlotMask().setSlot(0).setSlot(3));
    EXPECT_EQ(a->loadedFsMask(), CIoSlotMask().setSlot(3));

    // A pending reference keeps a released slot's handler alive.
    CIoHandler* h10 = a->handler(10);
    EXPECT_TRUE(a->releaseSlots(CIoSlotMask().setSlot(10).setSlot(12)));
    EXPECT_EQ(a->handler(10), nullptr);
    EXPECT_EQ(refs[0].as<CIoHandler>(), h10);
    EXPECT_FALSE(a->releaseSlots(CIoSlotMask().setSlot(12)));
}
