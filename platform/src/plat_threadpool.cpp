// Thread pools: threads that block, handle and block again, kept between the
// pool's low and high water marks of blocked threads.
#include <plat/neutrino.h>
#include <plat/threadpool.h>

#include "plat_internal.h"

#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <vector>

namespace
{

struct Worker
{
    int tid = 0;          // 0 for the thread that called start with USE_SELF
    void* ctp = nullptr;  // set once context_alloc returned, cleared before context_free
    bool blocked = false; // inside block_func
};

} // namespace

struct plat_thread_pool
{
    plat_thread_pool_attr_t attr;
    unsigned flags = 0;
    size_t stack = 0;
    size_t guard = 0;
    bool haveGuard = false;
    std::mutex mu;
    std::condition_variable cv;
    std::list<Worker> workers; // every thread counted against maximum
    int blocked = 0;
    bool started = false;
    bool destroying = false;
};

namespace
{

struct StartArg
{
    plat_thread_pool* pool;
    std::list<Worker>::iterator self;
};

void* workerMain(void* arg);

// Starts up to n threads (the pool's mutex held); how many started.
int growLocked(plat_thread_pool* p, int n)
{
    int made = 0;
    while (made < n && p->workers.size() < p->attr.maximum && !p->destroying)
    {
        pthread_attr_t a;
        pthread_attr_init(&a);
        pthread_attr_setdetachstate(&a, PTHREAD_CREATE_JOINABLE);
        if (p->stack)
            pthread_attr_setstacksize(&a, plat_thread_stack_size(p->stack));
        if (p->haveGuard)
            pthread_attr_setguardsize(&a, p->guard);
        p->workers.emplace_back();
        auto it = std::prev(p->workers.end());
        auto* sa = new StartArg{p, it};
        int tid = 0;
        const int rc = plat_thread_create(&tid, &a, workerMain, sa);
        pthread_attr_destroy(&a);
        if (rc != 0)
        {
            delete sa;
            p->workers.erase(it);
            break;
        }
        it->tid = tid;
        ++made;
    }
    return made;
}

// The life of one pool thread: block, handle, until the pool is destroyed
// or more than enough threads are blocked.
void runWorker(plat_thread_pool* p, std::list<Worker>::iterator self)
{
    void* ctp = p->attr.context_alloc(p->attr.handle);
    std::unique_lock<std::mutex> l(p->mu);
    self->ctp = ctp;
    // A thread made for the low water mark may start only after others came
    // back to block: blocking too, it would hold the pool above its high
    // water mark for good.
    const bool surplus = p->blocked >= int(p->attr.hi_water);
    while (ctp && !p->destroying && !surplus)
    {
        ++p->blocked;
        self->blocked = true;
        l.unlock();
        void* got = p->attr.block_func(ctp);
        l.lock();
        --p->blocked;
        self->blocked = false;
        if (p->destroying)
            break;
        if (p->blocked < int(p->attr.lo_water))
            growLocked(p, p->attr.increment);
        l.unlock();
        if (got)
            p->attr.handler_func(got);
        l.lock();
        if (p->blocked >= int(p->attr.hi_water) && !p->destroying)
            break;
    }
    self->ctp = nullptr;
    l.unlock();
    if (ctp)
        p->attr.context_free(ctp);
    l.lock();
    // A thread that ends on its own is joined by nobody: the process may exit
    // before another worker would come to join it. One that the destroy ends
    // is joined there.
    if (self->tid != 0 && !p->destroying)
        plat__thread_detach_self();
    p->workers.erase(self);
    // Until now this thread counted against the maximum, so a thread that
    // found too few blocked may have made none: the pool is topped up now.
    if (!p->destroying && p->blocked < int(p->attr.lo_water))
        growLocked(p, p->attr.increment);
    p->cv.notify_all();
}

void* workerMain(void* arg)
{
    auto* sa = static_cast<StartArg*>(arg);
    plat_thread_pool* p = sa->pool;
    auto self = sa->self;
    delete sa;
    runWorker(p, self);
    return nullptr;
}

} // namespace

extern "C"
{

    plat_thread_pool_t* plat_thread_pool_create(const plat_thread_pool_attr_t* attr, unsigned flags)
    {
        if (!attr || !attr->block_func || !attr->unblock_func || !attr->handler_func || !attr->context_alloc ||
            !attr->context_free || attr->lo_water == 0 || attr->increment == 0 || attr->maximum == 0 ||
            attr->maximum < attr->lo_water || attr->hi_water < attr->lo_water ||
            (flags & ~PLAT_POOL_FLAG_USE_SELF) != 0)
        {
            errno = EINVAL;
            return nullptr;
        }
        auto* p = new plat_thread_pool;
        p->attr = *attr;
        p->attr.attr = nullptr;
        p->flags = flags;
        if (attr->attr)
        {
            size_t v = 0;
            if (pthread_attr_getstacksize(attr->attr, &v) == 0)
                p->stack = v;
            if (pthread_attr_getguardsize(attr->attr, &v) == 0)
            {
                p->guard = v;
                p->haveGuard = true;
            }
        }
        return p;
    }

    int plat_thread_pool_start(plat_thread_pool_t* pool)
    {
        if (!pool)
        {
            errno = EINVAL;
            return -1;
        }
        std::unique_lock<std::mutex> l(pool->mu);
        if (pool->started || pool->destroying)
        {
            errno = EBUSY;
            return -1;
        }
        pool->started = true;
        const bool useSelf = pool->flags & PLAT_POOL_FLAG_USE_SELF;
        const int want = int(pool->attr.lo_water) - (useSelf ? 1 : 0);
        if (growLocked(pool, want) == 0 && want > 0 && !useSelf)
        {
            pool->started = false;
            errno = EAGAIN;
            return -1;
        }
        if (!useSelf)
            return 0;
        pool->workers.emplace_back();
        auto self = std::prev(pool->workers.end());
        l.unlock();
        runWorker(pool, self);
        return 0;
    }

    int plat_thread_pool_destroy(plat_thread_pool_t* pool)
    {
        if (!pool)
        {
            errno = EINVAL;
            return -1;
        }
        const int me = plat_thread_self();
        std::vector<int> joins;
        {
            std::unique_lock<std::mutex> l(pool->mu);
            for (const Worker& w : pool->workers)
                if (w.tid == me)
                {
                    errno = EDEADLK;
                    return -1;
                }
            pool->destroying = true;
            for (const Worker& w : pool->workers)
                if (w.tid != 0)
                    joins.push_back(w.tid);
            // Each thread is unblocked; one that was between two blocks, or
            // whose wake-up another thread took, is unblocked again while it
            // still blocks.
            for (const Worker& w : pool->workers)
                if (w.ctp)
                    pool->attr.unblock_func(w.ctp);
            while (!pool->workers.empty())
            {
                if (pool->cv.wait_for(l, std::chrono::milliseconds(100)) == std::cv_status::timeout)
                    for (const Worker& w : pool->workers)
                        if (w.ctp && w.blocked)
                            pool->attr.unblock_func(w.ctp);
            }
        }
        for (int tid : joins)
            plat_thread_join(tid, nullptr);
        delete pool;
        return 0;
    }

    int plat_thread_pool_counts(plat_thread_pool_t* pool, int* threads, int* blocked)
    {
        if (!pool)
        {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> g(pool->mu);
        if (threads)
            *threads = int(pool->workers.size());
        if (blocked)
            *blocked = pool->blocked;
        return 0;
    }

} // extern "C"
