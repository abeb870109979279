/*
 * Keeps a transaction log as text lines in a memory-mapped file, each with a sequence number, a
 * monotonic time in nanoseconds, a kind, a path and optional fields. open maps the full kMaxBytes
 * at once, write has reserve grow the file under that mapping and then copies the line in, and
 * close trims the file to the bytes used. m_mu guards this state, so numbers and lines come in the
 * same order. The static helpers format fields and touch no state.
 */
#include <devsim/TransactionLog.hpp>

#include <plat/neutrino.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devsim
{

namespace
{
// Makes every leading part in turn: "/a/b" gives "/a" and then "/a/b". Starting at 1 skips the
// leading slash, and a part that exists already is no error.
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

namespace
{
// The file grows by this much; the mapping covers kMaxBytes from the start.
constexpr size_t kGrowth = size_t(1) << 20;
} // namespace

// Closes the former log first, so after a failure here the log is closed and write drops its
// lines. Gives 0 or an errno value.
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
    // An existing log is emptied, and a symbolic link as the last part of the path makes the open
    // fail.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return errno;
    // The file is still empty here. Touching a mapped page past its end would raise SIGBUS, so
    // nothing may be written before reserve has grown the file.
    void* map = mmap(nullptr, kMaxBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
    {
        // Saved first, since ::close may change errno.
        int err = errno;
        ::close(fd);
        return err;
    }
    std::lock_guard<std::mutex> g(m_mu);
    m_fd = fd;
    m_map = static_cast<char*>(map);
    m_len = 0;
    m_fileSize = 0;
    m_seq = 0;
    m_path = path;
    return 0;
}

void TransactionLog::close()
{
    std::lock_guard<std::mutex> g(m_mu);
    if (m_map)
        munmap(m_map, kMaxBytes);
    m_map = nullptr;
    if (m_fd >= 0)
    {
        if (ftruncate(m_fd, (off_t)m_len) != 0)
        {
            // The zero tail stays; readers stop at it.
        }
        ::close(m_fd);
    }
    m_fd = -1;
}

bool TransactionLog::isOpen() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return m_fd >= 0;
}

// Needs m_mu held and the log open. Sizes go up in whole steps: an end of 1 gives 1 MiB, an end of
// 1 MiB plus one byte gives 2 MiB, and kMaxBytes caps the last step.
bool TransactionLog::reserve(size_t end)
{
    if (end <= m_fileSize)
        return true;
    if (end > kMaxBytes)
        return false;
    size_t size = std::min(kMaxBytes, (end + kGrowth - 1) / kGrowth * kGrowth);
    if (ftruncate(m_fd, (off_t)size) != 0)
        return false;
    // The new pages faulted in at once, not one by one on the lines' path
    // (best effort: older kernels fault them as they are written).
    madvise(m_map + m_fileSize, size - m_fileSize, MADV_POPULATE_WRITE);
    m_fileSize = size;
    return true;
}

void TransactionLog::write(const std::string& kind, const std::string& path, const std::string& fields)
{
    std::lock_guard<std::mutex> g(m_mu);
    if (m_fd < 0)
        return;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // to_chars, not printf: the line is on every transfer's path.
    char head[48];
    // A 64-bit number takes at most 20 characters, so two of them with their spaces need 42 of the
    // 48 bytes.
    char* at = std::to_chars(head, head + 20, (unsigned long long)(m_seq + 1)).ptr;
    *at++ = ' ';
    at = std::to_chars(at, at + 20, (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec).ptr;
    *at++ = ' ';
    // The member string keeps its capacity between calls, which spares an allocation for most
    // lines.
    std::string& line = m_line;
    line.clear();
    line.append(head, (size_t)(at - head));
    line += kind;
    line += ' ';
    line += path;
    if (!fields.empty())
    {
        line += ' ';
        line += fields;
    }
    line += '\n';
    if (!reserve(m_len + line.size()))
        return; // full: the line is dropped, its number not used
    std::memcpy(m_map + m_len, line.data(), line.size());
    m_len += line.size();
    ++m_seq;
}

// Up to kFullRun bytes are shown whole, so 0A FF under the name mosi gives mosi=0AFF. Longer runs
// give their length, checksum and first kHead bytes.
std::string TransactionLog::bytes(const char* name, const uint8_t* data, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s = name;
    s += '=';
    if (n <= kFullRun)
    {
        size_t at = s.size();
        s.resize(at + 2 * n);
        for (size_t i = 0; i < n; ++i)
        {
            s[at + 2 * i] = digits[data[i] >> 4];
            s[at + 2 * i + 1] = digits[data[i] & 15];
        }
        return s;
    }
    char sum[64];
    char* at = sum;
    std::memcpy(at, "len=", 4);
    at = std::to_chars(at + 4, at + 28, (unsigned long long)n).ptr;
    std::memcpy(at, " crc=", 5);
    at += 5;
    uint32_t crc = crc32(data, n);
    // Highest digit first and always eight of them, leading zeros included.
    for (int i = 7; i >= 0; --i)
        *at++ = digits[(crc >> (4 * i)) & 15];
    std::memcpy(at, " head=", 6);
    at += 6;
    // kHead may not exceed kFullRun + 1, or this would read past short data, and its digits must
    // fit in what the parts before leave of sum.
    for (size_t i = 0; i < kHead; ++i)
    {
        *at++ = digits[data[i] >> 4];
        *at++ = digits[data[i] & 15];
    }
    s.append(sum, (size_t)(at - sum));
    return s;
}

// A value of 0x1A under the name cmd gives cmd=0000001A.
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
