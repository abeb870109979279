/* Writes its arguments to the node's log: "<major>" words set the major code
 * (bits 0 to 19) of the texts that follow, minor code 1. Prints "logged" when done. */
#include <plat/slog.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    int major = 20002;
    for (int i = 1; i < argc; ++i)
    {
        if (isdigit((unsigned char)argv[i][0]))
            major = atoi(argv[i]);
        else if (plat_slogf((int)((unsigned)major | 1u << 20), PLAT_SLOG_INFO, "%s", argv[i]) < 0)
            return 1;
    }
    printf("logged\n");
    fflush(stdout);
    return 0;
}
