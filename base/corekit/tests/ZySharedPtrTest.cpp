/*
 * Tests the owning pointers: the shared pointer with its separate count, the scoped pointer with
 * one owner, the intrusive reference pointer, and the base that makes an interface deletable.
 * Small helper types count how many objects live and how often they are destroyed or released, so
 * leaks and double deletes show as wrong numbers. Those counters are static and need a reset at
 * the start of each test that reads them. Inner scopes end the pointers' lives before the final
 * counts are checked.
 */
#include <corekit/ZySharedPtr.hpp>

#include <corekit/ZyAtomic.hpp>
#include <corekit/ZyDynamicObject.hpp>
#include <corekit/ZyRefCountPointer.hpp>
#include <corekit/ZyScopedPtr.hpp>

#include "ZyStreamTestSupport.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace ZyStreamTest;

namespace
{
// Copy construction counts as well, so temporaries made on the way are visible. The counters are
// not atomic, so objects must not be created or destroyed in several threads at once.
struct STracked
{
    static int sLive;
    static int sDestroyed;
    explicit STracked(int v = 0) : value(v) { ++sLive; }
    STracked(STracked const& o) : value(o.value) { ++sLive; }
    ~STracked()
    {
        --sLive;
        ++sDestroyed;
    }
    int value;
};
int STracked::sLive = 0;
int STracked::sDestroyed = 0;

struct SPair
{
    SPair(int a, char b) : first(a), second(b) {}
    int first;
    char second;
};

// Carries its own count and starts at 0, so the first pointer brings it to 1. Reaching zero only
// bumps released and deletes nothing, which lets the tests keep such objects on the stack and
// inspect them afterwards.
class CCounted
{
public:
    void addReference() { ZyAtomic::increment(mCount); }
    void removeReference()
    {
        if (!ZyAtomic::testDecrement(mCount))
        {
            ++released;
        }
    }
    tZyUInt32 count() const { return ZyAtomic::get(mCount); }
    int released = 0;

private:
    tZyUInt32 mCount = 0;
};

void resetCounts()
{
    STracked::sLive = 0;
    STracked::sDestroyed = 0;
}
} // namespace

TEST(ZySharedPtr, CountsAndDestroysOnce)
{
    resetCounts();
    {
        TZySharedPtr<STracked> empty(nullptr);
        TZySharedPtr<STracked> copy(empty);
        EXPECT_TRUE(copy.isNull());
        EXPECT_EQ(copy.getRefCount(), 0u);
    }
    {
        TZySharedPtr<STracked> first(new STracked(5));
        // Held on the heap so that the test can end this reference at a chosen moment.
        TZySharedPtr<STracked>* second = new TZySharedPtr<STracked>(first);
        EXPECT_EQ(first.getRefCount(), 2u);
        EXPECT_EQ(first.get(), second->get());
        // Assignment to itself must not drop the reference before taking it again.
        first = first;
        EXPECT_EQ(first.getRefCount(), 2u);
        {
            TZySharedPtr<STracked> gone(first);
        }
        EXPECT_EQ(first.getRefCount(), 2u);
        delete second;
        EXPECT_EQ(first.getRefCount(), 1u);
        EXPECT_EQ(STracked::sLive, 1);
        EXPECT_EQ(first->value, 5);
    }
    EXPECT_EQ(STracked::sDestroyed, 1);
    EXPECT_EQ(STracked::sLive, 0);
}

TEST(ZySharedPtr, AssigningObjects)
{
    resetCounts();
    STracked* const a = new STracked(1);
    TZySharedPtr<STracked> p(a);
    // Treating the raw pointer as a new object would start a second count and later delete the
    // object twice.
    p = a; // the object it holds: nothing
    EXPECT_EQ(p.getRefCount(), 1u);
    EXPECT_EQ(STracked::sLive, 1);

    TZySharedPtr<STracked> keep(p);
    // Only p moves to a new count; the first object goes on with keep as its one holder.
    p = new STracked(2); // keep still holds the first object
    EXPECT_EQ(p.getRefCount(), 1u);
    EXPECT_EQ(keep.getRefCount(), 1u);
    EXPECT_EQ(STracked::sLive, 2);
    keep = new STracked(3); // the last reference: destroyed
    EXPECT_EQ(STracked::sDestroyed, 1);
    p = static_cast<STracked*>(nullptr);
    EXPECT_TRUE(p.isNull());
    EXPECT_EQ(STracked::sDestroyed, 2);
    // Drops the third object. The first went when keep was reassigned, the second when p was set
    // to null.
    keep = p;
    EXPECT_TRUE(keep.isNull());
    EXPECT_EQ(STracked::sLive, 0);
}

TEST(ZySharedPtr, CreateBuildsTheObjectInsideTheHolder)
{
    resetCounts();
    {
        // The argument is a temporary that is copied on its way into the holder. One live object
        // afterwards shows that the intermediate ones are destroyed.
        TZySharedPtr<STracked> p = TZySharedPtr<STracked>::create(inplace(STracked(9)));
        EXPECT_EQ(STracked::sLive, 1); // the factory's copy is gone again
        EXPECT_EQ(p->value, 9);
        EXPECT_EQ(p.getRefCount(), 1u);
        TZySharedPtr<STracked> q(p);
        EXPECT_EQ(q.getRefCount(), 2u);
        TZySharedPtr<STracked> d = TZySharedPtr<STracked>::create();
        EXPECT_EQ(d->value, 0);
        // SPair has no default constructor, so both arguments must reach its constructor.
        TZySharedPtr<SPair> two = TZySharedPtr<SPair>::create(inplace(4, 'x'));
        EXPECT_EQ(two->first, 4);
        EXPECT_EQ(two->second, 'x');
    }
    EXPECT_EQ(STracked::sLive, 0);
}

