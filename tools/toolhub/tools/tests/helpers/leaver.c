/* Ends at once and leaves a child behind that holds its output open; the
 * child's pid is its line "sentinel <pid>". */
#include <signal.h>
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

int main(void)
{
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0)
    {
        for (;;)
            pause();
    }
    printf("sentinel %d\n", (int)child);
    fflush(stdout);
    return 0;
}
