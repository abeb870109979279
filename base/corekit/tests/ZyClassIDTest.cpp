/*
 * Checks casts by class identity, a reference counter used from several threads and a small
 * version type. For the casts each class compares the wanted id with its own and otherwise asks
 * its base class, so a request climbs the chain until a class answers or null comes back. The
 * counter calls a virtual method when the last reference goes, and the test class counts those
 * calls.
 */
#include <corekit/ZyClassID.hpp>
#include <corekit/ZyThreadSafeRefCounter.hpp>
#include <corekit/ZyVersion.hpp>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
class CBase : public IZyRuntimeInfo
{
public:
    static const CZyClassID sClassID;
    void* castToPtr(const CZyClassID& id) override
    {
        // Compares addresses, not names. The static_cast yields the pointer for exactly this class
        // before it is turned into void*, which matters if the base part lies at another offset.
        return &id == &sClassID ? static_cast<CBase*>(this) : IZyRuntimeInfo::castToPtr(id);
    }
};
const CZyClassID CBase::sClassID("CBase");

class CDerived : public CBase
{
public:
    static const CZyClassID sClassID;
    void* castToPtr(const CZyClassID& id) override
    {
        return &id == &sClassID ? static_cast<CDerived*>(this) : CBase::castToPtr(id);
    }
};
const CZyClassID CDerived::sClassID("CDerived");

const CZyClassID sUnrelated("CBase"); // same name, other class

class CCounted : public CZyThreadSafeRefCounter
{
public:
    explicit CCounted(int& released) : mReleased(released) {}
    // Counts instead of deleting, because the test object lives on the stack.
    void lastReferenceRemoved() override { ++mReleased; }
    int& mReleased;
};
} // namespace

TEST(ZyClassID, CastsFollowTheClassChainByIdentity)
{
    CDerived object;
    IZyRuntimeInfo* info = &object;
    EXPECT_EQ(castToPtr(info, CDerived::sClassID), static_cast<void*>(&object));
    EXPECT_EQ(castToPtr(info, CBase::sClassID), static_cast<void*>(static_cast<CBase*>(&object)));
    EXPECT_EQ(castToPtr(info, IZyRuntimeInfo::sClassID), static_cast<void*>(info));
    EXPECT_EQ(castToPtr(info, sUnrelated), nullptr);
    // The free function takes a null object and gives null, which a call through the pointer could
    // not do.
    EXPECT_EQ(castToPtr(nullptr, CBase::sClassID), nullptr);
    EXPECT_STREQ(IZyRuntimeInfo::sClassID.getName(), "IZyRuntimeInfo");
    EXPECT_FALSE(CBase::sClassID == sUnrelated);

    CBase base;
    // Casting down fails: the chain runs only towards the base, so an object of the base class
    // never meets the derived id.
    EXPECT_EQ(base.castToPtr(CDerived::sClassID), nullptr);
}

TEST(ZyThreadSafeRefCounter, LastReferenceRemovedOnceFromManyThreads)
{
    int released = 0;
    CCounted object(released);
    // A new object starts at zero, so its creator must add a reference too.
    EXPECT_EQ(object.getReferenceCount(), 0u);
    constexpr int kThreads = 4;
    constexpr int kRounds = 10000;
    // Without this reference the count could fall to zero between the rounds of the threads, and
    // the callback would run many times.
    object.addReference(); // kept by the test until the end
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < kRounds; ++i)
                {
                    object.addReference();
                    object.removeReference();
                }
            });
    }
    for (std::thread& t : threads)
    {
        t.join();
    }
    // Read after the joins, so no thread can still be changing the count.
    EXPECT_EQ(released, 0);
    EXPECT_EQ(object.getReferenceCount(), 1u);
    object.removeReference();
    EXPECT_EQ(released, 1);
}

TEST(ZyVersion, InvalidIsZero)
{
    EXPECT_EQ(CZyVersion::invalidVersion(), CZyVersion(0, 0, 0));
    const CZyVersion v(1, 2, 3);
    const CZyVersion copy(v);
    EXPECT_EQ(copy.getMajor(), 1);
    EXPECT_EQ(copy.getMinor(), 2);
    EXPECT_EQ(copy.getPatch(), 3);
    EXPECT_NE(copy, CZyVersion::invalid);
}
