/* A host with known file calls, run with libiowatch preloaded. Its
 * arguments: a folder to work in, then patterns run in order; then it
 * prints the range of its calling code and "ready <pid>" and runs until its
 * input says "exit".
 *   io     one call of each replaced function, each result checked ("io ok")
 *   files  100 files opened and closed
 *   path   open of the 10-character path "abcdefghij" (missing) */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define CALLS __attribute__((noinline, used, section("io_calls")))

extern char __start_io_calls[], __stop_io_calls[];

static int writeErrno = -1, freadErrno = -1, statErrno = -1;

/* a null path, through a pointer without the C library's nonnull mark */
static const char* volatile noPath;
static int (*volatile openAny)(const char*, int, ...) = open;

CALLS static int ioPattern(void)
{
    int ok = 1;
    /* carried out, its event dropped */
    ok &= openAny(noPath, O_RDONLY) == -1 && errno == EFAULT;
    int fd = open("data", O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ok &= fd >= 0;
    errno = EBADF;
    ok &= write(fd, "hello", 5) == 5;
    writeErrno = errno;
    ok &= close(fd) == 0;
    fd = open("data", O_RDONLY);
    char buf[16];
    ok &= read(fd, buf, sizeof buf) == 5 && memcmp(buf, "hello", 5) == 0;
    ok &= lseek(fd, 1, SEEK_SET) == 1;
    ok &= close(fd) == 0;
    FILE* f = fopen("data", "r");
    ok &= f != NULL;
    ok &= f && fseek(f, 0, SEEK_SET) == 0;
    ok &= f && fread(buf, 1, sizeof buf, f) == 5;
    ok &= f && fread(buf, 1, sizeof buf, f) == 0;
    freadErrno = errno;
    ok &= f && fclose(f) == 0;
    FILE* full = fopen("/dev/full", "w");
    ok &= full != NULL;
    if (full)
    {
        setvbuf(full, NULL, _IONBF, 0);
        ok &= fwrite("x", 1, 1, full) == 0;
        fclose(full);
    }
    fd = open("data", O_RDWR);
    ok &= fcntl(fd, F_GETFD) >= 0;
    struct flock lk = {0};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    ok &= fcntl(fd, F_SETLK, &lk) == 0;
    ok &= close(fd) == 0;
    struct stat st;
    ok &= stat("data", &st) == 0 && st.st_size == 5;
    ok &= stat("missing", &st) == -1;
    statErrno = errno;
    ok &= lstat("data", &st) == 0;
    ok &= access("data", R_OK | W_OK) == 0;
    ok &= eaccess("data", R_OK) == 0;
    DIR* d = opendir(".");
    ok &= d != NULL;
    if (d)
        closedir(d);
    return ok;
}

CALLS static int filesPattern(void)
{
    int ok = 1;
    for (int i = 0; i < 100; ++i)
    {
        char name[32];
        snprintf(name, sizeof name, "f%d", i);
        const int fd = open(name, O_CREAT | O_WRONLY, 0644);
        ok &= fd >= 0 && close(fd) == 0;
    }
    return ok;
}

CALLS static int pathPattern(void)
{
    return open("abcdefghij", O_RDONLY) == -1 && errno == ENOENT;
}

int main(int argc, char** argv)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc < 2 || chdir(argv[1]) != 0)
        return 2;
    printf("range %lx %lx\n", (unsigned long)__start_io_calls, (unsigned long)__stop_io_calls);
    for (int i = 2; i < argc; ++i)
    {
        if (strcmp(argv[i], "io") == 0)
        {
            const int ok = ioPattern();
            printf("io %s\nerrno write %d fread %d stat %d\n", ok ? "ok" : "bad", writeErrno, freadErrno, statErrno);
        }
        else if (strcmp(argv[i], "files") == 0)
            printf("files %s\n", filesPattern() ? "ok" : "bad");
        else if (strcmp(argv[i], "path") == 0)
            printf("path %s\n", pathPattern() ? "ok" : "bad");
    }
    printf("ready %d\n", (int)getpid());
    char line[256];
    while (fgets(line, sizeof line, stdin))
        if (strncmp(line, "exit", 4) == 0)
            break;
    return 0;
}
