/* Eight threads, each doing a known number of malloc/free pairs from one
 * function, while dumps run. Prints the function's range and "ready <pid>",
 * starts the threads on "go", and says "done" when they have ended; then runs
 * until its input says "exit". */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define THREADS 8
#define PAIRS 20000

extern char __start_alloc_t[], __stop_alloc_t[];

__attribute__((noinline, used, section("alloc_t"))) void* worker(void* arg)
{
    (void)arg;
    for (int i = 0; i < PAIRS; ++i)
    {
        volatile char* p = malloc(16 + (size_t)(i & 63));
        p[0] = 1;
        free((void*)p);
    }
    return NULL;
}

int main(void)
{
    printf("T %lX %lX %d\nready %d\n", (unsigned long)__start_alloc_t, (unsigned long)__stop_alloc_t, THREADS * PAIRS,
           (int)getpid());
    fflush(stdout);
    char line[256];
    if (!fgets(line, sizeof line, stdin))
        return 1;
    pthread_t t[THREADS];
    for (int i = 0; i < THREADS; ++i)
        if (pthread_create(&t[i], NULL, worker, NULL) != 0)
            return 2;
    for (int i = 0; i < THREADS; ++i)
        pthread_join(t[i], NULL);
    puts("done");
    fflush(stdout);
    while (fgets(line, sizeof line, stdin))
        if (strncmp(line, "exit", 4) == 0)
            break;
    return 0;
}
