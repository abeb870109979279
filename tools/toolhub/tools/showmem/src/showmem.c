/* showmem: the system memory and, for each pid or name given, the resident
 * and virtual size of the process. */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void usage(FILE* out)
{
    fputs("usage: showmem [?] [<pid>|<name>...]\n"
          "   shows the system memory and, for each process given by pid or name,\n"
          "   its resident and virtual size\n"
          "   ?   this help\n",
          out);
}

/* The value in kB of a "<key>: <n> kB" line of a /proc file, or -1. */
static long field(const char* path, const char* key)
{
    /* The colon right after the key rejects lines whose key is merely longer. For "VmRSS:   1234
       kB" and the key VmRSS, n is 5, so strtol starts at offset 6, skips the blanks and stops at
       the k: 1234. */
    FILE* f = fopen(path, "re");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    const size_t n = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, n) == 0 && line[n] == ':')
        {
            value = strtol(line + n + 1, NULL, 10);
            break;
        }
    fclose(f);
    return value;
}

/* The empty string is no number: the loop alone would accept it and strtol would turn it into pid
   0. A sign is refused as well. */
static int isNumber(const char* s)
{
    if (!*s)
        return 0;
    for (; *s; ++s)
        if (!isdigit((unsigned char)*s))
            return 0;
    return 1;
}

/* Returns 1 only when comm cannot be opened, which is how a pid that does not exist shows. */
static int showPid(long pid)
{
    char path[64], comm[64] = "?";
    snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    FILE* f = fopen(path, "re");
    if (!f)
        return 1;
    if (fgets(comm, sizeof comm, f))
        comm[strcspn(comm, "\n")] = 0;
    fclose(f);
    snprintf(path, sizeof path, "/proc/%ld/status", pid);
    const long rss = field(path, "VmRSS"), vsz = field(path, "VmSize");
    /* Kernel threads have no Vm lines, and a process can end after its comm was read; field gives
       -1 in both cases, yet the process counts as found. */
    if (rss < 0 || vsz < 0)
        printf("%ld %s: resident n/a, virtual n/a\n", pid, comm);
    else
        printf("%ld %s: resident %ld kB, virtual %ld kB\n", pid, comm, rss, vsz);
    return 0;
}

static int showName(const char* name)
{
    DIR* d = opendir("/proc");
    if (!d)
        return 1;
    int found = 0;
    /* Several processes can share a name, so the scan goes on after a match. The name is compared
       whole with comm, not with the command line. */
    for (struct dirent* e; (e = readdir(d));)
    {
        if (!isNumber(e->d_name))
            continue;
        char path[300], comm[64] = "";
        /* A d_name has at most 255 characters and the rest of the path 11, so 300 bytes hold it. */
        snprintf(path, sizeof path, "/proc/%s/comm", e->d_name);
        FILE* f = fopen(path, "re");
        if (!f)
            continue;
        if (fgets(comm, sizeof comm, f))
            comm[strcspn(comm, "\n")] = 0;
        fclose(f);
        if (strcmp(comm, name) == 0 && showPid(strtol(e->d_name, NULL, 10)) == 0)
            found = 1;
    }
    closedir(d);
    return found ? 0 : 1;
}

int main(int argc, char** argv)
{
    /* The arguments are checked before anything is shown; the first ? or option met decides
       between exit status 0 and 2. */
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "?") == 0)
        {
            usage(stdout);
            return 0;
        }
        else if (argv[i][0] == '-')
        {
            fprintf(stderr, "showmem: unknown option '%s'\n", argv[i]);
            usage(stderr);
            return 2;
        }
    const long total = field("/proc/meminfo", "MemTotal");
    const long free_kb = field("/proc/meminfo", "MemFree");
    const long avail = field("/proc/meminfo", "MemAvailable");
    if (total < 0)
    {
        fprintf(stderr, "showmem: /proc/meminfo cannot be read\n");
        return 1;
    }
    printf("System memory: total %ld kB, free %ld kB, available %ld kB\n", total, free_kb, avail);
    int rc = 0;
    for (int i = 1; i < argc; ++i)
    {
        const int missing = isNumber(argv[i]) ? showPid(strtol(argv[i], NULL, 10)) : showName(argv[i]);
        /* A missing process does not end the run: the later ones are still shown. */
        if (missing)
        {
            printf("showmem: no process '%s'\n", argv[i]);
            rc = 1;
        }
    }
    fflush(stdout);
    return rc;
}
