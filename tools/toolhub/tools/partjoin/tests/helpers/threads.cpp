// Three threads (the main one and two that wait): prints "<pid> <tid> <tid>
// <tid>", ends a waiting thread on "end <tid>" ("ended <tid>" once it is
// gone) and exits when its standard input closes.
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
struct Waiter
{
    int pipe[2] = {-1, -1};
    int tid = 0;
    pthread_t thread{};
    bool running = false;
};

void* wait(void* arg)
{
    auto* w = static_cast<Waiter*>(arg);
    __atomic_store_n(&w->tid, int(syscall(SYS_gettid)), __ATOMIC_RELEASE);
    char c;
    while (read(w->pipe[0], &c, 1) < 0)
        ;
    return nullptr;
}

void end(Waiter& w)
{
    if (!w.running)
        return;
    close(w.pipe[1]);
    pthread_join(w.thread, nullptr);
    w.running = false;
}
} // namespace

int main()
{
    Waiter w[2];
    for (Waiter& x : w)
    {
        if (pipe(x.pipe) != 0 || pthread_create(&x.thread, nullptr, wait, &x) != 0)
            return 1;
        x.running = true;
    }
    for (Waiter& x : w)
        while (!__atomic_load_n(&x.tid, __ATOMIC_ACQUIRE))
            sched_yield();
    printf("%d %d %d %d\n", int(getpid()), int(syscall(SYS_gettid)), w[0].tid, w[1].tid);
    fflush(stdout);
    char line[64];
    while (fgets(line, sizeof line, stdin))
    {
        int tid = 0;
        if (sscanf(line, "end %d", &tid) != 1)
            continue;
        for (Waiter& x : w)
            if (x.tid == tid)
                end(x);
        printf("ended %d\n", tid);
        fflush(stdout);
    }
    for (Waiter& x : w)
        end(x);
    return 0;
}
