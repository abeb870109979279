// A tool of toolhub run to its end on the client sink, the test targets'
// address ranges, and the probes of the rights that tracing and sampling
// other processes need.
#pragma once

#include "hub_config.hpp"

#include <cstdint>
#include <dirent.h>
#include <linux/perf_event.h>
#include <sys/syscall.h>

namespace hubtest
{
struct Range
{
    uint64_t start = 0, end = 0;
    bool holds(uint64_t a) const { return a >= start && a < end; }
};

// "<name> 0x<start> 0x<end>" as the test targets print their functions.
inline bool parseRange(const std::string& line, const std::string& name, Range* r)
{
    unsigned long s = 0, e = 0;
    char word[64] = "";
    if (sscanf(line.c_str(), "%63s %lx %lx", word, &s, &e) != 3 || name != word)
        return false;
    r->start = s;
    r->end = e;
    return true;
}

inline int toolError(int cmd, const std::string& name)
{
    toolhub_error_status_t r;
    memset(&r, 0, sizeof r);
    strncpy(r.name, name.c_str(), sizeof r.name - 1);
    EXPECT_EQ(0, plat_devctl(cmd, TOOL_ERROR_STATUS, &r, sizeof r, nullptr));
    return r.result;
}

// What the client sink got until the tool stopped.
inline std::string collect(Hub& hub, int cmd, const std::string& name, int ms = 30000)
{
    (void)hub;
    std::string got;
    auto drain = [&]
    {
        char buf[4096];
        ssize_t n;
        while ((n = plat_read(cmd, buf, sizeof buf)) > 0)
            got.append(buf, size_t(n));
    };
    toolhub_status_t r;
    bool stopped = eventually(
        [&]
        {
            drain();
            memset(&r, 0, sizeof r);
            strncpy(r.name, name.c_str(), sizeof r.name - 1);
            return plat_devctl(cmd, TOOL_STATUS, &r, sizeof r, nullptr) == 0 && std::string(r.text) == "stopped";
        },
        ms);
    drain();
    EXPECT_TRUE(stopped) << got;
    return got;
}

// Lines of text that start with prefix.
inline std::vector<std::string> linesWith(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l.compare(0, prefix.size(), prefix) == 0)
            out.push_back(l);
    return out;
}

inline int threadsNamed(pid_t pid, const std::string& name)
{
    int n = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return -1;
    while (dirent* e = readdir(d))
    {
        std::ifstream in(dir + "/" + e->d_name + "/comm");
        std::string comm;
        if (std::getline(in, comm) && comm == name)
            ++n;
    }
    closedir(d);
    return n;
}

// Empty when this process may sample pid on cpu (-1: any) with a CPU-clock
// perf event, else why not.
inline std::string perfRefusal(pid_t pid, int cpu, const char* what)
{
    perf_event_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_SOFTWARE;
    attr.config = PERF_COUNT_SW_CPU_CLOCK;
    attr.sample_period = 1000000;
    attr.exclude_kernel = pid > 0 ? 1 : 0;
    attr.exclude_hv = 1;
    const int fd = int(syscall(SYS_perf_event_open, &attr, pid, cpu, -1, 0));
    if (fd >= 0)
    {
        close(fd);
        return "";
    }
    return std::string("perf_event_open on ") + what + " is refused: " + strerror(errno);
}

// A copy of a test program under a name of its own, for look-ups by name.
inline std::string copyAs(const std::string& program, const std::string& dir, const std::string& name)
{
    const std::string to = dir + "/" + name;
    std::ifstream in(program, std::ios::binary);
    std::ofstream(to, std::ios::binary) << in.rdbuf();
    chmod(to.c_str(), 0755);
    return to;
}
} // namespace hubtest
