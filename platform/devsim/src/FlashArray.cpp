#include <devsim/FlashArray.hpp>

#include "ImageFiles.hpp"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devsim
{
namespace
{
const char kStateMagic[] = "devsim-flash-state 1";
// The sidecar holds a line per unit; anything larger is not ours.
const size_t kMaxStateBytes = 64 + FlashArray::kMaxUnits * 64;

std::string stateFile(const std::string& image)
{
    return image + ".state";
}

std::string errnoText(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

bool writeAll(int fd, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0)
    {
        ssize_t const w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Writes a complete new file beside path and renames it over path.
bool replaceFile(const std::string& path, const void* data, size_t n, std::string& error)
{
    std::string const tmp = path + ".new";
    makeParentDirs(path);
    int const fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
    {
        error = errnoText("cannot create", tmp);
        return false;
    }
    // Other processes see the old file or the new one: the rename is atomic.
    bool ok = writeAll(fd, data, n);
    if (!ok)
        error = errnoText("cannot write", tmp);
    if (::close(fd) != 0 && ok)
    {
        ok = false;
        error = errnoText("cannot write", tmp);
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0)
    {
        ok = false;
        error = errnoText("cannot rename", tmp);
    }
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

// The whole file when it is at most cap bytes; false with errno ENOENT when absent.
bool readFile(const std::string& path, size_t cap, std::vector<uint8_t>& out, std::string& error)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        if (errno != ENOENT)
            error = errnoText("cannot open", path);
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok || uint64_t(st.st_size) > cap)
    {
        ::close(fd);
        error = path + ": not a regular file of at most " + std::to_string(cap) + " bytes";
        errno = EINVAL;
        return false;
    }
    out.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < out.size())
    {
        ssize_t const r = ::read(fd, out.data() + got, out.size() - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += size_t(r);
    }
    ::close(fd);
    if (got != out.size())
    {
        error = path + ": short read";
        errno = EIO;
        return false;
    }
    return true;
}

bool parseNumber(const char*& p, uint64_t max, uint64_t& out)
{
    while (*p == ' ')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long const v = std::strtoull(p, &end, 10);
    if (errno != 0 || v > max)
        return false;
    p = end;
    out = v;
    return true;
}
} // namespace

bool FlashArray::open(const Config& config, std::string& error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t total = 0;
    size_t count = 0;
    for (const FlashGroup& g : config.groups)
    {
        if (g.units == 0 || g.unitSize == 0)
        {
            error = "a group without units";
            return false;
        }
        count += g.units;
        total += uint64_t(g.units) * g.unitSize;
        if (count > kMaxUnits || total > kMaxSize)
        {
            error =
                "flash larger than " + std::to_string(kMaxUnits) + " units or " + std::to_string(kMaxSize) + " bytes";
            return false;
        }
    }
    if (count == 0)
    {
        error = "flash without units";
        return false;
    }
    m_config = config;
    m_units.clear();
    uint64_t at = 0;
    for (const FlashGroup& g : config.groups)
        for (uint32_t i = 0; i < g.units; ++i)
        {
            Unit u;
            u.start = at;
            u.size = g.unitSize;
            m_units.push_back(u);
            at += g.unitSize;
        }
    unmap();
    m_erases = 0;
    m_programs = 0;
    m_cutAfterBytes = -1;
    m_cutAtErase = -1;
    if (config.image.empty())
    {
        m_memory.assign(size_t(total), 0xFF);
        m_data = m_memory.data();
        m_size = total;
    }
    else if (!mapImage(total, error) || !loadState(stateFile(config.image), error))
    {
        unmap();
        return false;
    }
    for (Unit& u : m_units)
        u.locked = u.locked || config.lockedAtPowerUp;
    return saveLocked(error);
}

bool FlashArray::mapImage(uint64_t total, std::string& error)
{
    const std::string& path = m_config.image;
    // A new image is erased flash, put in place whole.
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT)
    {
        std::vector<uint8_t> const erased(size_t(total), 0xFF);
        if (!replaceFile(path, erased.data(), erased.size(), error))
            return false;
    }
    m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
    {
        error = errnoText("cannot open", path);
        return false;
    }
    if (!S_ISREG(st.st_mode) || uint64_t(st.st_size) != total)
    {
        error = path + ": " + std::to_string(st.st_size) + " bytes, the flash has " + std::to_string(total);
        return false;
    }
    void* const map = ::mmap(nullptr, size_t(total), PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (map == MAP_FAILED)
    {
        error = errnoText("cannot map", path);
        return false;
    }
    m_data = static_cast<uint8_t*>(map);
    m_size = total;
    return true;
}

void FlashArray::unmap()
{
    if (m_fd >= 0 && m_data)
        ::munmap(m_data, size_t(m_size));
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_memory.clear();
    m_data = nullptr;
    m_size = 0;
}

FlashArray::~FlashArray()
{
    unmap();
}

bool FlashArray::loadState(const std::string& path, std::string& error)
{
    std::vector<uint8_t> raw;
    if (!readFile(path, kMaxStateBytes, raw, error))
        return errno == ENOENT; // an image alone: new counts
    std::string const text(raw.begin(), raw.end());
    std::vector<Unit> units = m_units;
    uint64_t erases = 0, programs = 0;
    size_t lineNo = 0;
    size_t pos = 0;
    bool sawMagic = false;
    while (pos < text.size())
    {
        size_t const nl = text.find('\n', pos);
        std::string const line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        ++lineNo;
        const char* p = line.c_str();
        uint64_t a = 0, b = 0, c = 0;
        bool ok = false;
        if (lineNo == 1)
            ok = sawMagic = line == kStateMagic;
        else if (line.rfind("units ", 0) == 0)
            ok = parseNumber(p += 6, kMaxUnits, a) && *p == '\0' && a == units.size();
        else if (line.rfind("erases ", 0) == 0)
            ok = parseNumber(p += 7, UINT64_MAX, erases) && *p == '\0';
        else if (line.rfind("programs ", 0) == 0)
            ok = parseNumber(p += 9, UINT64_MAX, programs) && *p == '\0';
        else if (line.rfind("unit ", 0) == 0)
        {
            ok = parseNumber(p += 5, units.size() - 1, a) && parseNumber(p, UINT32_MAX, b) && parseNumber(p, 1, c) &&
                 *p == '\0';
            if (ok)
            {
                units[a].erases = uint32_t(b);
                units[a].locked = c != 0;
            }
        }
        else
            ok = line.empty();
        if (!ok)
        {
            error = path + ":" + std::to_string(lineNo) + ": bad line";
            return false;
        }
    }
    if (!sawMagic)
    {
        error = path + ": not a flash state file";
        return false;
    }
    m_units.swap(units);
    m_erases = erases;
    m_programs = programs;
    return true;
}

void FlashArray::powerUp()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_config.lockedAtPowerUp)
        for (Unit& u : m_units)
            u.locked = true;
    m_cutAfterBytes = -1;
    m_cutAtErase = -1;
    changed();
}

