// ConsoleXfer: sends files from the unit to the PC over a console of the
// multicore device, cut into checksummed packets. Once for the files on
// the command line, or as a daemon that watches an upload directory.
#include <corekit/ZySyslog.hpp>
#include <plat/fd.h>
#include <plat/procmgr.h>

#include <zlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
int const kMajorCode = 20001;
std::size_t const kLineMax = 510;
std::size_t const kMinPacket = 512;
std::size_t const kMaxPacket = 1u << 20;
std::size_t const kHeaderSize = 24;
std::size_t const kFileHeaderSize = 16; // modification time, reserved, name length
int const kEagainTries = 10;

std::uint32_t const FLAG_LAST = 1u;
std::uint32_t const FLAG_FIRST = 2u;

struct Settings
{
    std::size_t packetSize = 4096;
    long delayMs = 0;
    char console = 'F';
    std::string uploadDir;
    std::string archiveDir;
    bool remove = false;
    long intervalMs = 5000;
    bool verbose = false;
    std::vector<std::string> files;
};

bool gDaemon = false; // output goes to the system log
bool gVerbose = false;

void emit(bool error, char const* fmt, va_list ap)
{
    char line[kLineMax + 1];
    vsnprintf(line, sizeof line, fmt, ap);
    if (gDaemon)
    {
        ZySyslog::logMsg(kMajorCode, error ? ZySyslog::ERROR : ZySyslog::INFO, "%s", line);
        return;
    }
    fprintf(error ? stderr : stdout, "%s\n", line);
    fflush(error ? stderr : stdout);
}

void error(char const* fmt, ...) __attribute__((format(printf, 1, 2)));
void error(char const* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    emit(true, fmt, ap);
    va_end(ap);
}

