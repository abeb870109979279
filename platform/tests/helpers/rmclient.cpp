// Test client of served paths.
//   plat_rmclient open <path>                 open, print "opened", then wait on stdin
//   plat_rmclient read <path>                 open, print "opened", read once, print the result
//   plat_rmclient ipcwrite <path> <tag> <n>   write n messages "<tag>:<i>" (EBUSY retried), print "done"
#include <plat/fd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

// Runs one client operation on a path, chosen by the first argument, and reports progress as lines
// on stdout. Each mode opens its own descriptor, and a failed open prints the error text and exits
// with 1. A mode matches only with its exact argument count, so a missing or extra argument falls
// through to exit status 2.
int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
    if (argc >= 2 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")))
    {
        printf("usage: %s open <path> | read <path> | ipcwrite <path> <tag> <count>\n", argv[0]);
        return 0;
    }
    if (argc == 3 && !strcmp(argv[1], "open"))
    {
        int fd = plat_open(argv[2], O_RDWR);
        if (fd < 0)
        {
            printf("error %s\n", strerror(errno));
            return 1;
        }
        printf("opened\n");
        // Stdout is fully buffered on a pipe, so without the flush a reader would not see the line
        // while this process waits below.
        fflush(stdout);
        char line[64];
        // Input is discarded; the descriptor stays open until stdin reaches end of file.
        while (fgets(line, sizeof line, stdin))
        {
        }
        plat_close(fd);
        return 0;
    }
    if (argc == 3 && !strcmp(argv[1], "read"))
    {
        int fd = plat_open(argv[2], O_RDONLY);
        if (fd < 0)
        {
            printf("error %s\n", strerror(errno));
            return 1;
        }
        printf("opened\n");
        fflush(stdout);
        char buf[256];
        // A failed read shows as "read -1" and still exits with 0.
        ssize_t n = plat_read(fd, buf, sizeof buf);
        printf("read %zd\n", n);
        plat_close(fd);
        return 0;
    }
    if (argc == 5 && !strcmp(argv[1], "ipcwrite"))
    {
        int fd = plat_open(argv[2], O_WRONLY);
        if (fd < 0)
        {
            printf("error %s\n", strerror(errno));
            return 1;
        }
        // Text that is not a number gives 0, so nothing is written and "done" follows at once.
        int n = atoi(argv[4]);
        for (int i = 0; i < n; ++i)
        {
            std::string m = std::string(argv[3]) + ":" + std::to_string(i);
            int tries = 0;
            while (plat_write(fd, m.data(), m.size()) != (ssize_t)m.size())
            {
                // The count restarts for each message: 2000 EBUSY results are retried 1 ms apart,
                // about two seconds at least, and the 2001st ends the run.
                if (errno != EBUSY || ++tries > 2000)
                {
                    printf("error %s\n", strerror(errno));
                    return 1;
                }
                usleep(1000);
            }
        }
        printf("done\n");
        fflush(stdout);
        plat_close(fd);
        return 0;
    }
    fprintf(stderr, "%s: bad arguments (see -h)\n", argv[0]);
    return 2;
}
