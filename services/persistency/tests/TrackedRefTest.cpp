#include <persistency/ZyTrackedRef.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
struct Target : ZyTrackedTarget
{
    explicit Target(std::atomic<int>& deleted) : mDeleted(deleted) {}
    ~Target() override { ++mDeleted; }
    std::atomic<int>& mDeleted;
};
} // namespace

TEST(TrackedRef, LastReferenceDeletesTheTarget)
{
    std::atomic<int> deleted(0);
    Target* t = new Target(deleted);
    ZyTrackedRef a(t);
    ZyTrackedRef b;
    b.attachTo(a);
    ZyTrackedRef c(t); // through the target's known reference
    EXPECT_EQ(b.get(), t);
    EXPECT_EQ(c.get(), t);
    a.release();
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(deleted.load(), 0);
    ZyTrackedRef d(t); // the known reference moved on when a left
    EXPECT_EQ(d.get(), t);
    b.release();
    c.release();
    EXPECT_EQ(deleted.load(), 0);
    d.release();
    EXPECT_EQ(deleted.load(), 1);
}

TEST(TrackedRef, AttachToEmptyReleasesAndStaysEmpty)
{
    std::atomic<int> deleted(0);
    ZyTrackedRef a(new Target(deleted));
    ZyTrackedRef empty;
    a.attachTo(empty);
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(deleted.load(), 1);

    ZyTrackedRef b(new Target(deleted));
    ZyTrackedRef copy(b);
    copy = copy; // self-assignment keeps the reference
    EXPECT_FALSE(copy.isEmpty());
    {
        ZyTrackedRef scoped(copy);
        b = empty;
    }
    EXPECT_EQ(deleted.load(), 1);
    copy = ZyTrackedRef();
    EXPECT_EQ(deleted.load(), 2);
}

TEST(TrackedRef, TakenAndDroppedFromSeveralThreads)
{
    std::atomic<int> deleted(0);
    for (int round = 0; round < 20; ++round)
    {
        ZyTrackedRef* root = new ZyTrackedRef(new Target(deleted));
        std::atomic<bool> go(false);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
        {
            threads.emplace_back(
                [root, &go]
                {
                    while (!go.load())
                    {
                    }
                    for (int i = 0; i < 200; ++i)
                    {
                        ZyTrackedRef mine(*root);
                        ZyTrackedRef other;
                        other.attachTo(mine);
                        mine.release();
                        ZyTrackedRef third(other.get());
                    }
                });
        }
        go.store(true);
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(deleted.load(), round);
        delete root;
        EXPECT_EQ(deleted.load(), round + 1);
    }
}
