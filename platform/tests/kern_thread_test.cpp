// Thread table and the waits that honour an armed kernel time-out.
#include <plat/neutrino.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

void arm(unsigned states, uint64_t ms)
{
    uint64_t ns = ms * 1000000ULL;
    ASSERT_EQ(0, plat_timer_timeout(CLOCK_MONOTONIC, states, nullptr, &ns, nullptr));
}

std::atomic<bool> g_release{false};
void* parked(void*)
{
    while (!g_release)
        usleep(1000);
    return reinterpret_cast<void*>(intptr_t(plat_thread_self()));
}

TEST(KernThread, SmallIdsLongNamesVirtualPriorities)
{
    EXPECT_EQ(1, plat_thread_self()) << "tests run on the main thread";
    g_release = false;
    int a = 0, b = 0;
    ASSERT_EQ(0, plat_thread_create(&a, nullptr, parked, nullptr));
    ASSERT_EQ(0, plat_thread_create(&b, nullptr, parked, nullptr));
    EXPECT_GE(a, 2);
    EXPECT_LT(a, 16);
    EXPECT_NE(a, b);

    std::string name63(63, 'n');
    name63.replace(0, 5, "long_");
    ASSERT_EQ(0, plat_thread_set_name(a, name63.c_str()));
    char buf[64];
    ASSERT_EQ(0, plat_thread_get_name(a, buf, sizeof buf));
    EXPECT_EQ(name63, buf);
    char kname[32];
    ASSERT_EQ(0, pthread_getname_np(plat_thread_handle(a), kname, sizeof kname));
    EXPECT_EQ(name63.substr(0, 15), kname) << "the kernel gets 15 characters";
    EXPECT_EQ(E2BIG, plat_thread_set_name(a, std::string(64, 'x').c_str()));
    EXPECT_EQ(ERANGE, plat_thread_get_name(a, buf, 10));

    struct
    {
        int prio, rc;
    } prios[] = {{0, 0}, {200, 0}, {255, 0}, {256, EINVAL}, {-1, EINVAL}};
    for (auto& p : prios)
        EXPECT_EQ(p.rc, plat_thread_set_priority(a, p.prio)) << p.prio;
    int got = -1;
    ASSERT_EQ(0, plat_thread_get_priority(a, &got));
    EXPECT_EQ(255, got);

    arm(PLAT_NTO_TIMEOUT_JOIN, 30);
    EXPECT_EQ(ETIMEDOUT, plat_thread_join(a, nullptr));
    g_release = true;
    void* v = nullptr;
    EXPECT_EQ(0, plat_thread_join(a, &v));
    EXPECT_EQ(a, intptr_t(v));
    EXPECT_EQ(0, plat_thread_join(b, nullptr));
    EXPECT_EQ(ESRCH, plat_thread_join(a, nullptr)) << "joined ids are free";
    EXPECT_EQ(ESRCH, plat_thread_set_name(999, "x"));
}

TEST(KernThread, ArmedTimeoutsEndWaits)
{
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t c = PTHREAD_COND_INITIALIZER;
    sem_t s;
    sem_init(&s, 0, 0);
    std::atomic<bool> held{false}, done{false};
    std::thread holder(
        [&]
        {
            pthread_mutex_lock(&m);
            held = true;
            while (!done)
                usleep(1000);
            pthread_mutex_unlock(&m);
        });
    while (!held)
        usleep(1000);

    arm(PLAT_NTO_TIMEOUT_MUTEX, 30);
    EXPECT_EQ(ETIMEDOUT, plat_mutex_lock(&m));
    arm(PLAT_NTO_TIMEOUT_SEM, 30);
    errno = 0;
    EXPECT_EQ(-1, plat_sem_wait(&s));
    EXPECT_EQ(ETIMEDOUT, errno);
    // a time-out armed for another state is consumed without effect
    arm(PLAT_NTO_TIMEOUT_CONDVAR, 30);
    sem_post(&s);
    EXPECT_EQ(0, plat_sem_wait(&s));
    done = true;
    holder.join();

    pthread_mutex_lock(&m);
    arm(PLAT_NTO_TIMEOUT_CONDVAR, 30);
    EXPECT_EQ(ETIMEDOUT, plat_cond_wait(&c, &m));
    pthread_mutex_unlock(&m);
    sem_destroy(&s);

    uint64_t left = 0;
    arm(PLAT_NTO_TIMEOUT_SEND, 1000);
    uint64_t zero = 0;
    ASSERT_EQ(0, plat_timer_timeout(CLOCK_MONOTONIC, 0, nullptr, &zero, &left));
    EXPECT_GT(left, 500000000u) << "otime reports what was left of the previous time-out";
}

} // namespace