TEST(ZySharedPtr, CopiesInDifferentThreads)
{
    resetCounts();
    {
        TZySharedPtr<STracked> shared(new STracked(1));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
        {
            // The threads only copy from shared and never assign to it. All 40000 rounds change
            // one common count, so a lost update would leave it different from 1.
            threads.emplace_back(
                [&shared]
                {
                    for (int i = 0; i < 10000; ++i)
                    {
                        TZySharedPtr<STracked> local(shared);
                        TZySharedPtr<STracked> other;
                        other = local;
                    }
                });
        }
        for (std::thread& t : threads)
        {
            t.join();
        }
        EXPECT_EQ(shared.getRefCount(), 1u);
    }
    EXPECT_EQ(STracked::sDestroyed, 1);
}

TEST(ZySharedPtr, EmptyDereferenceIsReported)
{
    TZySharedPtr<STracked> empty;
    TZyScopedPtr<STracked> none;
    // Must exist before the first dereference, as it collects the assertions raised from here on.
    CAssertCapture capture;
    // An empty pointer reports the access and still returns null, so execution goes on.
    EXPECT_EQ(empty.operator->(), nullptr);
    STracked& dummy = *empty;
    (void)dummy;
    STracked& alsoDummy = *none;
    (void)alsoDummy;
    std::vector<SAssertion> const got = capture.take();
    std::vector<SAssertion> const expected = {
        {__FILE__, 518u, ""}, {__FILE__, 528u, ""}, {__FILE__, 518u, ""}, {__FILE__, 528u, ""}, {__FILE__, 149u, ""},
    };
    EXPECT_EQ(got, expected);
}

TEST(ZyScopedPtr, OwnsOneObject)
{
    resetCounts();
    {
        TZyScopedPtr<STracked> p(new STracked(3));
        EXPECT_EQ((*p).value, 3);
        EXPECT_EQ(p->value, 3);
        p.reset(new STracked(4));
        EXPECT_EQ(STracked::sDestroyed, 1);
        // Deleting first and storing afterwards would leave the pointer holding a destroyed
        // object.
        p.reset(p.get()); // its own object: kept
        EXPECT_EQ(STracked::sDestroyed, 1);
        EXPECT_EQ(p->value, 4);
    }
    EXPECT_EQ(STracked::sDestroyed, 2);
    {
        TZyScopedPtr<STracked> empty;
    }
    EXPECT_EQ(STracked::sDestroyed, 2);
    {
        // An array needs delete[], which this policy supplies. All three elements must be gone at
        // the end of the scope.
        TZyScopedPtr<STracked, TZyArrayDeleteDeletionPolicy<STracked>> array(new STracked[3]);
        EXPECT_EQ(STracked::sLive, 3);
    }
    EXPECT_EQ(STracked::sLive, 0);
}

TEST(ZyRefCountPointer, AddsAndReleasesReferences)
{
    CCounted a;
    CCounted b;
    {
        TZyRefCountPointer<CCounted> p(&a);
        EXPECT_EQ(a.count(), 1u);
        TZyRefCountPointer<CCounted> q(p);
        EXPECT_EQ(a.count(), 2u);
        // Moves q from a to b: a falls from 2 to 1 and b rises to 1.
        q = &b;
        EXPECT_EQ(a.count(), 1u);
        EXPECT_EQ(b.count(), 1u);
        q = q;
        EXPECT_EQ(b.count(), 1u);
        // Takes the last reference from a, which is released once, while b goes to 2.
        p = q;
        EXPECT_EQ(a.released, 1);
        EXPECT_EQ(b.count(), 2u);
        TZyRefCountPointer<CCounted> none(nullptr);
        none = nullptr;
        EXPECT_TRUE(none.isNull());
    }
    // Both p and q let go of b at the end of the scope, yet only the step to zero counts as a
    // release.
    EXPECT_EQ(b.released, 1);
    EXPECT_EQ(b.count(), 0u);
}

namespace
{
// Has no virtual destructor of its own, so deleting through a plain pointer to it would be
// undefined.
struct IPlain
{
    virtual int id() const = 0;
};
// The base template supplies the virtual destructor, which is what lets the one here be marked
// override.
struct SDerived : public TZyDynamicObject<IPlain>
{
    explicit SDerived(bool& flag) : destroyed(flag) {}
    ~SDerived() override { destroyed = true; }
    int id() const override { return 7; }
    // Refers to a flag outside the object, so it can still be read after the delete.
    bool& destroyed;
};
} // namespace

TEST(ZyDynamicObject, DeletesThroughTheInterface)
{
    bool destroyed = false;
    TZyDynamicObject<IPlain>* base = new SDerived(destroyed);
    EXPECT_EQ(base->id(), 7);
    delete base;
    EXPECT_TRUE(destroyed);
}
