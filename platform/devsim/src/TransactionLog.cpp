#include <devsim/TransactionLog.hpp>

#include <plat/neutrino.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devsim
{

namespace
{
int mkdirs(const std::string& dir)
{
    for (size_t at = 1; at <= dir.size(); ++at)
    {
        if (at != dir.size() && dir[at] != '/')
            continue;
        std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}
} // namespace

TransactionLog::~TransactionLog()
{
    close();
}

std::string TransactionLog::defaultPath(const std::string& board)
{
    const char* dir = plat_runtime_dir();
    return std::string(dir ? dir : ".") + "/nodes/" + plat_node_name() + "/devsim/" + board + ".log";
}

int TransactionLog::open(const std::string& path)
{
    close();
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
    {
        int err = mkdirs(path.substr(0, slash));
        if (err)
            return err;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return errno;
    std::lock_guard<std::mutex> g(m_mu);
    m_fd = fd;
    m_seq = 0;
    m_path = path;
    return 0;
}

void TransactionLog::close()
{
    std::lock_guard<std::mutex> g(m_mu);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool TransactionLog::isOpen() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return m_fd >= 0;
}

void TransactionLog::write(const std::string& kind, const std::string& path, const std::string& fields)
{
    std::lock_guard<std::mutex> g(m_mu);
    if (m_fd < 0)
        return;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char head[64];
    int n = std::snprintf(head, sizeof head, "%llu %lld ", (unsigned long long)++m_seq,
                          (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
    std::string line;
    line.reserve((size_t)n + kind.size() + path.size() + fields.size() + 3);
    line.append(head, (size_t)n);
    line += kind;
    line += ' ';
    line += path;
    if (!fields.empty())
    {
        line += ' ';
        line += fields;
    }
    line += '\n';
    // One write per line: readers never see half a line of another writer.
    size_t off = 0;
    while (off < line.size())
    {
        ssize_t w = ::write(m_fd, line.data() + off, line.size() - off);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        off += (size_t)w;
    }
}

std::string TransactionLog::bytes(const char* name, const uint8_t* data, size_t n)
{
    std::string s = name;
    s += '=';
    if (n <= kFullRun)
        return s + toHex(data, n);
    char sum[48];
    std::snprintf(sum, sizeof sum, "len=%zu crc=%08X head=", n, (unsigned)crc32(data, n));
    return s + sum + toHex(data, kHead);
}

std::string TransactionLog::hex32(const char* name, uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "=%08X", (unsigned)v);
    return name + std::string(b);
}

std::string TransactionLog::hex8(const char* name, uint8_t v)
{
    char b[8];
    std::snprintf(b, sizeof b, "=%02X", (unsigned)v);
    return name + std::string(b);
}

} // namespace devsim
