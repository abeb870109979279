#include <corekit/ZyOptional.hpp>
#include <corekit/ZySharedPtr.hpp>
#include <corekit/ZyMap.hpp>
#include <corekit/ZyTuple.hpp>
#include <corekit/ZyVariant.hpp>

#include <gtest/gtest.h>

#include <string>

namespace
{
// Counts constructions and destructions, per tag, so tests can see which
// alternative was copied or destroyed.
struct SCounters
{
    int constructed = 0;
    int copied = 0;
    int destroyed = 0;
};
SCounters gCounters[4];

template <int Tag> struct TCounted
{
    explicit TCounted(int v = 0) : value(v) { ++gCounters[Tag].constructed; }
    TCounted(const TCounted& o) : value(o.value) { ++gCounters[Tag].copied; }
    ~TCounted() { ++gCounters[Tag].destroyed; }
    TCounted& operator=(const TCounted&)
    {
        ADD_FAILURE() << "alternatives are never assigned";
        return *this;
    }
    int value;
};

struct SEmpty
{
};

typedef TCounted<0> A;
typedef TCounted<1> B;
typedef TCounted<2> C;
typedef TZyVariant<A, B, C, SEmpty> Variant;

struct SRecordingVisitor
{
    std::string calls;
    void operator()(A& a) { calls += "A" + std::to_string(a.value); }
    void operator()(B& b) { calls += "B" + std::to_string(b.value); }
    void operator()(C& c) { calls += "C" + std::to_string(c.value); }
    void operator()(SEmpty&) { calls += "E"; }
};

class VariantTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (auto& c : gCounters)
        {
            c = SCounters();
        }
    }
};
} // namespace

TEST_F(VariantTest, EmptyVariantCopiesAndDestroysNothing)
{
    {
        Variant v;
        EXPECT_EQ(0u, v.discriminator());
        Variant copy(v);
        EXPECT_EQ(0u, copy.discriminator());
        SRecordingVisitor visitor;
        copy.visit(visitor);
        EXPECT_EQ("", visitor.calls);
    }
    for (const auto& c : gCounters)
    {
        EXPECT_EQ(0, c.copied);
        EXPECT_EQ(0, c.destroyed);
    }
}

TEST_F(VariantTest, DiscriminatorFollowsParameterOrderAndVisitCallsOneOperator)
{
    struct SCase
    {
        Variant variant;
        unsigned int discriminator;
        const char* visited;
    };
    SCase cases[] = {
        {Variant(A(1)), 1u, "A1"}, {Variant(B(2)), 2u, "B2"}, {Variant(C(3)), 3u, "C3"}, {Variant(SEmpty()), 4u, "E"}};
    for (auto& c : cases)
    {
        EXPECT_EQ(c.discriminator, c.variant.discriminator());
        SRecordingVisitor visitor;
        c.variant.visit(visitor);
        EXPECT_EQ(c.visited, visitor.calls);
    }
}

TEST_F(VariantTest, AssignmentDestroysOldAndCopiesNewEvenForSameAlternative)
{
    Variant left((B(1)));
    Variant right((B(2)));
    const SCounters before = gCounters[1];
    left = right;
    EXPECT_EQ(before.destroyed + 1, gCounters[1].destroyed);
    EXPECT_EQ(before.copied + 1, gCounters[1].copied);
    ASSERT_NE(nullptr, left.getIf<B>());
    EXPECT_EQ(2, left.getIf<B>()->value);
    EXPECT_EQ(nullptr, left.getIf<A>());

    const SCounters mid = gCounters[1];
    Variant& alias = left;
    left = alias;
    EXPECT_EQ(mid.destroyed, gCounters[1].destroyed);
    EXPECT_EQ(mid.copied, gCounters[1].copied);

    left = Variant(C(7));
    EXPECT_EQ(3u, left.discriminator());
    left.try_destroy();
    EXPECT_EQ(0u, left.discriminator());
}

TEST_F(VariantTest, DestructorRunsOnlyTheCurrentAlternative)
{
    {
        Variant v((C(5)));
        gCounters[2] = SCounters();
    }
    EXPECT_EQ(1, gCounters[2].destroyed);
    EXPECT_EQ(0, gCounters[0].destroyed);
    EXPECT_EQ(0, gCounters[1].destroyed);
}

TEST_F(VariantTest, EmptyAlternativeLeavesStorageUntouched)
{
    Variant v((SEmpty()));
    unsigned char* raw = static_cast<unsigned char*>(v.rawStorage());
    raw[0] = 0x5A;
    Variant copy(v);
    EXPECT_EQ(4u, copy.discriminator());
    Variant target((A(9)));
    unsigned char* traw = static_cast<unsigned char*>(target.rawStorage());
    target.try_destroy();
    traw[0] = 0xA5;
    target = v;
    EXPECT_EQ(4u, target.discriminator());
    EXPECT_EQ(0xA5, traw[0]);
}

