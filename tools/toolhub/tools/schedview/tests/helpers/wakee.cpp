// A thread woken through a pipe while a real-time burner holds their CPU
// (both pinned to one CPU): each wake waits about 20 ms for the CPU.
// Prints "<pid> <woken tid>" (or "refused: <call>: <error>") and runs until
// its standard input closes.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
std::atomic<int> wokenTid{0};
std::atomic<bool> done{false};
int wake[2];
cpu_set_t one;

uint64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void* woken(void*)
{
    wokenTid = int(syscall(SYS_gettid));
    char c;
    while (read(wake[0], &c, 1) > 0)
        ;
    return nullptr;
}

void* burner(void*)
{
    while (!done.load())
    {
        if (write(wake[1], "x", 1) != 1)
            break;
        const uint64_t until = nowNs() + 20000000;
        while (nowNs() < until)
            ;
        usleep(30000);
    }
    return nullptr;
}
} // namespace

int main()
{
    cpu_set_t allowed;
    if (pipe(wake) != 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 1;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed))
        {
            CPU_SET(c, &one);
            break;
        }
    pthread_attr_t rt;
    pthread_attr_init(&rt);
    pthread_attr_setaffinity_np(&rt, sizeof one, &one);
    pthread_t w, b;
    if (pthread_create(&w, &rt, woken, nullptr) != 0)
        return 1;
    pthread_attr_setinheritsched(&rt, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&rt, SCHED_FIFO);
    sched_param p{};
    p.sched_priority = 10;
    pthread_attr_setschedparam(&rt, &p);
    while (!wokenTid.load())
        sched_yield();
    const int rc = pthread_create(&b, &rt, burner, nullptr);
    pthread_attr_destroy(&rt);
    if (rc != 0)
    {
        printf("refused: pthread_create(SCHED_FIFO): %s\n", strerror(rc));
        fflush(stdout);
        close(wake[1]);
        pthread_join(w, nullptr);
        return 0;
    }
    printf("%d %d\n", int(getpid()), wokenTid.load());
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0)
        ;
    done = true;
    pthread_join(b, nullptr);
    close(wake[1]);
    pthread_join(w, nullptr);
    return 0;
}
