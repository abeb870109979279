// Process, partition, memory and stack functions of the tool kit, on Linux's
// /proc and the platform's partitions.
#include <toolhub/toolhub_plugin.h>

#include "toolhub_kit_internal.hpp"

#include <plat/neutrino.h>
#include <plat/sched.h>
#include <toolhub/ElfSymbols.hpp>
#include <toolhub/NodeProcesses.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <vector>
#include <zlib.h>

extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* p);

namespace
{

const char* const kModuleErrors[] = {"no error",
                                     "Error in opening procfs for pid",
                                     "Can't get mem for so info via __malloc",
                                     "Can't get page map informations",
                                     "Can't get mem for map info via __malloc",
                                     "Can't get num of pages for process",
                                     "Can't get process info"};

char g_name_buf[TOOLHUB_NAME_MAX];

void copyName(char* to, const char* from)
{
    snprintf(to, TOOLHUB_NAME_MAX, "%s", from);
}

// The whole of a small /proc file; false with errno.
bool readAt(int dirfd, const char* name, std::string& out)
{
    const int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buf[4096];
    for (;;)
    {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0)
        {
            const int e = errno;
            close(fd);
            errno = e;
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, size_t(n));
    }
    close(fd);
    return true;
}

// The executable's path; false when the link is refused.
bool exePath(int dirfd, std::string& path)
{
    char buf[4096];
    const ssize_t n = readlinkat(dirfd, "exe", buf, sizeof buf - 1);
    if (n < 0)
        return false;
    path.assign(buf, size_t(n));
    return true;
}

const char* baseName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

struct MapLine
{
    uint64_t start, end, offset;
    uint32_t prot;
    bool shared;
    std::string path;
};

bool readMaps(int dirfd, std::vector<MapLine>& lines)
{
    std::string text;
    if (!readAt(dirfd, "maps", text))
        return false;
    lines.clear();
    size_t p = 0;
    while (p < text.size())
    {
        size_t e = text.find('\n', p);
        if (e == std::string::npos)
            e = text.size();
        const std::string line = text.substr(p, e - p);
        p = e + 1;
        unsigned long long s = 0, en = 0, off = 0;
        char perms[8] = {};
        int used = 0;
        if (sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s%n", &s, &en, perms, &off, &used) < 4)
            continue;
        MapLine m{s, en, off, 0, perms[3] == 's', {}};
        m.prot = (perms[0] == 'r' ? 1u : 0u) | (perms[1] == 'w' ? 2u : 0u) | (perms[2] == 'x' ? 4u : 0u);
        size_t q = size_t(used);
        while (q < line.size() && line[q] == ' ')
            ++q;
        m.path = line.substr(q);
        lines.push_back(m);
    }
    return true;
}

bool isElf(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char magic[4] = {};
    const bool elf = read(fd, magic, 4) == 4 && memcmp(magic, "\177ELF", 4) == 0;
    close(fd);
    return elf;
}

void fdPrintf(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));
void fdPrintf(int fd, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vdprintf(fd, format, ap);
    va_end(ap);
}

// The live part of the calling thread's stack: from here to its top.
bool stackTop(uintptr_t& top)
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return false;
    void* lo = nullptr;
    size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &lo, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return false;
    top = uintptr_t(lo) + size;
    return true;
}

// Copies stack words as they are: the sanitizer's poisoned areas of other
// frames are part of what is dumped.
__attribute__((no_sanitize("address,thread"), noinline)) void copyWords(const uint64_t* from, uint64_t* to, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        to[i] = static_cast<const volatile uint64_t*>(from)[i];
}

uint32_t crcOf(const void* data, size_t length)
{
    if (!data)
        return 0;
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), static_cast<const Bytef*>(data), uInt(length)));
}

// A small file of "/proc/<pid>"; false when it cannot be read.
bool readProcFile(int pid, const char* name, std::string& out)
{
    const int fd = _tbox_open_proc(pid);
    if (fd < 0)
        return false;
    const bool read = readAt(fd, name, out);
    close(fd);
    return read;
}

