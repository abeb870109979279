/* A process of known behaviour: one thread burns CPU (with the argument
 * "burn"; else it sleeps too), one sleeps. Prints "ready <burner tid>
 * <sleeper tid>" and ends at "end" or the end of input. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int g_stop;
static int g_burn;
static int g_tids[2];

static void* burner(void* arg)
{
    (void)arg;
    __atomic_store_n(&g_tids[0], (int)syscall(SYS_gettid), __ATOMIC_RELEASE);
    volatile unsigned long counter = 0;
    while (!__atomic_load_n(&g_stop, __ATOMIC_ACQUIRE))
        if (g_burn)
            ++counter;
        else
            pause();
    return NULL;
}

static void* sleeper(void* arg)
{
    (void)arg;
    __atomic_store_n(&g_tids[1], (int)syscall(SYS_gettid), __ATOMIC_RELEASE);
    while (!__atomic_load_n(&g_stop, __ATOMIC_ACQUIRE))
        pause();
    return NULL;
}

int main(int argc, char** argv)
{
    g_burn = argc > 1 && strcmp(argv[1], "burn") == 0;
    pthread_t t[2];
    pthread_create(&t[0], NULL, burner, NULL);
    pthread_setname_np(t[0], "burner");
    pthread_create(&t[1], NULL, sleeper, NULL);
    pthread_setname_np(t[1], "sleeper");
    pthread_detach(t[0]);
    pthread_detach(t[1]);
    while (!__atomic_load_n(&g_tids[0], __ATOMIC_ACQUIRE) || !__atomic_load_n(&g_tids[1], __ATOMIC_ACQUIRE))
        usleep(1000);
    printf("ready %d %d\n", g_tids[0], g_tids[1]);
    fflush(stdout);
    char line[64];
    while (fgets(line, sizeof line, stdin) && strncmp(line, "end", 3) != 0)
    {
    }
    __atomic_store_n(&g_stop, 1, __ATOMIC_RELEASE);
    _exit(0); /* the sleeper stays in pause() */
}