void status(char const* fmt, ...) __attribute__((format(printf, 1, 2)));
void status(char const* fmt, ...)
{
    if (!gVerbose)
    {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    emit(false, fmt, ap);
    va_end(ap);
}

// The console's own errors always go to the system log.
void consoleError(char const* fmt, ...) __attribute__((format(printf, 1, 2)));
void consoleError(char const* fmt, ...)
{
    char line[kLineMax + 1];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    ZySyslog::logMsg(kMajorCode, ZySyslog::NOTICE, "%s", line);
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
    {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

void put64(std::uint8_t* p, std::uint64_t v)
{
    put32(p, static_cast<std::uint32_t>(v));
    put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

class Console
{
public:
    explicit Console(char letter)
    {
        char const* base = getenv("MULTICORE_PATH");
        char path[256];
        snprintf(path, sizeof path, "%s/navi/%c", base != nullptr ? base : "/zysystem/multicore", letter);
        mPath = path;
    }

    bool open()
    {
        std::lock_guard<std::mutex> g(mLock);
        if (mFd >= 0)
        {
            plat_close(mFd);
        }
        mFd = plat_open(mPath.c_str(), O_WRONLY | O_CLOEXEC);
        if (mFd < 0 && !mOpenFailed)
        {
            mOpenFailed = true;
            consoleError("File Upload: Error opening %s", mPath.c_str());
        }
        return mFd >= 0;
    }

    bool loggerConnected()
    {
        std::lock_guard<std::mutex> g(mLock);
        pollfd p{mFd, POLLOUT, 0};
        return plat_poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0;
    }

    // One packet, whole; a busy console is tried again at once, ten times.
    bool write(std::uint8_t const* p, std::size_t n)
    {
        std::lock_guard<std::mutex> g(mLock);
        int busy = 0;
        std::size_t done = 0;
        while (done < n)
        {
            ssize_t const w = plat_write(mFd, p + done, n - done);
            if (w >= 0)
            {
                done += static_cast<std::size_t>(w);
                continue;
            }
            if (errno == EINTR)
            {
                continue;
            }
            if (errno != EAGAIN)
            {
                consoleError("File Upload: Error write errno: %d", errno);
                return false;
            }
            if (++busy == 1)
            {
                consoleError("File Upload: Error write  errno: EAGAINH will continue");
            }
            if (busy > kEagainTries)
            {
                consoleError("File Upload: Error write errno: EAGAINH will stop");
                return false;
            }
        }
        return true;
    }

private:
    std::mutex mLock;
    std::string mPath;
    int mFd = -1;
    bool mOpenFailed = false;
};

std::string baseName(std::string const& path)
{
    std::size_t const cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::uint64_t nowMs()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
}

std::uint32_t gTransfers = 0;

void progress(long long sent, long long size)
{
    status("uploading ... %lld/%lld kb (%lld%%)", sent / 1024, size / 1024, size > 0 ? sent * 100 / size : 100);
}

// The whole file as packets; true when every byte was sent.
bool upload(Console& console, int fd, std::string const& path, std::size_t packetSize, long delayMs)
{
    struct stat st;
    if (packetSize < kMinPacket || fd < 0 || fstat(fd, &st) != 0)
    {
        return false;
    }
    long long const size = static_cast<long long>(st.st_size);
    std::uint64_t const mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
                                static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
    std::uint32_t const id = static_cast<std::uint32_t>(nowMs()) + gTransfers++;
    std::string const name = baseName(path);
    std::vector<std::uint8_t> packet(packetSize, 0);
    std::memcpy(packet.data(), "UPL", 3);
    packet[3] = 1;
    put32(&packet[8], id);
    put32(&packet[12], static_cast<std::uint32_t>(getpid()));
    std::uint32_t flags = FLAG_FIRST;
    std::size_t offset = kHeaderSize + kFileHeaderSize + name.size() + 1;
    put64(&packet[24], mtime);
    put32(&packet[32], 0);
    put32(&packet[36], static_cast<std::uint32_t>(name.size() + 1));
    std::memcpy(&packet[40], name.c_str(), name.size() + 1);
    uLong crc = crc32(0L, Z_NULL, 0);
    long long sent = 0;
    auto lastReport = std::chrono::steady_clock::now();
    bool first = true;
    while (sent < size)
    {
        std::size_t const piece = static_cast<std::size_t>(std::min<long long>(size - sent, packetSize - offset));
        ssize_t const got = pread(fd, &packet[offset], piece, sent);
        if (got != static_cast<ssize_t>(piece))
        {
            error("Failed to read %d bytes from file '%s'", static_cast<int>(piece), path.c_str());
            std::memset(&packet[offset + static_cast<std::size_t>(std::max<ssize_t>(got, 0))], 0,
                        piece - static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        }
        crc = crc32(crc, &packet[offset], static_cast<uInt>(piece));
        sent += static_cast<long long>(piece);
        bool const last = sent >= size;
        if (last)
        {
            flags |= FLAG_LAST;
        }
        put32(&packet[4], flags);
        put32(&packet[16], last ? static_cast<std::uint32_t>(crc) : 0u);
        put32(&packet[20], static_cast<std::uint32_t>(piece));
        if (!console.write(packet.data(), offset + piece))
        {
            return false;
        }
        auto const now = std::chrono::steady_clock::now();
        if (first || last || now - lastReport > std::chrono::milliseconds(1000))
        {
            progress(sent, size);
            lastReport = now;
        }
        first = false;
        if (!last && delayMs > 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        }
        flags = 0;
        offset = kHeaderSize;
    }
    return true;
}

void archive(std::string const& path, std::string const& dir)
{
    std::string const to = dir + "/" + baseName(path);
    status("Moving file %s to %s", path.c_str(), to.c_str());
    if (rename(path.c_str(), to.c_str()) != 0)
    {
        error("Error moving file %s", path.c_str());
    }
}

void singlePass(Console& console, Settings const& s)
{
    std::vector<std::pair<std::string, int>> open;
    for (std::string const& f : s.files)
    {
        int const fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
        {
            error("Error opening file %s: error=%d", f.c_str(), errno);
            break;
        }
        open.emplace_back(f, fd);
    }
    for (auto const& [path, fd] : open)
    {
        status("Uploading %s (packet size %d, delay %d)", path.c_str(), static_cast<int>(s.packetSize),
               static_cast<int>(s.delayMs));
        if (!upload(console, fd, path, s.packetSize, s.delayMs))
        {
            error("Error uploading file %s", path.c_str());
            break;
        }
        if (s.remove)
        {
            status("Removing file '%s'", path.c_str());
            if (unlink(path.c_str()) == 0)
            {
                continue;
            }
            error("Error removing file '%s': errno=%d", path.c_str(), errno);
        }
        if (!s.archiveDir.empty())
        {
            archive(path, s.archiveDir);
        }
    }
    for (auto const& f : open)
    {
        close(f.second);
    }
}

struct Candidate
{
    long long size = 0;
    bool drop = false;
};

// One scan of the upload directory.
void scan(Console& console, Settings const& s, std::map<std::string, Candidate>& candidates,
          std::set<std::string>& uploaded)
{
    DIR* d = opendir(s.uploadDir.c_str());
    if (d == nullptr)
    {
        return;
    }
    std::vector<std::string> names;
    for (dirent* e; (e = readdir(d)) != nullptr;)
    {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (std::string const& n : names)
    {
        std::string const path = s.uploadDir + "/" + n;
        struct stat st;
        // Regular files only: a symlink is never followed.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uploaded.count(path) != 0)
        {
            continue;
        }
        auto c = candidates.find(path);
        if (c == candidates.end())
        {
            candidates[path] = Candidate{static_cast<long long>(st.st_size), false};
            continue;
        }
        if (c->second.size != static_cast<long long>(st.st_size))
        {
            c->second = Candidate{static_cast<long long>(st.st_size), false};
            continue;
        }
        c->second.drop = true;
        int const fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat opened;
        if (fd < 0 || fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        {
            if (fd >= 0)
            {
                close(fd);
            }
            continue;
        }
        status("Uploading %s (packet size %d, delay %d)", path.c_str(), static_cast<int>(s.packetSize),
               static_cast<int>(s.delayMs));
        bool const ok = upload(console, fd, path, s.packetSize, s.delayMs);
        close(fd);
        bool removed = false;
        if (ok)
        {
            if (s.remove)
            {
                status("Removing file '%s'", path.c_str());
                removed = unlink(path.c_str()) == 0;
                if (!removed)
                {
                    error("Error removing file '%s': errno=%d", path.c_str(), errno);
                    uploaded.insert(path);
                }
            }
            else
            {
                uploaded.insert(path);
            }
        }
        else
        {
            error("Error uploading %s", path.c_str());
        }
        if (!s.archiveDir.empty() && !(s.remove && (removed || !ok)))
        {
            archive(path, s.archiveDir);
        }
    }
    for (auto it = uploaded.begin(); it != uploaded.end();)
    {
        struct stat st;
        it = lstat(it->c_str(), &st) != 0 ? uploaded.erase(it) : std::next(it);
    }
    for (auto it = candidates.begin(); it != candidates.end();)
    {
        if (it->second.drop)
        {
            it = candidates.erase(it);
        }
        else
        {
            it->second.drop = true;
            ++it;
        }
    }
}

void daemonLoop(Console& console, Settings const& s)
{
    struct stat st;
    if (stat(s.uploadDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    {
        error("Upload directory does not exist: %s", s.uploadDir.c_str());
        return;
    }
    gDaemon = true;
    if (plat_procmgr_daemon(0, PLAT_PROCMGR_DAEMON_NOCHDIR | PLAT_PROCMGR_DAEMON_NOCLOSE) != 0)
    {
        error("cannot detach: errno=%d", errno);
        return;
    }
    // A served descriptor is a connection of its process: the detached one
    // opens its own.
    if (!console.open())
    {
        error("Error opening multicore console %c", s.console);
        return;
    }
    status("watching %s", s.uploadDir.c_str());
    std::map<std::string, Candidate> candidates;
    std::set<std::string> uploaded;
    for (;;)
    {
        if (console.loggerConnected())
        {
            scan(console, s, candidates, uploaded);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(s.intervalMs));
    }
}

void usage()
{
    printf("ConsoleXfer - send files to the multicore console\n"
           "\n"
           "ConsoleXfer [options] [file...]\n"
           "  -p SIZE   packet size in bytes (default 4096; at least 512, at most 1048576)\n"
           "  -d MS     delay after each packet but the last of a file (default 0)\n"
           "  -c X      console letter or digit (default F)\n"
           "  -D DIR    daemon mode: watch this upload directory\n"
           "  -a DIR    move uploaded files into this archive directory\n"
           "  -r        remove each successfully uploaded file\n"
           "  -i MS     poll interval of the upload directory (default 5000)\n"
           "  -v        verbose status output\n"
           "\n"
           "Use ConsoleUnpack to extract the file(s) from the multicore log file.\n");
}

bool number(char const* text, long lo, long hi, long* out)
{
    char* end = nullptr;
    errno = 0;
    long const v = strtol(text, &end, 10);
    if (end == text || *end != 0 || errno != 0 || v < lo || v > hi)
    {
        return false;
    }
    *out = v;
    return true;
}

// 1: parsed; 0: help shown; -1: bad usage.
int parse(int argc, char** argv, Settings& s)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string const a = argv[i];
        if (a == "-h" || a == "--help")
        {
            usage();
            return 0;
        }
        if (a.size() < 2 || a[0] != '-')
        {
            s.files.push_back(a);
            continue;
        }
        char const opt = a[1];
        if (opt == 'r' || opt == 'v')
        {
            if (a.size() != 2)
            {
                return -1;
            }
            (opt == 'r' ? s.remove : s.verbose) = true;
            continue;
        }
        if (std::strchr("pdcDai", opt) == nullptr)
        {
            return -1;
        }
        std::string value = a.substr(2);
        if (value.empty())
        {
            if (i + 1 >= argc || argv[i + 1][0] == '-')
            {
                return -1;
            }
            value = argv[++i];
        }
        long n = 0;
        switch (opt)
        {
        case 'p':
            if (!number(value.c_str(), 0, static_cast<long>(kMaxPacket), &n))
            {
                return -1;
            }
            s.packetSize = std::max<std::size_t>(static_cast<std::size_t>(n), kMinPacket);
            break;
        case 'd':
            if (!number(value.c_str(), 0, 3600000, &s.delayMs))
            {
                return -1;
            }
            break;
        case 'i':
            if (!number(value.c_str(), 0, 86400000, &s.intervalMs))
            {
                return -1;
            }
            break;
        case 'c':
            if (std::isalnum(static_cast<unsigned char>(value[0])) == 0)
            {
                return -1;
            }
            s.console = value[0];
            break;
        case 'D':
            s.uploadDir = value;
            break;
        default:
            s.archiveDir = value;
            break;
        }
    }
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    Settings s;
    int const parsed = parse(argc, argv, s);
    if (parsed <= 0)
    {
        if (parsed < 0)
        {
            fprintf(stderr, "Bad Usage.\n");
        }
        return parsed < 0 ? 255 : 0;
    }
    gVerbose = s.verbose;
    Console console(s.console);
    if (!console.open())
    {
        error("Error opening multicore console %c", s.console);
        return 0;
    }
    if (!console.loggerConnected())
    {
        error("No logger connected to multicore");
        return 0;
    }
    if (s.uploadDir.empty())
    {
        singlePass(console, s);
    }
    else
    {
        daemonLoop(console, s);
    }
    return 0;
}
