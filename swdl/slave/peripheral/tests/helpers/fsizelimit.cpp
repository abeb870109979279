// fsizelimit BYTES PROGRAM [ARG...]: runs PROGRAM with a file-size limit of
// BYTES and SIGXFSZ ignored, so that a write past the limit comes back short
// and the next one fails (EFBIG) instead of ending the program.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: fsizelimit BYTES PROGRAM [ARG...]\n");
        return 2;
    }
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 1;
    limit.rlim_cur = std::strtoull(argv[1], nullptr, 10);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
        return 1;
    execv(argv[2], argv + 2);
    std::perror(argv[2]);
    return 127;
}
