#include <corekit/ZyBinder.hpp>
#include <corekit/ZyVariant.hpp>

#include <gtest/gtest.h>

namespace
{
class CBase
{
public:
    virtual ~CBase() {}
    virtual int name(int x) { return x; }
    int add(int a, int b) const { return a + b + mOffset; }
    int mOffset = 0;
};

class CDerived : public CBase
{
public:
    explicit CDerived(int* deaths = nullptr) : mDeaths(deaths) {}
    ~CDerived() override
    {
        if (mDeaths != nullptr)
        {
            ++*mDeaths;
        }
    }
    int name(int x) override { return 1000 + x; }
    int* mDeaths;
};

struct SCopyCounted
{
    static int copies;
    static int alive;
    SCopyCounted() { ++alive; }
    SCopyCounted(const SCopyCounted&)
    {
        ++copies;
        ++alive;
    }
    ~SCopyCounted() { --alive; }
};
int SCopyCounted::copies = 0;
int SCopyCounted::alive = 0;

struct SHandler
{
    int seen = -1;
    void take(TZyVariant<SCopyCounted, int> event)
    {
        seen = static_cast<int>(event.discriminator());
        EXPECT_EQ(2, SCopyCounted::alive); // the caller's and this copy
    }
};
} // namespace

TEST(BinderTest, VirtualMemberReachesDerivedOverride)
{
    CDerived object;
    CBase& base = object;
    TZyBinderFirst<int (CBase::*)(int)> bound = binder1st(&CBase::name, base);
    EXPECT_EQ(1007, bound(7));
    object.mOffset = 5;
    EXPECT_EQ(8, binder1st(&CBase::add, object)(1, 2));
    TZyBinderFirst<int (CBase::*)(int)> copy(bound);
    EXPECT_EQ(1001, copy(1));
}

TEST(BinderTest, PointerBinderKeepsItsObjectAlive)
{
    int deaths = 0;
    TZySharedPtr<CBase> pointer(new CDerived(&deaths));
    ASSERT_EQ(1u, pointer.getRefCount());
    {
        auto bound = binder1st(&CBase::name, pointer);
        EXPECT_EQ(2u, pointer.getRefCount());
        {
            auto copy = bound;
            EXPECT_EQ(3u, pointer.getRefCount());
        }
        EXPECT_EQ(2u, pointer.getRefCount());
        pointer = TZySharedPtr<CBase>(); // the binder holds the last reference
        EXPECT_EQ(0, deaths);
        EXPECT_EQ(1002, bound(2));
    }
    EXPECT_EQ(1, deaths);
}

TEST(BinderTest, ClassValueArgumentIsCopiedForTheCallAndReleased)
{
    SHandler handler;
    auto bound = binder1st(&SHandler::take, handler);
    SCopyCounted::copies = 0;
    {
        TZyVariant<SCopyCounted, int> event((SCopyCounted()));
        ASSERT_EQ(1, SCopyCounted::alive);
        bound(event);
        EXPECT_EQ(1, handler.seen);
        EXPECT_EQ(1, SCopyCounted::alive);
    }
    EXPECT_EQ(0, SCopyCounted::alive);
}
