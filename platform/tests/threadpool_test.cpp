// Thread pools: the water marks under load, destroy, and a resource manager
// served on a pool.
#include <plat/fd.h>
#include <plat/iofunc.h>
#include <plat/neutrino.h>
#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>
#include <plat/threadpool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace
{

using plat::test::World;

using plat::test::waitUntil;

// A pool whose threads block until a job is posted and whose handler runs
// until the test releases it.
struct JobPool
{
    std::mutex mu;
    std::condition_variable cv;
    int jobs = 0;           // posted, not yet taken
    int released = 0;       // handlers allowed to finish
    int running = 0;        // handlers inside
    int unblocks = 0;       // pending unblock requests
    int contexts = 0;       // allocated and not freed
    int allocated = 0;      // ever allocated
    std::set<int> handlers; // the threads that ran a handler
    plat_thread_pool_t* pool = nullptr;

    bool holdAllocs = false; // new threads wait in their context_alloc
    bool holdFrees = false;  // ending threads wait in their context_free
    int heldAllocs = 0;      // threads waiting so in each
    int heldFrees = 0;

    static void* alloc(void* h)
    {
        auto* self = static_cast<JobPool*>(h);
        std::unique_lock<std::mutex> l(self->mu);
        self->hold(l, self->holdAllocs, self->heldAllocs);
        ++self->contexts;
        ++self->allocated;
        return self;
    }
    static void release(void* c)
    {
        auto* self = static_cast<JobPool*>(c);
        std::unique_lock<std::mutex> l(self->mu);
        self->hold(l, self->holdFrees, self->heldFrees);
        --self->contexts;
    }
    void hold(std::unique_lock<std::mutex>& l, const bool& while_set, int& count)
    {
        ++count;
        cv.notify_all();
        cv.wait(l, [&] { return !while_set; });
        --count;
    }
    void set(bool& what, bool value)
    {
        std::lock_guard<std::mutex> g(mu);
        what = value;
        cv.notify_all();
    }
    int holding(const int& count)
    {
        std::lock_guard<std::mutex> g(mu);
        return count;
    }
    static void* block(void* c)
    {
        auto* self = static_cast<JobPool*>(c);
        std::unique_lock<std::mutex> l(self->mu);
        self->cv.wait(l, [&] { return self->jobs > 0 || self->unblocks > 0; });
        if (self->unblocks > 0)
        {
            --self->unblocks;
            return nullptr;
        }
        --self->jobs;
        return self;
    }
    static void unblock(void* c)
    {
        auto* self = static_cast<JobPool*>(c);
        std::lock_guard<std::mutex> g(self->mu);
        ++self->unblocks;
        self->cv.notify_all();
    }
    static int handle(void* c)
    {
        auto* self = static_cast<JobPool*>(c);
        std::unique_lock<std::mutex> l(self->mu);
        ++self->running;
        self->handlers.insert(plat_thread_self());
        self->cv.notify_all();
        self->cv.wait(l, [&] { return self->released > 0; });
        --self->released;
        --self->running;
        return 0;
    }

    void create(unsigned short lo, unsigned short inc, unsigned short hi, unsigned short max)
    {
        plat_thread_pool_attr_t a{};
        a.handle = this;
        a.block_func = block;
        a.unblock_func = unblock;
        a.handler_func = handle;
        a.context_alloc = alloc;
        a.context_free = release;
        a.lo_water = lo;
        a.increment = inc;
        a.hi_water = hi;
        a.maximum = max;
        pool = plat_thread_pool_create(&a, 0);
    }
    void post(int n)
    {
        std::lock_guard<std::mutex> g(mu);
        jobs += n;
        cv.notify_all();
    }
    void finish(int n)
    {
        std::lock_guard<std::mutex> g(mu);
        released += n;
        cv.notify_all();
    }
    int threads()
    {
        int t = -1;
        plat_thread_pool_counts(pool, &t, nullptr);
        return t;
    }
    int blocked()
    {
        int b = -1;
        plat_thread_pool_counts(pool, nullptr, &b);
        return b;
    }
    int inside()
    {
        std::lock_guard<std::mutex> g(mu);
        return running;
    }
    // Handler threads the platform still knows: a thread that ended and
    // waits for a join stays known.
    int knownHandlers()
    {
        std::lock_guard<std::mutex> g(mu);
        int n = 0;
        for (int tid : handlers)
        {
            int priority = 0;
            n += plat_thread_get_priority(tid, &priority) == 0;
        }
        return n;
    }
};

TEST(ThreadPool, HoldsLowWaterGrowsToTheMaximumAndShrinksAboveHighWater)
{
    JobPool p;
    p.create(2, 2, 5, 13);
    ASSERT_NE(nullptr, p.pool);
    ASSERT_EQ(0, plat_thread_pool_start(p.pool));
    EXPECT_TRUE(waitUntil([&] { return p.blocked() == 2; }));
    EXPECT_EQ(2, p.threads());

    // One busy handler leaves one thread blocked: two more are made.
    p.post(1);
    EXPECT_TRUE(waitUntil([&] { return p.inside() == 1 && p.blocked() == 3; }));
    EXPECT_EQ(4, p.threads());

    // Far more work than threads: the pool stops at its maximum.
    p.post(20);
    EXPECT_TRUE(waitUntil([&] { return p.inside() == 13; }));
    EXPECT_EQ(13, p.threads());
    EXPECT_EQ(0, p.blocked());

    // Everything done: threads whose handler returns while five are
    // blocked end, so five stay.
    p.finish(21);
    EXPECT_TRUE(waitUntil([&] { return p.inside() == 0 && p.blocked() == 5 && p.threads() == 5; }));
    // The eight that ended left nothing to join: a process that exits now
    // leaves no finished thread behind.
    EXPECT_TRUE(waitUntil([&] { return p.knownHandlers() == 5; })) << p.knownHandlers();

    EXPECT_EQ(0, plat_thread_pool_destroy(p.pool));
    EXPECT_EQ(0, p.contexts);
    EXPECT_GE(p.allocated, 13);
}

// A thread that ends still counts against the maximum until it is gone: one
// that found too few blocked then made none, and the pool is topped up as
// the ending one goes. Here a thread made for the low water mark finds
// another blocked again and ends, held in its context_free while the
// other takes a job at the maximum.
TEST(ThreadPool, AThreadEndingAtTheMaximumLeavesThePoolItsLowWater)
{
    JobPool p;
    p.create(1, 1, 1, 2);
    ASSERT_NE(nullptr, p.pool);
    ASSERT_EQ(0, plat_thread_pool_start(p.pool));
    ASSERT_TRUE(waitUntil([&] { return p.blocked() == 1; }));
    p.set(p.holdAllocs, true);
    p.post(1); // the thread takes it and makes a second, held in its start
    ASSERT_TRUE(waitUntil([&] { return p.inside() == 1 && p.holding(p.heldAllocs) == 1; }));
    p.finish(1); // back to block: the second, once started, is one too many
    ASSERT_TRUE(waitUntil([&] { return p.inside() == 0 && p.blocked() == 1; }));
    p.set(p.holdFrees, true);
    p.set(p.holdAllocs, false);
    ASSERT_TRUE(waitUntil([&] { return p.holding(p.heldFrees) == 1; })); // the second ends
    p.post(1);                                                           // taken at the maximum: no thread is made
    ASSERT_TRUE(waitUntil([&] { return p.inside() == 1 && p.blocked() == 0; }));
    p.set(p.holdFrees, false);
    p.post(1);
    EXPECT_TRUE(waitUntil([&] { return p.inside() == 2; })) << "no thread was left to take a job";
    EXPECT_EQ(2, p.threads());
    p.finish(2);
    EXPECT_EQ(0, plat_thread_pool_destroy(p.pool));
    EXPECT_EQ(0, p.contexts);
}

TEST(ThreadPool, DestroyUnblocksAndJoinsBusyAndBlockedThreads)
{
    JobPool p;
    p.create(3, 1, 4, 6);
    ASSERT_EQ(0, plat_thread_pool_start(p.pool));
    p.post(2);
    ASSERT_TRUE(waitUntil([&] { return p.inside() == 2 && p.blocked() == 3; }));
    std::thread releaser(
        [&]
        {
            // The busy handlers end only once destroy has started waiting.
            waitUntil(
                [&]
                {
                    std::lock_guard<std::mutex> g(p.mu);
                    return p.unblocks > 0;
                });
            p.finish(2);
        });
    EXPECT_EQ(0, plat_thread_pool_destroy(p.pool));
    releaser.join();
    EXPECT_EQ(0, p.contexts);
}

TEST(ThreadPool, AttributeErrors)
{
    JobPool p;
    struct Case
    {
        unsigned short lo, inc, hi, max;
    };
    const Case bad[] = {{0, 1, 2, 3}, {1, 0, 2, 3}, {2, 1, 1, 3}, {3, 1, 4, 2}, {1, 1, 1, 0}};
    for (const Case& c : bad)
    {
        p.create(c.lo, c.inc, c.hi, c.max);
        EXPECT_EQ(nullptr, p.pool) << c.lo << " " << c.inc << " " << c.hi << " " << c.max;
        EXPECT_EQ(EINVAL, errno);
    }
    plat_thread_pool_attr_t a{};
    a.lo_water = a.increment = a.hi_water = a.maximum = 1;
    EXPECT_EQ(nullptr, plat_thread_pool_create(&a, 0)); // no functions
}

// A device whose devctl holds its thread until the test lets it go, served
// by dispatch contexts on a pool.
struct HeldDevice
{
    static std::mutex mu;
    static std::condition_variable cv;
    static int inside;
    static bool open;

    static int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t*)
    {
        std::unique_lock<std::mutex> l(mu);
        ++inside;
        cv.notify_all();
        cv.wait(l, [] { return open; });
        --inside;
        plat_io_devctl_reply_t* rep = (plat_io_devctl_reply_t*)msg;
        memset(rep, 0, sizeof *rep);
        rep->ret_val = 7;
        PLAT_SETIOV(&ctp->iov[0], rep, sizeof *rep);
        return PLAT_RESMGR_NPARTS(1);
    }
};
std::mutex HeldDevice::mu;
std::condition_variable HeldDevice::cv;
int HeldDevice::inside = 0;
bool HeldDevice::open = false;

