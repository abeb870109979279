// A child with a known name, arguments, three threads and a library of its
// own. "join:<partition>" among its arguments joins its main thread to that
// partition. Prints "ready <main tid> <tid> <tid>", ends on a line of stdin.
#include <plat/sched.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" int thlib_value(void);

int main(int argc, char** argv)
{
    if (thlib_value() != 42)
        return 3;
    for (int i = 1; i < argc; ++i)
        if (strncmp(argv[i], "join:", 5) == 0)
        {
            plat_aps_lookup_parms l{argv[i] + 5, -1};
            plat_aps_join_parms j{-1, 0, 0};
            if (plat_sched_ctl(PLAT_SCHED_APS_LOOKUP, &l, sizeof l) != 0)
                return 4;
            j.id = l.id;
            if (plat_sched_ctl(PLAT_SCHED_APS_JOIN_PARTITION, &j, sizeof j) != 0)
                return 5;
        }
    std::mutex mu;
    std::condition_variable cv;
    std::vector<long> tids;
    bool leave = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back(
            [&]
            {
                std::unique_lock<std::mutex> l(mu);
                tids.push_back(long(syscall(SYS_gettid)));
                cv.notify_all();
                cv.wait(l, [&] { return leave; });
            });
    {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return tids.size() == 2; });
        printf("ready %ld %ld %ld\n", long(syscall(SYS_gettid)), tids[0], tids[1]);
        fflush(stdout);
    }
    char line[64];
    if (!fgets(line, sizeof line, stdin))
    {
    }
    {
        std::lock_guard<std::mutex> l(mu);
        leave = true;
    }
    cv.notify_all();
    for (auto& t : threads)
        t.join();
    return 0;
}