namespace
{
struct SLifetime
{
    static int alive;
    static int built;
    explicit SLifetime(int v = 0) : value(v)
    {
        ++alive;
        ++built;
    }
    SLifetime(const SLifetime& o) : value(o.value)
    {
        ++alive;
        ++built;
    }
    SLifetime(int a, int b) : value(a * 100 + b)
    {
        ++alive;
        ++built;
    }
    ~SLifetime() { --alive; }
    int value;
};
int SLifetime::alive = 0;
int SLifetime::built = 0;
} // namespace

TEST(OptionalTest, ResetConstructsDestroyResetsAndPresenceFollows)
{
    SLifetime::alive = SLifetime::built = 0;
    {
        TZyOptional<SLifetime> opt;
        EXPECT_FALSE(opt);
        opt.reset(inplace());
        EXPECT_TRUE(opt);
        EXPECT_EQ(1, SLifetime::alive);
        opt.reset(inplace(SLifetime(4)));
        EXPECT_EQ(1, SLifetime::alive); // the old object died before the new one
        EXPECT_EQ(4, opt->value);
        opt.reset(inplace(3, 7));
        EXPECT_EQ(307, (*opt).value);
        opt.destroy();
        EXPECT_FALSE(opt);
        EXPECT_EQ(0, SLifetime::alive);
        opt.destroy();
        EXPECT_EQ(0, SLifetime::alive);
        opt.reset(inplace(1));
    }
    EXPECT_EQ(0, SLifetime::alive);
}

TEST(OptionalTest, FactoriesBuildNothingAtNullAndRebuildFromStoredArguments)
{
    SLifetime::alive = SLifetime::built = 0;
    inplace().apply<SLifetime>(nullptr);
    inplace(5).apply<SLifetime>(nullptr);
    inplace(5, 6).apply<SLifetime>(nullptr);
    EXPECT_EQ(0, SLifetime::built);

    std::string source("text");
    auto factory = inplace(source);
    alignas(std::string) unsigned char one[sizeof(std::string)];
    alignas(std::string) unsigned char two[sizeof(std::string)];
    factory.apply<std::string>(one);
    factory.apply<std::string>(two);
    std::string* a = reinterpret_cast<std::string*>(one);
    std::string* b = reinterpret_cast<std::string*>(two);
    a->append("!");
    EXPECT_EQ("text!", *a);
    EXPECT_EQ("text", *b);
    EXPECT_EQ("text", source);
    a->~basic_string();
    b->~basic_string();
}

TEST(TupleTest, ElementsInOrderCopiedAndDestroyedInReverse)
{
    static std::string order;
    struct SFirst
    {
        ~SFirst() { order += "1"; }
        int v = 0;
    };
    struct SSecond
    {
        ~SSecond() { order += "2"; }
        std::string s;
    };
    order.clear();
    {
        TZyTuple<SFirst, SSecond, int> t;
        EXPECT_EQ(0, t.get<0>().v);
        EXPECT_EQ("", t.get<1>().s);
        EXPECT_EQ(0, t.get<2>());
        t.get<0>().v = 3;
        t.get<1>().s = "x";
        TZyTuple<SFirst, SSecond, int> copy(t);
        EXPECT_EQ(3, copy.get<0>().v);
        EXPECT_EQ("x", copy.get<1>().s);
        copy.get<1>().s = "y";
        t = copy;
        EXPECT_EQ("y", t.get<1>().s);
        order.clear();
    }
    EXPECT_EQ("2121", order);
}

TEST(OptionalTest, SharedPointerCreateBuildsThroughTheFactories)
{
    SLifetime::alive = SLifetime::built = 0;
    {
        TZySharedPtr<SLifetime> a = TZySharedPtr<SLifetime>::create(inplace(3, 7));
        TZySharedPtr<SLifetime> b = TZySharedPtr<SLifetime>::create(inplace(SLifetime(5)));
        EXPECT_EQ(307, a->value);
        EXPECT_EQ(5, b->value);
        EXPECT_EQ(1u, a.getRefCount());
        EXPECT_EQ(2, SLifetime::alive);
    }
    EXPECT_EQ(0, SLifetime::alive);
}

TEST(TupleTest, StatisticsRowOfSharedPointerAndMap)
{
    typedef TZyTuple<TZySharedPtr<std::string>, TZyMap<tZyUInt32, int>> Row;
    Row empty;
    EXPECT_TRUE(empty.get<0>().isNull());
    EXPECT_TRUE(empty.get<1>().empty());
    {
        Row copy(empty);
        EXPECT_TRUE(copy.get<0>().isNull());
    }
    Row row;
    row.get<0>() = TZySharedPtr<std::string>(new std::string("info"));
    EXPECT_TRUE(row.get<1>().insert(7u, 1));
    {
        Row copy(row);
        EXPECT_EQ(2u, row.get<0>().getRefCount());
        EXPECT_TRUE(copy.get<1>().insert(8u, 2)); // the copy's map is its own
    }
    EXPECT_EQ(1u, row.get<0>().getRefCount());
    EXPECT_EQ(1u, row.get<1>().size());
}
