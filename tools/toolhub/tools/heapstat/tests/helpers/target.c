/* A target that links the library of allocator variables: "ready <pid>",
 * then ends at "end" or the end of input. An argument gives the bin and
 * band counts the variables claim. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void heapstat_vars_init(uint32_t counts);

int main(int argc, char** argv)
{
    heapstat_vars_init(argc > 1 ? (uint32_t)strtoul(argv[1], NULL, 0) : 2u);
    printf("ready %d\n", (int)getpid());
    fflush(stdout);
    char line[64];
    while (fgets(line, sizeof line, stdin) && strncmp(line, "end", 3) != 0)
    {
    }
    return 0;
}