TEST(ThreadPool, ServesAResourceManager)
{
    HeldDevice::open = false;
    HeldDevice::inside = 0;
    World world;
    world.enter();
    plat_dispatch_t* dpp = plat_dispatch_create();
    ASSERT_NE(nullptr, dpp);
    plat_resmgr_connect_funcs_t cf;
    plat_resmgr_io_funcs_t io;
    plat_iofunc_attr_t attr;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &cf, PLAT_RESMGR_IO_NFUNCS, &io);
    io.devctl = HeldDevice::devctl;
    plat_iofunc_attr_init(&attr, S_IFCHR | 0666, nullptr, nullptr);
    ASSERT_GE(plat_resmgr_attach(dpp, nullptr, "/dev/pooled", 0, 0, &cf, &io, &attr), 0);

    plat_thread_pool_attr_t a{};
    a.handle = dpp;
    a.context_alloc = [](void* h) -> void* { return plat_dispatch_context_alloc(static_cast<plat_dispatch_t*>(h)); };
    a.block_func = [](void* c) -> void* { return plat_dispatch_block(static_cast<plat_dispatch_context_t*>(c)); };
    a.unblock_func = [](void* c) { plat_dispatch_unblock(static_cast<plat_dispatch_context_t*>(c)); };
    a.handler_func = [](void* c) { return plat_dispatch_handler(static_cast<plat_dispatch_context_t*>(c)); };
    a.context_free = [](void* c) { plat_dispatch_context_free(static_cast<plat_dispatch_context_t*>(c)); };
    a.lo_water = 2;
    a.increment = 1;
    a.hi_water = 3;
    a.maximum = 4;
    plat_thread_pool_t* pool = plat_thread_pool_create(&a, 0);
    ASSERT_NE(nullptr, pool);
    ASSERT_EQ(0, plat_thread_pool_start(pool));

    // Five clients at once: four are served together, the fifth waits for a
    // thread to come free.
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int i = 0; i < 5; ++i)
        clients.emplace_back(
            [&]
            {
                const int fd = plat_open("/dev/pooled", O_RDWR);
                ASSERT_GE(fd, 0) << strerror(errno);
                int info = 0;
                EXPECT_EQ(0, plat_devctl(fd, PLAT_DION(9, 1), nullptr, 0, &info));
                EXPECT_EQ(7, info);
                ++answered;
                plat_close(fd);
            });
    EXPECT_TRUE(waitUntil(
        []
        {
            std::lock_guard<std::mutex> g(HeldDevice::mu);
            return HeldDevice::inside == 4;
        }));
    int threads = 0;
    plat_thread_pool_counts(pool, &threads, nullptr);
    EXPECT_EQ(4, threads);
    EXPECT_EQ(0, answered.load());
    {
        std::lock_guard<std::mutex> g(HeldDevice::mu);
        HeldDevice::open = true;
        HeldDevice::cv.notify_all();
    }
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(5, answered.load());
    EXPECT_EQ(0, plat_thread_pool_destroy(pool));
    plat_dispatch_destroy(dpp);
}

} // namespace
