/* Preloaded after liballocstack, so initialised before it: holds one block
 * allocated before the recorder records (1 MiB, more than any other
 * block of the host), for the host to free later. */
#include <stdlib.h>

void* allocstack_early_block;

__attribute__((constructor)) static void earlyInit(void)
{
    allocstack_early_block = malloc(1 << 20);
}
