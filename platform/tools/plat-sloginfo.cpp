// plat-sloginfo: prints a node's system log.
#include <plat/neutrino.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

extern "C" const char* plat__node_dir(uint32_t nd);
extern "C" uint32_t plat__node_id(const char* name);

static void usage(FILE* f)
{
    fprintf(f, "usage: plat-sloginfo [-n node] [-s severity] [-c major]\n"
               "  -n node      node of this world (default: PLAT_NODE)\n"
               "  -s severity  only records of this severity or more urgent (0-7)\n"
               "  -c major     only records of this major code\n");
}

int main(int argc, char** argv)
{
    const char* node = nullptr;
    int maxsev = 7;
    long major = -1;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        if (a == "-h" || a == "--help")
        {
            usage(stdout);
            return 0;
        }
        if ((a == "-n" || a == "-s" || a == "-c") && i + 1 < argc)
        {
            const char* v = argv[++i];
            if (a == "-n")
                node = v;
            else
            {
                char* end;
                long x = strtol(v, &end, 0);
                if (*end || x < 0)
                {
                    fprintf(stderr, "plat-sloginfo: bad number '%s'\n", v);
                    return 2;
                }
                if (a == "-s")
                    maxsev = int(x);
                else
                    major = x;
            }
            continue;
        }
        fprintf(stderr, "plat-sloginfo: unknown option '%s'\n", a.c_str());
        usage(stderr);
        return 2;
    }
    uint32_t nd = 0;
    if (node)
    {
        nd = plat__node_id(node);
        if (!nd)
        {
            fprintf(stderr, "plat-sloginfo: no node '%s' in this world\n", node);
            return 1;
        }
        if (nd == plat_node_self_nd())
            nd = 0;
    }
    const char* dir = plat__node_dir(nd);
    std::ifstream f(dir ? std::string(dir) + "/slog" : std::string());
    if (!f)
    {
        fprintf(stderr, "plat-sloginfo: no system log on node '%s'\n", node ? node : plat_node_name());
        return 1;
    }
    std::string line;
    while (std::getline(f, line))
    {
        std::istringstream ls(line);
        long long ns;
        std::string nn;
        int pid, tid, code, sev;
        if (!(ls >> ns >> nn >> pid >> tid >> code >> sev))
            continue;
        if (sev > maxsev || (major >= 0 && (code >> 20) != major))
            continue;
        std::string text;
        std::getline(ls, text);
        if (!text.empty() && text[0] == ' ')
            text.erase(0, 1);
        time_t t = time_t(ns / 1000000000LL);
        struct tm tm;
        localtime_r(&t, &tm);
        char ts[32];
        strftime(ts, sizeof ts, "%b %d %H:%M:%S", &tm);
        printf("%s.%03lld %6d %3d %5d %8d %d %s\n", ts, (ns / 1000000LL) % 1000, pid, tid, code >> 20, code & 0xfffff,
               sev, text.c_str());
    }
    return 0;
}
