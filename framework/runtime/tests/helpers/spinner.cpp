// Spins one thread named "spinhot" until its stdin closes; prints
// "ready <pid> <tid>" once the thread runs.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
std::atomic<bool> sStop(false);
std::atomic<long> sTid(0);

void* spin(void*)
{
    pthread_setname_np(pthread_self(), "spinhot");
    sTid = syscall(SYS_gettid);
    volatile unsigned long n = 0;
    while (!sStop.load(std::memory_order_relaxed))
    {
        ++n;
    }
    return nullptr;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
    {
        bool const help = std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0;
        std::fprintf(help ? stdout : stderr, "usage: %s\n  spins a thread \"spinhot\" until stdin closes\n", argv[0]);
        return help ? 0 : 2;
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &spin, nullptr) != 0)
    {
        return 1;
    }
    while (sTid.load() == 0)
    {
        usleep(1000);
    }
    std::printf("ready %d %ld\n", static_cast<int>(getpid()), sTid.load());
    std::fflush(stdout);
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0)
    {
    }
    sStop = true;
    pthread_join(thread, nullptr);
    return 0;
}
