/* A host for preload libraries: says "ready <pid>", then runs until its
 * input ends or says "exit"; "exec" makes it run itself anew in the same
 * process. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    (void)argc;
    printf("ready %d\n", (int)getpid());
    fflush(stdout);
    char line[256];
    while (fgets(line, sizeof line, stdin))
    {
        if (strncmp(line, "exit", 4) == 0)
            break;
        if (strncmp(line, "exec", 4) == 0)
        {
            execv("/proc/self/exe", argv);
            perror("exec");
            return 1;
        }
    }
    return 0;
}