void FlashArray::changed()
{
    std::string error;
    if (!saveLocked(error))
        m_saveError = error;
}

bool FlashArray::save(std::string& error) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_saveError.empty())
    {
        error = m_saveError;
        return false;
    }
    return saveLocked(error);
}

bool FlashArray::saveLocked(std::string& error) const
{
    if (m_config.image.empty())
        return true;
    std::string state = std::string(kStateMagic) + "\nunits " + std::to_string(m_units.size()) + "\nerases " +
                        std::to_string(m_erases) + "\nprograms " + std::to_string(m_programs) + "\n";
    for (size_t i = 0; i < m_units.size(); ++i)
        state += "unit " + std::to_string(i) + " " + std::to_string(m_units[i].erases) + " " +
                 (m_units[i].locked ? "1" : "0") + "\n";
    return replaceFile(stateFile(m_config.image), state.data(), state.size(), error);
}

size_t FlashArray::unitAt(uint64_t offset) const
{
    if (offset >= m_size)
        return m_units.size();
    auto it = std::upper_bound(m_units.begin(), m_units.end(), offset,
                               [](uint64_t off, const Unit& u) { return off < u.start; });
    return size_t(it - m_units.begin()) - 1;
}

size_t FlashArray::unitExactly(uint64_t offset, uint64_t size) const
{
    size_t const u = unitAt(offset);
    if (u < m_units.size() && m_units[u].start == offset && m_units[u].size == size)
        return u;
    return m_units.size();
}

