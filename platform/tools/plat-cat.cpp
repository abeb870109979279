// plat-cat: prints served paths (or files) to standard output.
#include <plat/fd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Copies each path in turn to standard output through plat_open and plat_read. A path that fails
// sets the status to 1 and the next is still tried, but a bad option returns 2 at once, even after
// earlier paths were copied.
int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: %s <path>...\n", argv[0]);
        return 2;
    }
    if (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help"))
    {
        printf("usage: %s <path>...\nCopies each path, served or not, to standard output.\n", argv[0]);
        return 0;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i)
    {
        // A lone "-" passes this check and is opened as a path of that name.
        if (argv[i][0] == '-' && argv[i][1])
        {
            fprintf(stderr, "%s: bad option '%s'\n", argv[0], argv[i]);
            return 2;
        }
        int fd = plat_open(argv[i], O_RDONLY);
        if (fd < 0)
        {
            fprintf(stderr, "%s: %s: %s\n", argv[0], argv[i], strerror(errno));
            status = 1;
            continue;
        }
        char buf[4096];
        ssize_t n;
        while ((n = plat_read(fd, buf, sizeof buf)) > 0)
            if (fwrite(buf, 1, (size_t)n, stdout) != (size_t)n)
            {
                status = 1;
                break;
            }
        // After a short write n is still positive, so only read errors are reported here.
        if (n < 0)
        {
            fprintf(stderr, "%s: %s: %s\n", argv[0], argv[i], strerror(errno));
            status = 1;
        }
        plat_close(fd);
    }
    // Output is buffered, so a failed write may first show at this flush.
    return fflush(stdout) == 0 ? status : 1;
}
