// One thread burns CPU, one sleeps; prints "<pid> <burner tid>" and runs
// until its standard input closes.
#include <atomic>
#include <cstdio>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

// The burner thread publishes its tid and spins while the sleeper blocks in read; main prints the
// pair once the tid is nonzero, and end of input makes the sleeper set done, which stops the
// burner.
static std::atomic<int> burnerTid{0};
static std::atomic<bool> done{false};

int main()
{
    pthread_t burn, sleeper;
    pthread_create(
        &burn, nullptr,
        [](void*) -> void*
        {
            burnerTid = int(syscall(SYS_gettid));
            volatile unsigned long n = 0;
            while (!done.load(std::memory_order_relaxed))
                n = n + 1;
            return nullptr;
        },
        nullptr);
    pthread_create(
        &sleeper, nullptr,
        [](void*) -> void*
        {
            char c;
            while (read(0, &c, 1) > 0)
                ;
            done = true;
            return nullptr;
        },
        nullptr);
    while (!burnerTid.load())
        sched_yield();
    printf("%d %d\n", int(getpid()), burnerTid.load());
    // Into a pipe stdout is fully buffered, so without the flush a reader waiting for this line
    // would get nothing until the process ends.
    fflush(stdout);
    pthread_join(sleeper, nullptr);
    pthread_join(burn, nullptr);
    return 0;
}