// The value of var in an environment block ("" and false when absent).
bool envEntry(const std::string& env, const char* var, std::string& value)
{
    const size_t n = strlen(var);
    for (size_t at = 0; at < env.size();)
    {
        size_t nul = env.find('\0', at);
        if (nul == std::string::npos)
            nul = env.size();
        if (nul - at > n && env.compare(at, n, var) == 0 && env[at + n] == '=')
        {
            value = env.substr(at + n + 1, nul - at - n - 1);
            return true;
        }
        at = nul + 1;
    }
    value.clear();
    return false;
}

// Whether a process belongs to this world and node, as its environment says
// (its world's processes carry PLAT_RUNTIME_DIR, PLAT_NODE unset meaning
// "local"); outside a world, whether it belongs to none.
bool inThisNode(int pid, const char* world, const char* node)
{
    std::string env;
    if (!readProcFile(pid, "environ", env))
        return false;
    std::string value;
    const bool has_world = envEntry(env, "PLAT_RUNTIME_DIR", value);
    if (!world)
        return !has_world;
    if (!has_world || value != world)
        return false;
    if (!envEntry(env, "PLAT_NODE", value) || value.empty())
        value = "local";
    return value == (node && *node ? node : "local");
}

// Whether the process was started under that name (the base name of its
// argv[0]: a program started through a link carries the link's name).
bool calledAs(int pid, const char* wanted)
{
    std::string args;
    return readProcFile(pid, "cmdline", args) && !args.empty() && strcmp(baseName(args.c_str()), wanted) == 0;
}

int pidWalk(char* name, const char* pattern, int verbosity, int* pid)
{
    TOOLHUB_ASSERT(name && pid);
    *pid = -1;
    const char* wanted = _tbox_trim(name);
    if (verbosity > 0)
        KIT_LOG_DEBUG("[toolkit _tbox_get_pid_for_name] get_pid_for_name - %s", wanted);
    std::vector<int> pids;
    const int e = toolkit::nodeProcesses(pids);
    if (e != 0)
    {
        KIT_LOG_ERROR("[toolkit _tbox_get_pid_for_name] couldn't open /proc, errno %d", e);
        return e;
    }
    char path[TOOLHUB_NAME_MAX];
    for (const int candidate : pids)
    {
        _tbox_get_name_for_pid(candidate, 0, path);
        if ((path[0] == '\0' || strcmp(baseName(path), wanted) != 0) && !calledAs(candidate, wanted))
            continue;
        if (pattern)
        {
            char* args = nullptr;
            _tbox_get_process_arguments(&args, candidate);
            printf("%s: found args '%s'\n", wanted, args ? args : "");
            fflush(stdout);
            const bool match = args && strstr(args, pattern);
            free(args);
            if (!match)
                continue;
        }
        *pid = candidate;
        if (verbosity > 1)
            KIT_LOG_DEBUG("[toolkit _tbox_get_pid_for_name] get_pid_for_name - found pid %d for %s", candidate, wanted);
        break;
    }
    if (verbosity > 0)
        KIT_LOG_DEBUG("[toolkit _tbox_get_pid_for_name] get_pid_for_name - rc = %d", 0);
    return 0;
}

int meminfo(const char* key, uint64_t& bytes)
{
    FILE* f = fopen("/proc/meminfo", "re");
    if (!f)
        return errno;
    char line[256];
    int rc = ENOENT;
    const size_t klen = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, klen) == 0 && line[klen] == ':')
        {
            bytes = strtoull(line + klen + 1, nullptr, 10) * 1024u;
            rc = 0;
            break;
        }
    fclose(f);
    return rc;
}
} // namespace