size_t FlashArray::read(uint64_t offset, void* out, size_t n) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (offset >= m_size)
        return 0;
    n = size_t(std::min<uint64_t>(n, m_size - offset));
    if (n > 0)
        std::memcpy(out, m_data + offset, n);
    return n;
}

FlashArray::Result FlashArray::program(uint64_t offset, const void* data, size_t n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Result r;
    if (offset > m_size || n > m_size - offset)
    {
        r.status = Status::range;
        return r;
    }
    if (n == 0)
        return r;
    for (size_t u = unitAt(offset); u < m_units.size() && m_units[u].start < offset + n; ++u)
        if (m_units[u].locked)
        {
            r.status = Status::locked;
            return r;
        }
    const uint8_t* in = static_cast<const uint8_t*>(data);
    size_t land = n;
    if (m_cutAfterBytes >= 0 && uint64_t(m_cutAfterBytes) < n)
    {
        // The cut byte: the first byte of its word lands when it is ours.
        uint64_t const cut = offset + uint64_t(m_cutAfterBytes);
        uint64_t const wordStart = cut & ~uint64_t(1);
        land = size_t(m_cutAfterBytes) + (wordStart == cut ? 1 : 0);
        r.status = Status::cut;
        m_cutAfterBytes = -1;
    }
    else if (m_cutAfterBytes >= 0)
        m_cutAfterBytes -= int64_t(n);
    uint8_t* to = m_data + offset;
    for (size_t i = 0; i < land; ++i)
        to[i] &= in[i];
    r.landed = land;
    if (land > 0)
    {
        ++m_programs;
        changed();
    }
    return r;
}

FlashArray::Result FlashArray::erase(size_t unit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Result r;
    if (unit >= m_units.size())
    {
        r.status = Status::range;
        return r;
    }
    Unit& u = m_units[unit];
    if (u.locked)
    {
        r.status = Status::locked;
        return r;
    }
    uint8_t* at = m_data + u.start;
    ++u.erases;
    ++m_erases;
    r.landed = 1;
    if (m_cutAtErase >= 0 && m_cutAtErase-- == 0)
    {
        std::memset(at, 0xFF, u.size / 2);
        r.status = Status::cut;
        m_cutAtErase = -1;
        changed();
        return r;
    }
    std::memset(at, 0xFF, u.size);
    if (m_config.endurance != 0 && u.erases > m_config.endurance)
        at[0] = 0x00;
    changed();
    return r;
}

bool FlashArray::locked(size_t unit) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_units.at(unit).locked;
}

void FlashArray::setLocked(size_t unit, bool locked)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_units.at(unit).locked = locked;
    changed();
}

void FlashArray::unlockAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Unit& u : m_units)
        u.locked = false;
    changed();
}

uint32_t FlashArray::eraseCount(size_t unit) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_units.at(unit).erases;
}

uint64_t FlashArray::erases() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_erases;
}

uint64_t FlashArray::programs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_programs;
}

void FlashArray::armProgramCut(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cutAfterBytes = int64_t(std::min<uint64_t>(bytes, INT64_MAX));
}

void FlashArray::armEraseCut(uint32_t nth)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cutAtErase = nth == 0 ? 0 : int64_t(nth) - 1;
}

void FlashArray::disarm()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cutAfterBytes = -1;
    m_cutAtErase = -1;
}

} // namespace devsim
