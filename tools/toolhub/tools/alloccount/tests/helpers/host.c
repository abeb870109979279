/* A host with known allocation patterns, run with liballoccount preloaded.
 * Each argument is a pattern, run in order; then it says "ready <pid>" and
 * runs until its input says "exit".
 *   calls    one call of each replaced function from callPattern, whose
 *            address range and blocks it prints
 *   worker   thread "worker1": exactly 10 mallocs of 48 bytes and 4 frees
 *   limit    threads t1..t8 one after the other, 101 mallocs of 100 bytes
 *            each ("done tN" after each)
 *   slots    300 threads one after the other, one malloc and free each;
 *            the last keeps 7 blocks of 200000 bytes ("nbytes <slot 0>")
 *   move     a block of 40000 bytes from main; thread "mover" reallocates
 *            it to the same size, then to 70000 bytes, and checks the copy
 *   aligned  thread "aligner": posix_memalign, aligned_alloc and memalign,
 *            each block filled, one reallocated, all freed
 *   huge     requests whose size overflows with the block's state: each
 *            fails with ENOMEM ("huge ok") */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <malloc.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

extern char __start_ac_calls[], __stop_ac_calls[];

static struct
{
    void *m, *c, *r, *map;
    size_t um, uc, ur, uw;
    int nbytes0, nbytesOwn;
    const char* result;
} seen;

__attribute__((noinline, used, section("ac_calls"))) static void callPattern(void)
{
    seen.m = malloc(100);
    seen.um = malloc_usable_size(seen.m);
    seen.c = calloc(3, 10);
    seen.uc = malloc_usable_size(seen.c);
    seen.r = realloc(seen.m, 5000);
    seen.ur = malloc_usable_size(seen.r);
    free(seen.c);
    free(seen.r);
    seen.map = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(seen.map, 8192);
}

/* the library's queries, looked up by the main thread */
static int32_t (*forTid)(int);
static int32_t (*own)(void);

static void calls(void)
{
    callPattern();
    printf("range %lx %lx\n", (unsigned long)__start_ac_calls, (unsigned long)__stop_ac_calls);
    printf("malloc %lx %zu\n", (unsigned long)seen.m, seen.um);
    printf("calloc %lx %zu\n", (unsigned long)seen.c, seen.uc);
    printf("realloc %lx %zu\n", (unsigned long)seen.r, seen.ur);
    printf("mmap %lx\n", (unsigned long)seen.map);
}

static void run(void* (*fn)(void*), void* arg)
{
    pthread_t t;
    if (pthread_create(&t, NULL, fn, arg) != 0)
        exit(4);
    pthread_join(t, NULL);
}

static void* worker(void* arg)
{
    (void)arg;
    pthread_setname_np(pthread_self(), "worker1");
    void* b[10];
    for (int i = 0; i < 10; ++i)
        b[i] = malloc(48);
    for (int i = 0; i < 4; ++i)
        free(b[i]);
    seen.uw = malloc_usable_size(b[9]);
    return NULL;
}

static void* limited(void* arg)
{
    char name[16];
    snprintf(name, sizeof name, "t%d", (int)(intptr_t)arg);
    pthread_setname_np(pthread_self(), name);
    for (int i = 0; i < 101; ++i)
        if (!malloc(100))
            exit(5);
    return NULL;
}

static void* single(void* arg)
{
    if (arg)
    {
        for (int i = 0; i < 7; ++i)
            if (!(arg = malloc(200000)))
                exit(5);
        seen.uw = malloc_usable_size(arg);
        seen.nbytes0 = forTid ? (int)forTid(0) : -2;
        seen.nbytesOwn = own ? (int)own() : -2;
        return NULL;
    }
    free(malloc(24));
    return NULL;
}

static void* mover(void* arg)
{
    pthread_setname_np(pthread_self(), "mover");
    char* p = arg;
    char* same = realloc(p, 40000);
    char* grown = realloc(same, 70000);
    int ok = same == p && grown;
    for (int i = 0; ok && i < 40000; ++i)
        ok = grown[i] == (char)(i * 7);
    seen.result = ok ? "ok" : "bad";
    return NULL;
}

