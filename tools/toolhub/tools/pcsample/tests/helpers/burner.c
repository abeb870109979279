/* A test target that burns CPU in a function of its own, whose address range
 * it prints first ("burn 0x<start> 0x<end>"), then "pid <pid>" and "ready".
 *   -a        print the range and end
 *   -t n      n burning threads (default 1)
 *   -s ms     end after ms milliseconds (default: when standard input closes)
 *   -d ms     burn ms milliseconds of every 100, sleep the rest
 *   -z        sleep instead of burning
 *   -c cpu    run on that processor only
 * Built without position independence, so the range is the same each run. */
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

extern const char __start_burn_text[];
extern const char __stop_burn_text[];

static int g_done; /* atomic */
static int g_duty_ms;

static long long nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* Spins for ms milliseconds, or until the end when ms < 0. */
__attribute__((noinline, section("burn_text"))) void burn(long long ms)
{
    const long long until = ms < 0 ? 0 : nowMs() + ms;
    volatile unsigned long n = 0;
    while (!__atomic_load_n(&g_done, __ATOMIC_RELAXED))
    {
        for (int i = 0; i < 200000; ++i)
            n = n + 1;
        if (ms >= 0 && nowMs() >= until)
            break;
    }
}

static void* burner(void* arg)
{
    (void)arg;
    while (!__atomic_load_n(&g_done, __ATOMIC_RELAXED))
    {
        if (g_duty_ms <= 0)
            burn(-1);
        else
        {
            burn(g_duty_ms);
            const struct timespec rest = {0, (long)(100 - g_duty_ms) * 1000000L};
            nanosleep(&rest, NULL);
        }
    }
    return NULL;
}

int main(int argc, char** argv)
{
    int threads = 1, sleeper = 0, only_range = 0;
    long long end_ms = -1;
    for (int c; (c = getopt(argc, argv, "at:s:d:zc:")) != -1;)
    {
        switch (c)
        {
        case 'a':
            only_range = 1;
            break;
        case 't':
            threads = atoi(optarg);
            break;
        case 's':
            end_ms = atoll(optarg);
            break;
        case 'd':
            g_duty_ms = atoi(optarg);
            break;
        case 'z':
            sleeper = 1;
            break;
        case 'c':
        {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(atoi(optarg), &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0)
            {
                perror("sched_setaffinity");
                return 2;
            }
            break;
        }
        default:
            return 2;
        }
    }
    printf("burn 0x%lx 0x%lx\n", (unsigned long)__start_burn_text, (unsigned long)__stop_burn_text);
    if (only_range)
        return 0;
    printf("pid %d\n", (int)getpid());
    pthread_t t[64];
    if (threads > 64)
        threads = 64;
    for (int i = 0; !sleeper && i < threads; ++i)
        pthread_create(&t[i], NULL, burner, NULL);
    printf("ready\n");
    fflush(stdout);
    if (end_ms >= 0)
    {
        const struct timespec d = {(time_t)(end_ms / 1000), (long)(end_ms % 1000) * 1000000L};
        nanosleep(&d, NULL);
    }
    else
    {
        char c;
        while (read(0, &c, 1) > 0)
            ;
    }
    __atomic_store_n(&g_done, 1, __ATOMIC_RELAXED);
    for (int i = 0; !sleeper && i < threads; ++i)
        pthread_join(t[i], NULL);
    return 0;
}