namespace toolkit
{
int nodeProcesses(std::vector<int>& pids)
{
    pids.clear();
    DIR* d = opendir("/proc");
    if (!d)
        return errno;
    const char* world = plat_runtime_dir();
    const char* node = plat_node_name();
    while (dirent* de = readdir(d))
    {
        char* end = nullptr;
        const long pid = strtol(de->d_name, &end, 10);
        if (pid > 0 && *end == '\0' && inThisNode(int(pid), world, node))
            pids.push_back(int(pid));
    }
    closedir(d);
    return 0;
}

bool mappedObjects(int pid, std::vector<MappedObject>& objects)
{
    objects.clear();
    const int fd = _tbox_open_proc(pid);
    if (fd < 0)
        return false;
    std::vector<MapLine> lines;
    const bool ok = readMaps(fd, lines);
    const int e = errno;
    close(fd);
    if (!ok)
    {
        errno = e;
        return false;
    }
    std::vector<bool> headed;
    for (const MapLine& m : lines)
    {
        if (m.path.empty() || m.path[0] != '/')
            continue;
        size_t i = 0;
        while (i < objects.size() && objects[i].path != m.path)
            ++i;
        if (i == objects.size())
        {
            objects.push_back(MappedObject{m.start, m.end, m.path});
            headed.push_back(false);
        }
        objects[i].start = std::min(objects[i].start, m.start);
        objects[i].end = std::max(objects[i].end, m.end);
        headed[i] = headed[i] || m.offset == 0;
    }
    size_t kept = 0;
    for (size_t i = 0; i < objects.size(); ++i)
        if (headed[i])
            objects[kept++] = objects[i];
    objects.resize(kept);
    return true;
}
} // namespace toolkit

