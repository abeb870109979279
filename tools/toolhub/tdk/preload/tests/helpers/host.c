/* A host for preload libraries: says "ready <pid>", then runs until its
 * input ends or says "exit". */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(void)
{
    printf("ready %d\n", (int)getpid());
    fflush(stdout);
    char line[256];
    while (fgets(line, sizeof line, stdin))
        if (strncmp(line, "exit", 4) == 0)
            break;
    return 0;
}
