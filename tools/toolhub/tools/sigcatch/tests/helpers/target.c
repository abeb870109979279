/* A test target whose functions f1 and f2 a breakpoint can be put on. It
 * prints their address ranges ("f1 0x<start> 0x<end>"), "nice <n>", "pid
 * <pid>" and "ready", then calls them on commands from standard input:
 * "f1", "f2" (each answered "f1 <calls>"), "int3" (a breakpoint of its own,
 * answered "int3 done"; only while traced), "race <n>" (two threads call f1
 * n times each at once, answered "race done"), "quit".
 *   -a        print the ranges and end
 *   -n count  call f1 count times first, then end
 *   -t file   a ticker thread writes its count into file every millisecond
 * Built without position independence, so the ranges are the same each run. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

extern const char __start_trap_f1[], __stop_trap_f1[];
extern const char __start_trap_f2[], __stop_trap_f2[];

static int g_f1, g_f2; /* atomic */
static int g_tick_fd = -1;

__attribute__((noinline, section("trap_f1"))) int f1(int step)
{
    return __atomic_add_fetch(&g_f1, step, __ATOMIC_RELAXED);
}

__attribute__((noinline, section("trap_f2"))) int f2(int step)
{
    return __atomic_add_fetch(&g_f2, step, __ATOMIC_RELAXED);
}

static void* caller(void* arg)
{
    for (int i = 0; i < *(const int*)arg; ++i)
        f1(1);
    return NULL;
}

static void* ticker(void* arg)
{
    (void)arg;
    for (unsigned long n = 1;; ++n)
    {
        char text[32];
        const int len = snprintf(text, sizeof text, "%020lu\n", n);
        (void)!pwrite(g_tick_fd, text, (size_t)len, 0);
        const struct timespec ms = {0, 1000000L};
        nanosleep(&ms, NULL);
    }
    return NULL;
}

int main(int argc, char** argv)
{
    int count = -1, only = 0;
    for (int c; (c = getopt(argc, argv, "an:t:")) != -1;)
    {
        if (c == 'a')
            only = 1;
        else if (c == 'n')
            count = atoi(optarg);
        else if (c == 't')
            g_tick_fd = open(optarg, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        else
            return 2;
    }
    printf("f1 0x%lx 0x%lx\n", (unsigned long)__start_trap_f1, (unsigned long)__stop_trap_f1);
    printf("f2 0x%lx 0x%lx\n", (unsigned long)__start_trap_f2, (unsigned long)__stop_trap_f2);
    if (only)
        return 0;
    printf("nice %d\n", getpriority(PRIO_PROCESS, 0));
    printf("pid %d\n", (int)getpid());
    pthread_t t;
    if (g_tick_fd >= 0)
        pthread_create(&t, NULL, ticker, NULL);
    printf("ready\n");
    fflush(stdout);
    for (int i = 0; i < count; ++i)
        printf("f1 %d\n", f1(1));
    if (count >= 0)
    {
        /* no leak check at the end: it cannot run while the process is traced */
        fflush(stdout);
        _exit(0);
    }
    char line[64];
    while (fgets(line, sizeof line, stdin))
    {
        if (strncmp(line, "f1", 2) == 0)
            printf("f1 %d\n", f1(1));
        else if (strncmp(line, "f2", 2) == 0)
            printf("f2 %d\n", f2(1));
        else if (strncmp(line, "int3", 4) == 0)
        {
            __asm__ volatile("int3");
            printf("int3 done\n");
        }
        else if (strncmp(line, "race ", 5) == 0)
        {
            int n = atoi(line + 5);
            pthread_t a, b;
            pthread_create(&a, NULL, caller, &n);
            pthread_create(&b, NULL, caller, &n);
            pthread_join(a, NULL);
            pthread_join(b, NULL);
            printf("race done\n");
        }
        else if (strncmp(line, "quit", 4) == 0)
            break;
        fflush(stdout);
    }
    fflush(stdout);
    _exit(0);
}