extern "C"
{
    int toolkit_module_errno;

    const char* toolkit_module_error_text(int index)
    {
        return index >= 0 && index < 7 ? kModuleErrors[index] : "";
    }

    int _tbox_open_proc(int pid)
    {
        char path[64];
        snprintf(path, sizeof path, "/proc/%d", pid);
        return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    int _tbox_get_name_for_pid(int pid, int verbosity, char* buffer)
    {
        TOOLHUB_ASSERT(buffer);
        if (verbosity > 0)
            KIT_LOG_DEBUG("[toolkit] get_name_for_pid - %7d", pid);
        buffer[0] = '\0';
        const int fd = pid > 0 ? _tbox_open_proc(pid) : -1;
        if (fd < 0)
            return 0;
        std::string path;
        if (exePath(fd, path))
            copyName(g_name_buf, path.c_str());
        else
            copyName(g_name_buf, pid == 1 ? "procnto" : "not_available");
        close(fd);
        copyName(buffer, g_name_buf);
        if (verbosity > 0)
            KIT_LOG_DEBUG("[toolkit]  - %s", buffer);
        return 0;
    }

    int _tbox_get_pid_for_name(char* name, int verbosity, int* pid)
    {
        return pidWalk(name, nullptr, verbosity, pid);
    }

    int _tbox_get_pid_for_name_and_args(char* name, const char* pattern, int verbosity, int* pid)
    {
        TOOLHUB_ASSERT(pattern);
        return pidWalk(name, pattern, verbosity, pid);
    }

    int _tbox_get_process_arguments(char** text, int pid)
    {
        TOOLHUB_ASSERT(text);
        *text = static_cast<char*>(calloc(1, 1));
        TOOLHUB_ASSERT(*text);
        const int fd = _tbox_open_proc(pid);
        if (fd < 0)
            return 1;
        std::string args;
        const bool ok = readAt(fd, "cmdline", args);
        const int e = errno;
        if (ok && args.empty())
        {
            // a kernel thread: no argument vector
            std::string comm;
            readAt(fd, "comm", comm);
            if (!comm.empty() && comm.back() == '\n')
                comm.pop_back();
            printf("%s\n", comm.c_str());
            fflush(stdout);
        }
        close(fd);
        if (!ok)
        {
            printf("\ncouldn't read stack: %s\n", strerror(e));
            fflush(stdout);
            return 1;
        }
        while (!args.empty() && args.back() == '\0')
            args.pop_back();
        for (char& c : args)
            if (c == '\0')
                c = ' ';
        char* grown = static_cast<char*>(realloc(*text, args.size() + 1));
        TOOLHUB_ASSERT(grown);
        memcpy(grown, args.c_str(), args.size() + 1);
        *text = grown;
        return 0;
    }

    int _tbox_get_process_info(int fd, toolhub_proc_info* info)
    {
        TOOLHUB_ASSERT(info);
        std::string stat, status;
        if (!readAt(fd, "stat", stat) || !readAt(fd, "status", status))
        {
            const int e = errno;
            toolkit_module_errno = 6;
            return e ? e : EIO;
        }
        const size_t close_paren = stat.rfind(')');
        int pid = 0, ppid = 0;
        char state = '?';
        if (close_paren == std::string::npos || sscanf(stat.c_str(), "%d", &pid) != 1 ||
            sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2)
        {
            toolkit_module_errno = 6;
            return EIO;
        }
        int threads = 0;
        const size_t t = status.find("\nThreads:");
        if (t != std::string::npos)
            threads = atoi(status.c_str() + t + strlen("\nThreads:"));
        *info = toolhub_proc_info{pid, ppid, state, threads, 0};
        return 0;
    }

    int _tbox_fill_info(toolhub_proc_pair* pair, toolhub_proc_info* buffer, int fd)
    {
        TOOLHUB_ASSERT(pair && buffer);
        const int rc = _tbox_get_process_info(fd, buffer);
        if (rc == ESRCH || rc == ENOENT)
            return 1; // the process went away
        if (rc != 0)
            return 2; // tell the caller; the host process carries other tools
        pair->info = buffer;
        return 0;
    }

    int _tbox_fill_name(toolhub_proc_pair* pair, char* buffer, int fd)
    {
        TOOLHUB_ASSERT(pair && buffer);
        toolhub_proc_info own{};
        const toolhub_proc_info* info = pair->info;
        if (!info && _tbox_get_process_info(fd, &own) == 0)
            info = &own;
        std::string path;
        if (exePath(fd, path))
            copyName(buffer, path.c_str());
        else if (info && info->pid == 1)
            copyName(buffer, "procnto");
        else if (info && (info->flags & 2u))
            copyName(buffer, "(Loading)");
        else
            copyName(buffer, "(n/a)");
        pair->name = buffer;
        return 0;
    }

    int _tbox_get_number_of_threads(int pid, int* highest_tid, int* count)
    {
        TOOLHUB_ASSERT(highest_tid && count);
        *highest_tid = 0;
        *count = 0;
        const int fd = _tbox_open_proc(pid);
        if (fd < 0)
            return 0;
        toolhub_proc_info info{};
        const int rc = _tbox_get_process_info(fd, &info);
        if (rc != 0)
        {
            close(fd);
            return rc;
        }
        *count = info.num_threads;
        if (info.num_threads > 500)
        {
            KIT_LOG_DEBUG("[toolkit] _tbox_get_number_of_threads(): thread_number>500 (%d)! IGNORE PROCESS",
                          info.num_threads);
            close(fd);
            return 0;
        }
        const int tfd = openat(fd, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        if (DIR* d = tfd >= 0 ? fdopendir(tfd) : nullptr)
        {
            while (dirent* de = readdir(d))
                if (de->d_name[0] >= '0' && de->d_name[0] <= '9' && atoi(de->d_name) > *highest_tid)
                    *highest_tid = atoi(de->d_name);
            closedir(d);
        }
        else if (tfd >= 0)
            close(tfd);
        return 0;
    }

    int _tbox_get_num_page_mappings(int fd, int* count)
    {
        TOOLHUB_ASSERT(count);
        std::vector<MapLine> lines;
        if (!readMaps(fd, lines))
        {
            toolkit_module_errno = 5;
            return errno ? errno : EIO;
        }
        *count = int(lines.size());
        return 0;
    }

    int _tbox_get_page_mappings(int fd, int* count, toolhub_page_data** entries)
    {
        TOOLHUB_ASSERT(count && entries);
        *entries = nullptr;
        *count = 0;
        std::vector<MapLine> lines;
        if (!readMaps(fd, lines))
        {
            toolkit_module_errno = 3;
            return errno ? errno : EIO;
        }
        auto* e = static_cast<toolhub_page_data*>(__libc_malloc((lines.size() + 1) * sizeof(toolhub_page_data)));
        if (!e)
        {
            toolkit_module_errno = 4;
            return ENOMEM;
        }
        for (size_t i = 0; i < lines.size(); ++i)
            e[i] = toolhub_page_data{lines[i].start, lines[i].end - lines[i].start, lines[i].offset, lines[i].prot,
                                     lines[i].shared ? 1u : 0u};
        *entries = e;
        *count = int(lines.size());
        return 0;
    }

    int _tbox_get_sharedobject_mappings(int pid, int* count, toolhub_so_mapping** entries)
    {
        TOOLHUB_ASSERT(count && entries);
        *count = 0;
        *entries = nullptr;
        const int fd = _tbox_open_proc(pid);
        if (fd < 0)
        {
            toolkit_module_errno = 1;
            return 1;
        }
        std::string exe;
        const bool have_exe = exePath(fd, exe);
        std::vector<MapLine> lines;
        const bool ok = readMaps(fd, lines);
        const int e = errno;
        close(fd);
        if (!ok)
        {
            toolkit_module_errno = 3;
            return e ? e : EIO;
        }
        // one entry per object file, at its lowest address (its load base)
        std::vector<const MapLine*> objects;
        for (const MapLine& m : lines)
        {
            if (m.path.empty() || m.path[0] != '/' || (have_exe && m.path == exe))
                continue;
            bool seen = false;
            for (const MapLine* o : objects)
                seen = seen || o->path == m.path;
            if (!seen && isElf(m.path))
                objects.push_back(&m);
        }
        auto* out = static_cast<toolhub_so_mapping*>(__libc_malloc((objects.size() + 1) * sizeof(toolhub_so_mapping)));
        if (!out)
        {
            toolkit_module_errno = 2;
            return 2;
        }
        for (size_t i = 0; i < objects.size(); ++i)
        {
            out[i].vaddr = objects[i]->start;
            snprintf(out[i].path, sizeof out[i].path, "%s", objects[i]->path.c_str());
        }
        *entries = out;
        *count = int(objects.size());
        return 0;
    }

    int _tbox_sharedobject_mappings_fillbuffer(int pid, char* buffer, int size)
    {
        TOOLHUB_ASSERT(buffer && size > 0);
        buffer[0] = '\0';
        int n = 0;
        toolhub_so_mapping* m = nullptr;
        if (_tbox_get_sharedobject_mappings(pid, &n, &m) != 0)
            return 0;
        size_t used = 0;
        int rc = 0;
        for (int i = 0; i < n; ++i)
        {
            char line[TOOLHUB_NAME_MAX + 32];
            const int len = snprintf(line, sizeof line, "%s 0x%lx\n", m[i].path, (unsigned long)m[i].vaddr);
            if (used + size_t(len) + 1 > size_t(size))
            {
                buffer[0] = '\0';
                rc = EOVERFLOW;
                break;
            }
            memcpy(buffer + used, line, size_t(len) + 1);
            used += size_t(len);
        }
        __libc_free(m);
        return rc;
    }

    int _tbox_dump_sharedobject_mappings_file_and_toolid(int prefix_id, int fd, const char* name, int pid)
    {
        int n = 0;
        toolhub_so_mapping* m = nullptr;
        if (_tbox_get_sharedobject_mappings(pid, &n, &m) != 0)
        {
            const int e = errno;
            const int mod = toolkit_module_errno;
            if (prefix_id > 0)
                fdPrintf(fd, "%d mod errno %d, %s  sys errno %d, %s", prefix_id, mod, toolkit_module_error_text(mod), e,
                         strerror(e));
            else
                fdPrintf(fd, "mod errno %d, %s\nsys errno %d, %s\n", mod, toolkit_module_error_text(mod), e,
                         strerror(e));
            return e ? e : EIO;
        }
        if (prefix_id > 0)
            fdPrintf(fd, "%d %s pid %d has the following shared object mappings", prefix_id, name ? name : "", pid);
        else
            fdPrintf(fd, "%s pid %d has the following shared object mappings\n", name ? name : "", pid);
        for (int i = 0; i < n; ++i)
        {
            if (prefix_id > 0)
                fdPrintf(fd, "%d   @%8lx %s", prefix_id, (unsigned long)m[i].vaddr, m[i].path);
            else
                fdPrintf(fd, "   @%8lx %s\n", (unsigned long)m[i].vaddr, m[i].path);
        }
        __libc_free(m);
        return 0;
    }

    int _tbox_dump_sharedobject_mappings_file(int fd, const char* name, int pid)
    {
        return _tbox_dump_sharedobject_mappings_file_and_toolid(0, fd, name, pid);
    }

    int _tbox_dump_sharedobject_mappings(const char* name, int pid)
    {
        fflush(stdout);
        return _tbox_dump_sharedobject_mappings_file_and_toolid(0, 1, name, pid);
    }

    int _tbox_get_number_of_partitions(int* count)
    {
        TOOLHUB_ASSERT(count);
        plat_aps_parms p{0};
        const int rc = plat_sched_ctl(PLAT_SCHED_APS_QUERY_PARMS, &p, sizeof p);
        if (rc != 0)
        {
            KIT_LOG_DEBUG("[toolkit] _tbox_get_number_of_partitions access error(%d)", errno);
            *count = 0;
            return rc;
        }
        *count = p.num_partitions;
        return 0;
    }

    int _tbox_get_partitionid_by_name(const char* name, int* id)
    {
        TOOLHUB_ASSERT(name && id);
        plat_aps_lookup_parms p{name, -1};
        const int rc = plat_sched_ctl(PLAT_SCHED_APS_LOOKUP, &p, sizeof p);
        if (rc != 0)
        {
            KIT_LOG_ERROR("[toolkit] _tbox_get_partitionid_by_name error(%d) for name '%s'", errno, name);
            *id = -1;
            return rc;
        }
        *id = p.id;
        return 0;
    }

    int _tbox_get_name_by_partitionid(int id, char* name)
    {
        TOOLHUB_ASSERT(name);
        plat_aps_partition_info p{id, {}, 0};
        const int rc = plat_sched_ctl(PLAT_SCHED_APS_QUERY_PARTITION, &p, sizeof p);
        if (rc != 0)
        {
            KIT_LOG_ERROR("[toolkit] _tbox_get_name_by_partitionid error(%d) for id '%d'", errno, id);
            return rc;
        }
        snprintf(name, 16, "%.15s", p.name);
        return 0;
    }

    int _tbox_get_total_mem(uint64_t* total)
    {
        TOOLHUB_ASSERT(total);
        uint64_t b = 0;
        meminfo("MemTotal", b);
        *total = b;
        return 0;
    }

    int _tbox_get_free_mem(int64_t* free_bytes)
    {
        TOOLHUB_ASSERT(free_bytes);
        *free_bytes = -1;
        uint64_t b = 0;
        const int rc = meminfo("MemFree", b);
        if (rc != 0)
        {
            KIT_LOG_ERROR("[toolkit: getFreeMem] couldn't open /proc: %s", strerror(rc));
            return rc;
        }
        *free_bytes = int64_t(b);
        return 0;
    }

    __attribute__((noinline)) int _tbox_doStackBacktrace_file_and_toolid(int prefix_id, int fd, void* caller,
                                                                         void* return_address, int offset,
                                                                         const void* signal_info, void* start)
    {
        const auto* info = static_cast<const siginfo_t*>(signal_info);
        const uintptr_t here = uintptr_t(__builtin_frame_address(0));
        uintptr_t top = 0;
        if (!stackTop(top))
            return errno ? errno : EINVAL;
        uintptr_t from = start ? uintptr_t(start) : here + uintptr_t(offset ? offset : 4);
        if (from < here || from >= top)
        {
            errno = EINVAL;
            return EINVAL; // not the live stack of this thread
        }
        from = (from + 7u) & ~uintptr_t(7u);
        char* name = static_cast<char*>(malloc(1024));
        TOOLHUB_ASSERT(name);
        _tbox_get_name_for_pid(getpid(), 0, name);
        const int tid = int(syscall(SYS_gettid));
        const int pid = getpid();

        const size_t count = (top - from) / 8u;
        std::vector<uint64_t> words(count);
        copyWords(reinterpret_cast<const uint64_t*>(from), words.data(), count);

        const char* p = prefix_id > 0 ? "" : "\n";
        if (prefix_id > 0)
            fdPrintf(fd, "%d INFO - BT in TID(%d) from %s: PID(%d)", prefix_id, tid, name, pid);
        else
            fdPrintf(fd, "[backtrace] INFO - BT in TID(%d) from %s: PID(%d)\n", tid, name, pid);
        auto line = [&](const char* text)
        {
            if (prefix_id > 0)
                fdPrintf(fd, "%d %s", prefix_id, text);
            else
                fdPrintf(fd, "%s%s", text, p);
        };
        line("data below is the actual callstack V2.3");
        line("usable for analysis with proper project MAP file");

        size_t first = count;
        for (size_t i = 0; i < count && first == count; ++i)
        {
            const uint64_t w = words[i];
            if ((return_address && w == uint64_t(uintptr_t(return_address))) ||
                (caller && w >= uint64_t(uintptr_t(caller)) && w <= uint64_t(uintptr_t(caller)) + 99u))
                first = i;
        }
        if (first == count)
        {
            if (prefix_id > 0)
                fdPrintf(fd, "%d [backtrace] FATAL - caller function not found on stack!!!", prefix_id);
            else
                fdPrintf(fd, "[backtrace] FATAL - caller function not found on stack!!!\n");
            first = 0;
        }
        const uintptr_t dump_start = from + first * 8u;
        const uint32_t crc = crcOf(words.data() + first, (count - first) * 8u);
        char head[256];
        if (info)
            // Linux's signal information carries no fault instruction address
            snprintf(head, sizeof head, "*!B0x%lx,0x%lx,%x,0x%lx,%x,%x*_B", (unsigned long)dump_start, 0ul,
                     unsigned(info->si_signo), (unsigned long)uintptr_t(info->si_addr), unsigned(info->si_code), crc);
        else
            snprintf(head, sizeof head, "*!B0x%lx,%lx,%x,%x,%x,%x*_B", (unsigned long)dump_start,
                     (unsigned long)uintptr_t(caller), ~0u, ~0u, ~0u, crc);
        if (prefix_id > 0)
        {
            fdPrintf(fd, "%d %s", prefix_id, head);
            fdPrintf(fd, "%d *!C", prefix_id);
        }
        else
            fdPrintf(fd, "%s%s*!C", head, info ? "\n\r" : "\n");

        // three 8-byte words a line keep it within 70 characters
        constexpr size_t kPerLine = 3;
        for (size_t i = first; i < count; i += kPerLine)
        {
            const size_t n = count - i < kPerLine ? count - i : kPerLine;
            char text[128];
            int len = snprintf(text, sizeof text, "%016lx:", (unsigned long)(from + i * 8u));
            for (size_t k = 0; k < n; ++k)
                len += snprintf(text + len, sizeof text - size_t(len), "%016lx,", (unsigned long)words[i + k]);
            text[len - 1] = '\0'; // the last comma
            snprintf(text + len - 1, sizeof text - size_t(len - 1), ":%08x", crcOf(words.data() + i, n * 8u));
            if (prefix_id > 0)
                fdPrintf(fd, "%d %s", prefix_id, text);
            else
                fdPrintf(fd, "%s\n", text);
        }
        if (prefix_id > 0)
            fdPrintf(fd, "%d *_C", prefix_id);
        else
            fdPrintf(fd, "*_C\n");
        const int so = _tbox_dump_sharedobject_mappings_file_and_toolid(prefix_id, fd, name, pid);
        free(name);
        if (so != 0)
            return so;
        return info && info->si_code > 0 ? 4 : 0;
    }

    int _tbox_doStackBacktrace_file(int fd, void* caller, void* return_address, int offset, const void* signal_info,
                                    void* start)
    {
        return _tbox_doStackBacktrace_file_and_toolid(0, fd, caller, return_address, offset, signal_info, start);
    }

    int _tbox_doStackBacktrace(void* caller, void* return_address, int offset, const void* signal_info, void* start)
    {
        fflush(stdout);
        return _tbox_doStackBacktrace_file_and_toolid(0, 1, caller, return_address, offset, signal_info, start);
    }

} // extern "C"
