// The kernel-trace tool's data add-on: the recorded trace file with a header
// of the node's process arguments, mapped libraries and, in ring mode,
// process and thread names in front of its events.
#include "toolhub_builtin.h"
#include "toolhub_internal.h"

#include <plat/neutrino.h>
#include <plat/syspath.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
constexpr size_t kHeaderPiece = 99;
constexpr size_t kMaxHeader = 1024 * 1024;
constexpr size_t kCopyBlock = 64 * 1024;
constexpr int kMaxThreadId = 500;
constexpr size_t kThreadNameMax = 63;

const char kBegin[] = "TRACE_HEADER_BEGIN::";
const char kEnd[] = "TRACE_HEADER_END::";

std::string readText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Header
{
    std::vector<std::pair<std::string, std::string>> keys;

    bool has(const std::string& k) const
    {
        for (const auto& e : keys)
            if (e.first == k)
                return true;
        return false;
    }
    void add(const std::string& k, const std::string& v)
    {
        if (!has(k))
            keys.emplace_back(k, v);
    }
};

// The recorded header's entries; the offset after its end, or -1.
long long readHeader(int fd, Header& h)
{
    std::string text;
    char b[kHeaderPiece];
    size_t end = std::string::npos;
    while (end == std::string::npos && text.size() < kMaxHeader)
    {
        const ssize_t n = read(fd, b, sizeof b);
        if (n <= 0)
            break;
        text.append(b, size_t(n));
        end = text.find(std::string(kEnd) + '\0');
    }
    if (text.compare(0, sizeof kBegin - 1, kBegin) != 0 || end == std::string::npos)
        return -1;
    size_t at = sizeof kBegin; // past the begin entry and its NUL
    while (at < end)
    {
        const size_t nul = text.find('\0', at);
        if (nul == std::string::npos || nul > end)
            break;
        const std::string entry = text.substr(at, nul - at);
        const size_t sep = entry.find("::");
        if (entry.compare(0, 6, "TRACE_") == 0 && sep != std::string::npos)
            h.add(entry.substr(6, sep - 6), entry.substr(sep + 2));
        at = nul + 1;
    }
    return (long long)(end + sizeof kEnd);
}

std::string processArgs(pid_t pid)
{
    std::string a = readText("/proc/" + std::to_string(pid) + "/cmdline");
    while (!a.empty() && a.back() == '\0')
        a.pop_back();
    for (char& c : a)
        if (c == '\0')
            c = ' ';
    return a;
}

// The shared object mappings, one after the other separated by commas.
std::string mappedLibs(pid_t pid)
{
    int size = 4096;
    for (int tries = 0; tries < 12; ++tries, size *= 2)
    {
        std::vector<char> b(static_cast<size_t>(size));
        const int rc = _tbox_sharedobject_mappings_fillbuffer(pid, b.data(), size);
        if (rc == EOVERFLOW)
            continue;
        std::string t(b.data());
        if (!t.empty() && t.back() == '\n')
            t.pop_back();
        for (char& c : t)
            if (c == '\n')
                c = ',';
        return t;
    }
    toolhub_log_error("builtin_tracelogger_add_library_list(): malloc (%d bytes) failed", size);
    return "";
}

std::string baseName(const std::string& p)
{
    const size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

bool writeAll(int fd, const char* p, size_t n)
{
    while (n > 0)
    {
        const ssize_t w = write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

void putEntry(std::string& out, const std::string& text)
{
    out += text;
    out += '\0';
}
} // namespace

int ktrace_add_data(const std::string& trace_file, const std::string& target, bool ring, int verbose)
{
    const std::string in_path = plat_native_path(trace_file);
    const int in = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
    {
        toolhub_log_error("Can't open input file %s %s", trace_file.c_str(), strerror(errno));
        return -1;
    }
    Header h;
    h.add("FILE_NAME", baseName(target));
    const long long body = readHeader(in, h);
    if (body < 0)
    {
        toolhub_log_error("add_additional_data: no syspage");
        close(in);
        return -1;
    }
    const std::string out_path = plat_native_path(target);
    const int out = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0)
    {
        toolhub_log_error("Can't open output file %s %d", target.c_str(), errno);
        close(in);
        return -1;
    }
    std::vector<int> pids;
    toolkit::nodeProcesses(pids);
    std::string procs, threads;
    if (ring)
    {
        for (int pid : pids)
        {
            const std::string dir = "/proc/" + std::to_string(pid);
            std::string exe = processArgs(pid);
            exe = baseName(exe.substr(0, exe.find(' ')));
            procs += (procs.empty() ? "" : "|") + std::to_string(pid) + "|" + exe;
            int top = 0;
            if (DIR* t = opendir((dir + "/task").c_str()))
            {
                while (dirent* e = readdir(t))
                    top = std::max(top, atoi(e->d_name));
                closedir(t);
            }
            // Thread ids are the kernel's: the process's own lie above its id.
            const int highest = top - pid + 1;
            if (highest < 1 || highest > kMaxThreadId)
            {
                toolhub_log_error("refreshClockIdList] maxThreadID out of range (1-499) for pid %d top tid %d", pid,
                                  highest);
                continue;
            }
            for (int tid = pid; tid <= top; ++tid)
            {
                std::string name = readText(dir + "/task/" + std::to_string(tid) + "/comm");
                while (!name.empty() && name.back() == '\n')
                    name.pop_back();
                if (name.empty())
                    continue;
                name.resize(std::min(name.size(), kThreadNameMax));
                threads += (threads.empty() ? "" : "|") + std::to_string(pid) + "|" + std::to_string(tid) + "|" + name;
            }
        }
    }
    for (pid_t pid : pids)
    {
        h.add("PROCESS_ARGS_" + std::to_string(pid), processArgs(pid));
        h.add("MAPPED_LIBS_" + std::to_string(pid), mappedLibs(pid));
    }
    std::string head;
    putEntry(head, kBegin);
    for (const auto& e : h.keys)
    {
        if (verbose > 0)
            printf("Write key[%s] ==> value[%s] (%d)\n", e.first.c_str(), e.second.c_str(), int(e.second.size()));
        putEntry(head, "TRACE_" + e.first + "::" + e.second);
    }
    if (ring)
    {
        putEntry(head, "TRACE_PROCESS_NAMES::" + procs);
        putEntry(head, "TRACE_THREAD_NAMES::" + threads);
    }
    putEntry(head, kEnd);
    bool ok = writeAll(out, head.data(), head.size()) && lseek(in, off_t(body), SEEK_SET) == off_t(body);
    std::vector<char> block(kCopyBlock);
    while (ok)
    {
        const ssize_t n = read(in, block.data(), block.size());
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        ok = writeAll(out, block.data(), size_t(n));
    }
    if (!ok)
        toolhub_log_error("write_log_file: can't write out the full amount");
    close(in);
    if (close(out) != 0)
        ok = false;
    if (ok)
        unlink(in_path.c_str());
    return ok ? 0 : -1;
}
