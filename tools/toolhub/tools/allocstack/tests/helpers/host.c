/* A host with known allocation patterns: 100 blocks from patternA, 50 from
 * patternB, half of each freed, and one of each other allocation call. It
 * prints the address ranges of both functions and "ready <pid>", then runs
 * until its input says "exit"; "free" frees the rest of patternA's blocks,
 * "early" the block of a library preloaded after the recorder. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define PATTERN(name) __attribute__((noinline, used, section(name)))

extern char __start_alloc_a[], __stop_alloc_a[], __start_alloc_b[], __stop_alloc_b[];

static void* blocksA[100];
static void* blocksB[50];

PATTERN("alloc_a") void patternA(void)
{
    for (int i = 0; i < 100; ++i)
        blocksA[i] = malloc(24);
}

PATTERN("alloc_b") void patternB(void)
{
    for (int i = 0; i < 50; ++i)
        blocksB[i] = malloc(40);
}

/* the blocks of patternA still held, freed after a dump */
PATTERN("alloc_a") void releaseA(void)
{
    for (int i = 1; i < 100; i += 2)
        free(blocksA[i]);
}

int main(void)
{
    patternA();
    patternB();
    for (int i = 0; i < 100; i += 2)
        free(blocksA[i]);
    for (int i = 0; i < 50; i += 2)
        free(blocksB[i]);
    void* c = calloc(10, 10);
    void* a = NULL;
    if (posix_memalign(&a, 64, 100) != 0 || ((size_t)a & 63))
        return 2;
    char* s = strdup("allocstack");
    void* r = realloc(NULL, 77);
    r = realloc(r, 500);
    if (realloc(r, 0) != NULL)
        return 3;
    free(c);
    free(a);
    free(s);
    printf("A %lX %lX\nB %lX %lX\n", (unsigned long)__start_alloc_a, (unsigned long)__stop_alloc_a,
           (unsigned long)__start_alloc_b, (unsigned long)__stop_alloc_b);
    printf("ready %d\n", (int)getpid());
    fflush(stdout);
    char line[256];
    while (fgets(line, sizeof line, stdin))
    {
        if (strncmp(line, "exit", 4) == 0)
            break;
        if (strncmp(line, "early", 5) == 0)
        {
            /* the block of a library initialised before the recorder */
            void** early = dlsym(RTLD_DEFAULT, "allocstack_early_block");
            free(early ? *early : NULL);
            puts(early ? "early freed" : "no early block");
            fflush(stdout);
        }
        if (strncmp(line, "free", 4) == 0)
        {
            releaseA();
            puts("freed");
            fflush(stdout);
        }
    }
    return 0;
}
