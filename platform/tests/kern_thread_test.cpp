// Thread table and the waits that honour an armed kernel time-out.
#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

// Checks the thread table behind the plat_thread calls (ids, names, priorities, joins, stack
// sizes) and the waits that an armed time-out ends. arm() sets a time-out for a mask of wait
// states and has to come directly before the wait it is meant for, because the next wait uses it
// up even when its state does not match. Parked threads share one release flag. The stack test
// runs its own binary again in a child and learns the result from the exit status.
void arm(unsigned states, uint64_t ms)
{
    uint64_t ns = ms * 1000000ULL;
    ASSERT_EQ(0, plat_timer_timeout(CLOCK_MONOTONIC, states, nullptr, &ns, nullptr));
}

// Must be false before parked threads are created and true before they are joined for good, or the
// join would never return.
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

    // 63 characters and the terminating null fill buf exactly. The replacement swaps five
    // characters for five, so the length stays 63, while 64 characters are refused with E2BIG
    // further down.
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
    // The last accepted value was 255, so this also shows that the refused 256 and -1 changed
    // nothing.
    int got = -1;
    ASSERT_EQ(0, plat_thread_get_priority(a, &got));
    EXPECT_EQ(255, got);

    // Thread a is still parked, so this join must time out, and it must leave the thread joinable
    // for the second join below.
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
    // The main thread may only try the lock once the holder has it; otherwise it could get the
    // mutex itself and no wait would time out.
    while (!held)
        usleep(1000);

    arm(PLAT_NTO_TIMEOUT_MUTEX, 30);
    EXPECT_EQ(ETIMEDOUT, plat_mutex_lock(&m));
    arm(PLAT_NTO_TIMEOUT_SEM, 30);
    // The semaphore call reports through -1 and errno, unlike the mutex call above, which returns
    // the error number.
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
    // 1000 ms are armed and at once replaced by a call with no states. The remainder is in
    // nanoseconds, so anything above 500000000 tolerates nearly half a second of delay.
    arm(PLAT_NTO_TIMEOUT_SEND, 1000);
    uint64_t zero = 0;
    ASSERT_EQ(0, plat_timer_timeout(CLOCK_MONOTONIC, 0, nullptr, &zero, &left));
    EXPECT_GT(left, 500000000u) << "otime reports what was left of the previous time-out";
}

size_t ownStackSize()
{
    pthread_attr_t a;
    size_t size = 0;
    // On failure the size stays 0, which is below the floor and so fails the checks. Only a
    // successful call fills the attributes, so only then are they destroyed.
    if (pthread_getattr_np(pthread_self(), &a) == 0)
    {
        pthread_attr_getstacksize(&a, &size);
        pthread_attr_destroy(&a);
    }
    return size;
}

void* reportStack(void*)
{
    return reinterpret_cast<void*>(ownStackSize());
}

// Every thread gets the floor: a small size asked for, no attributes, and
// std::thread (the process's default) under a small stack limit.
TEST(KernThread, EveryThreadHasTheStackFloor)
{
    if (getenv("KERN_THREAD_STACK_CHILD") != nullptr)
    {
        size_t size = 0;
        // std::thread is given no size here and takes the process's default. The join comes before
        // size is read, and the exit status carries the verdict to the parent.
        std::thread([&] { size = ownStackSize(); }).join();
        _exit(size >= PLAT_THREAD_STACK_FLOOR ? 0 : 1);
    }
    EXPECT_GE(PLAT_THREAD_STACK_FLOOR, 128u * 1024u);
    EXPECT_EQ(PLAT_THREAD_STACK_FLOOR, plat_thread_stack_size(8192));
    // 4u << 20 is 4194304 bytes, already above the floor, so it comes back unchanged.
    EXPECT_EQ(4u << 20, plat_thread_stack_size(4u << 20));

    pthread_attr_t small;
    ASSERT_EQ(0, pthread_attr_init(&small));
    ASSERT_EQ(0, pthread_attr_setstacksize(&small, PTHREAD_STACK_MIN));
    const pthread_attr_t* const attrs[] = {&small, nullptr};
    for (const pthread_attr_t* attr : attrs)
    {
        int tid = 0;
        ASSERT_EQ(0, plat_thread_create(&tid, attr, reportStack, nullptr));
        void* size = nullptr;
        ASSERT_EQ(0, plat_thread_join(tid, &size)) << "the raised copy keeps the thread joinable";
        EXPECT_GE(reinterpret_cast<size_t>(size), PLAT_THREAD_STACK_FLOOR) << (attr ? "small size" : "no attributes");
    }
    pthread_attr_destroy(&small);

    // The default follows RLIMIT_STACK, read when a program starts: start this
    // test again under a 128 KiB limit.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The limit and the environment variable both survive the exec. The variable sends the new
        // process into the branch at the top, so it does not fork again.
        rlimit lim{128 * 1024, 128 * 1024};
        setrlimit(RLIMIT_STACK, &lim);
        setenv("KERN_THREAD_STACK_CHILD", "1", 1);
        execl("/proc/self/exe", "kern_thread_child", "--gtest_filter=KernThread.EveryThreadHasTheStackFloor",
              static_cast<char*>(nullptr));
        _exit(2);
    }
    const int status = plat::test::reapChild(child, 30000);
    ASSERT_NE(-1, status) << "the child did not end";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: std::thread below the floor, 2: no exec";
}

// The platform's table may name the main thread; the kernel keeps the
// program's name there, which ps and the registry's status show.
TEST(KernThread, TheMainThreadKeepsTheProgramsNameForTheKernel)
{
    auto comm = []
    {
        std::string name;
        std::getline(std::ifstream("/proc/self/comm"), name);
        return name;
    };
    const std::string program = comm();
    ASSERT_FALSE(program.empty());
    ASSERT_EQ(0, plat_thread_set_name(0, "MainThread"));
    char buf[64];
    ASSERT_EQ(0, plat_thread_get_name(0, buf, sizeof buf));
    EXPECT_STREQ("MainThread", buf);
    EXPECT_EQ(program, comm());
    // An empty name is accepted too, and must reach the kernel as little as a real one.
    ASSERT_EQ(0, plat_thread_set_name(0, ""));
    EXPECT_EQ(program, comm());
}

// A program whose allocation hook asks for its thread's id (a preload
// library's trace event) while the thread enters the table: it gets on
// instead of waiting for the table's lock, which it holds itself.
TEST(KernThread, AnAllocationHookMayAskForTheIdWhileTheThreadIsEntered)
{
    plat::test::World w;
    auto p = w.spawn("local", {plat::test::World::binary("plat_threadhook")});
    std::string line;
    ASSERT_TRUE(p->readLine(line)) << "the program hangs in its thread table";
    EXPECT_EQ("ids 40", line);
    EXPECT_EQ(0, p->wait());
}

} // namespace