static void* aligner(void* arg)
{
    (void)arg;
    pthread_setname_np(pthread_self(), "aligner");
    void* a = NULL;
    int ok = posix_memalign(&a, 64, 100) == 0 && ((uintptr_t)a & 63) == 0;
    void* b = aligned_alloc(256, 512);
    void* c = memalign(4096, 1000);
    ok = ok && b && c && ((uintptr_t)b & 255) == 0 && ((uintptr_t)c & 4095) == 0;
    if (ok)
    {
        memset(a, 1, malloc_usable_size(a));
        memset(b, 2, malloc_usable_size(b));
        memset(c, 3, malloc_usable_size(c));
        char* r = realloc(a, 300);
        ok = r && r[99] == 1;
        free(r);
        free(b);
        free(c);
    }
    seen.result = ok ? "ok" : "bad";
    return NULL;
}

static volatile size_t hugeSize = SIZE_MAX; /* unknown to the compiler */

static int huge(void)
{
    errno = 0;
    int ok = malloc(hugeSize) == NULL && errno == ENOMEM;
    char* b = malloc(16);
    strcpy(b, "kept");
    errno = 0;
    char* r = realloc(b, hugeSize - 4);
    ok &= r == NULL && errno == ENOMEM;
    if (r)
        b = r;
    ok &= strcmp(b, "kept") == 0; /* a failed realloc keeps the block */
    free(b);
    errno = 0;
    ok &= calloc(hugeSize / 2, 4) == NULL && errno == ENOMEM;
    errno = 0;
    ok &= calloc(1, hugeSize - 2) == NULL && errno == ENOMEM;
    void* d = NULL;
    ok &= posix_memalign(&d, 64, hugeSize - 8) == ENOMEM && d == NULL;
    errno = 0;
    ok &= aligned_alloc(64, hugeSize - 20) == NULL && errno == ENOMEM;
    return ok;
}

int main(int argc, char** argv)
{
    /* a stop by SIGSEGV leaves no core behind */
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    /* the output buffer comes from the main thread, before any pattern */
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("host %d\n", (int)getpid());
    forTid = (int32_t(*)(int))dlsym(RTLD_DEFAULT, "alloccount_get_nbyte_for_tid");
    own = (int32_t(*)(void))dlsym(RTLD_DEFAULT, "alloccount_get_nbytes");
    for (int i = 1; i < argc; ++i)
    {
        const char* a = argv[i];
        if (strcmp(a, "calls") == 0)
            calls();
        else if (strcmp(a, "worker") == 0)
        {
            run(worker, NULL);
            printf("worker usable %zu\n", seen.uw);
        }
        else if (strcmp(a, "limit") == 0)
            for (int t = 1; t <= 8; ++t)
            {
                run(limited, (void*)(intptr_t)t);
                printf("done t%d\n", t);
            }
        else if (strcmp(a, "slots") == 0)
        {
            for (int t = 1; t <= 300; ++t)
                run(single, t == 300 ? (void*)1 : NULL);
            printf("nbytes %d %d %zu\n", seen.nbytes0, seen.nbytesOwn, seen.uw);
        }
        else if (strcmp(a, "move") == 0)
        {
            char* p = malloc(40000);
            for (int k = 0; k < 40000; ++k)
                p[k] = (char)(k * 7);
            run(mover, p);
            printf("move %s\n", seen.result);
        }
        else if (strcmp(a, "huge") == 0)
            printf("huge %s\n", huge() ? "ok" : "bad");
        else if (strcmp(a, "aligned") == 0)
        {
            run(aligner, NULL);
            printf("aligned %s\n", seen.result);
        }
    }
    printf("ready %d\n", (int)getpid());
    char line[256];
    while (fgets(line, sizeof line, stdin))
        if (strncmp(line, "exit", 4) == 0)
            break;
    return 0;
}
