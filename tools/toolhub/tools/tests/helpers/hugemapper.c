/* Maps a 4 MiB anonymous region on a 2 MiB boundary with MADV_HUGEPAGE,
 * touches it and prints "ready <address>"; ends when standard input ends. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

int main(void)
{
    const size_t huge = 2u << 20, size = 2 * huge;
    char* raw = mmap(NULL, size + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return 1;
    char* region = (char*)(((uintptr_t)raw + huge - 1) & ~(uintptr_t)(huge - 1));
    if (region > raw)
        munmap(raw, (size_t)(region - raw));
    if (region + size < raw + size + huge)
        munmap(region + size, (size_t)(raw + size + huge - (region + size)));
    madvise(region, size, MADV_HUGEPAGE);
    memset(region, 1, size);
    printf("ready %p\n", (void*)region);
    fflush(stdout);
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0)
    {
    }
    return 0;
}
