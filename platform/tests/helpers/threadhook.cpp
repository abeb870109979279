// Asks for the calling thread's small id from inside every allocation, as an
// allocation tracer preloaded into a program does, while threads enter the
// thread table (which allocates as it grows). Prints "ids <n>" once each of
// its threads, all alive at once, has an id.
#include <plat/neutrino.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <pthread.h>

namespace
{
std::atomic<bool> g_armed{false};
thread_local bool t_inHook = false;

constexpr int kThreads = 40; // the table grows several times on their way in
pthread_barrier_t g_all;
std::atomic<int> g_ids{0};

void* enter(void*)
{
    if (plat_thread_self() > 1)
        ++g_ids;
    pthread_barrier_wait(&g_all); // none leaves its entry free for the next
    return nullptr;
}
} // namespace

void* operator new(size_t n)
{
    void* p = malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    if (g_armed && !t_inHook)
    {
        t_inHook = true;
        (void)plat_thread_self();
        t_inHook = false;
    }
    return p;
}

void operator delete(void* p) noexcept
{
    free(p);
}

void operator delete(void* p, size_t) noexcept
{
    free(p);
}

int main()
{
    (void)plat_thread_self();
    pthread_barrier_init(&g_all, nullptr, kThreads);
    g_armed = true;
    pthread_t t[kThreads];
    for (auto& th : t)
        if (pthread_create(&th, nullptr, enter, nullptr) != 0)
            return 2;
    for (auto& th : t)
        pthread_join(th, nullptr);
    printf("ids %d\n", g_ids.load());
    return 0;
}
