/* A target with known descriptors. "hold <file>": a file, a pipe to its
 * child, a Unix socket pair to itself and a TCP listener; prints
 * "ready <pid> <child> <port> <fd file> <fd pipe> <fd pair> <fd listener>".
 * "closed": closes every descriptor. Both end when standard input ends, or,
 * closed, at SIGTERM. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "closed") == 0)
    {
        for (int fd = 0; fd < 1024; ++fd)
            close(fd);
        pause();
        return 0;
    }
    if (argc != 3 || strcmp(argv[1], "hold") != 0)
        return 2;
    int p[2];
    if (pipe(p) != 0)
        return 1;
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(p[1]);
        close(STDIN_FILENO);
        char c;
        while (read(p[0], &c, 1) > 0)
        {
        }
        _exit(0);
    }
    close(p[0]);
    const int file = open(argv[2], O_RDONLY);
    int pair[2];
    const int lsn = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (file < 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || lsn < 0 ||
        bind(lsn, (struct sockaddr*)&a, sizeof a) != 0 || listen(lsn, 1) != 0 ||
        getsockname(lsn, (struct sockaddr*)&a, &len) != 0)
        return 1;
    printf("ready %d %d %u %d %d %d %d\n", (int)getpid(), (int)child, (unsigned)ntohs(a.sin_port), file, p[1], pair[0],
           lsn);
    fflush(stdout);
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0)
    {
    }
    return 0;
}
