// Sends the synchronous signal word to another process's channel and prints
// the result: "result <errno>" (0 when it was answered).
#include <plat/neutrino.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: foreign <pid> <chid>\n");
        return 2;
    }
    const int coid = plat_connect_attach(0, pid_t(atoi(argv[1])), atoi(argv[2]), 0, 0);
    if (coid < 0)
    {
        printf("attach %d\n", errno);
        return 1;
    }
    const uint32_t word = 0xDEADBEEFu;
    const long rc = plat_msg_send(coid, &word, sizeof word, nullptr, 0);
    printf("result %d\n", rc < 0 ? errno : 0);
    fflush(stdout);
    return 0;
}
