#include "procwatch_scan.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The text of field n (from 3 on), after the name's closing parenthesis. */
static const char* fieldText(const char* line, int n)
{
    const char* p = strrchr(line, ')');
    if (!p || n < 3)
        return NULL;
    ++p;
    for (int f = 3;; ++f)
    {
        while (*p == ' ')
            ++p;
        if (!*p || *p == '\n')
            return NULL;
        if (f == n)
            return p;
        while (*p && *p != ' ')
            ++p;
    }
}

long long procwatch_stat_field(const char* line, int n)
{
    const char* p = n == 1 ? line : fieldText(line, n);
    if (!p)
        return -1;
    char* end = NULL;
    const long long v = strtoll(p, &end, 10);
    return end == p || (*end && *end != ' ' && *end != '\n') ? -1 : v;
}

char procwatch_stat_state(const char* line)
{
    const char* p = fieldText(line, 3);
    return p ? *p : 0;
}

int procwatch_read_stat(int pid, int tid, char* buf, size_t size)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task/%d/stat", pid, tid);
    FILE* f = fopen(path, "re");
    if (!f)
        return -1;
    const int ok = fgets(buf, (int)size, f) != NULL;
    fclose(f);
    return ok ? 0 : -1;
}

int procwatch_scan_process(int pid, int self, procwatch_running* r)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", pid);
    DIR* d = opendir(path);
    if (!d)
        return -1;
    int found = -1;
    for (struct dirent* e; found < 0 && (e = readdir(d));)
    {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        const int tid = atoi(e->d_name);
        char stat[1024];
        if (tid == self || procwatch_read_stat(pid, tid, stat, sizeof stat) != 0)
            continue;
        if (procwatch_stat_state(stat) == 'R' && procwatch_stat_field(stat, 39) == 0)
        {
            r->pid = pid;
            r->tid = tid;
            const long long pc = procwatch_stat_field(stat, 30);
            r->pc = pc < 0 ? 0 : (uint64_t)pc;
            found = 0;
        }
    }
    closedir(d);
    return found;
}
