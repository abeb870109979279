/* Prints malloc_usable_size of a block of each size given, after filling the
 * whole usable area; with "plain" it asks for 8 bytes more than given. */
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
    int plain = argc > 1 && strcmp(argv[1], "plain") == 0;
    for (int i = 1 + plain; i < argc; ++i)
    {
        size_t n = (size_t)strtoul(argv[i], NULL, 10) + (plain ? 8u : 0u);
        char* p = malloc(n);
        if (!p)
            return 2;
        size_t u = malloc_usable_size(p);
        memset(p, 0xA5, u);
        printf("%zu\n", u);
        free(p);
    }
    return 0;
}
