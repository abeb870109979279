#include <communication/Logging.h>
#include <communication/ScreenWindowDirIterator.hpp>

#include <plat/syspath.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace communication
{
namespace
{

const size_t kPathSize = 1024;

// The executable's path as the kernel publishes it.
bool executableOf(uint64_t pid, char* path, size_t size)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%llu/exe", static_cast<unsigned long long>(pid));
    const ssize_t n = ::readlink(link, path, size - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return true;
}

const char* baseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

std::string screenDir()
{
    return plat_system_path("/dev/screen");
}

} // namespace

size_t getPidNameForId(uint64_t pid, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = '\0';
    char path[kPathSize];
    if (!executableOf(pid, path, sizeof path))
        return 0;
    const char* name = baseName(path);
    size_t n = std::strlen(name);
    if (n > size - 1)
        n = size - 1;
    std::memcpy(buffer, name, n);
    buffer[n] = '\0';
    return n;
}

int64_t getIdForPidName(const char* name)
{
    if (!name)
        return -1;
    DIR* d = ::opendir("/proc");
    if (!d)
        return -1;
    int64_t found = -1;
    char path[kPathSize];
    while (found < 0)
    {
        struct dirent* e = ::readdir(d);
        if (!e)
            break;
        char* end = nullptr;
        const unsigned long long pid = std::strtoull(e->d_name, &end, 10);
        if (pid < 1 || *end)
            continue;
        if (executableOf(pid, path, sizeof path) && std::strcmp(baseName(path), name) == 0)
            found = int64_t(pid);
    }
    ::closedir(d);
    return found;
}

bool ScreenWindowDirIterator::DirEntry::setName(const char* dirName)
{
    if (!dirName || std::strlen(dirName) < 4 || std::strncmp(dirName, "win-", 4) != 0)
        return false;
    name = dirName;
    window = uint32_t(std::strtoul(dirName + 4, nullptr, 10));
    return true;
}

void ScreenWindowDirIterator::DirEntry::createFilename(char* buffer, size_t size) const
{
    if (process)
        std::snprintf(buffer, size, "%s/%s/%s/%s", screenDir().c_str(), process, name, name);
    else
        std::snprintf(buffer, size, "%s/%lu/%s/%s", screenDir().c_str(), static_cast<unsigned long>(pid), name, name);
}

ScreenWindowDirIterator::ScreenWindowDirIterator()
    : m_lastWindow(0xFFFFFFFFu), m_path(static_cast<char*>(std::calloc(kPathSize, 1))), m_screenDir(nullptr),
      m_screenEntry(nullptr), m_processDir(nullptr), m_processEntry(nullptr)
{
    if (!m_path)
        return;
    m_screenDir = ::opendir(screenDir().c_str());
    if (!m_screenDir)
        return;
    nextProcessDir();
    if (m_screenDir)
    {
        openProcessDir();
        nextWindowDir();
    }
}

ScreenWindowDirIterator::~ScreenWindowDirIterator()
{
    if (m_processDir)
        ::closedir(m_processDir);
    if (m_screenDir)
        ::closedir(m_screenDir);
    std::free(m_path);
}

void ScreenWindowDirIterator::nextProcessDir()
{
    while (m_screenDir)
    {
        m_screenEntry = ::readdir(m_screenDir);
        if (!m_screenEntry)
        {
            ::closedir(m_screenDir);
            m_screenDir = nullptr;
            return;
        }
        const char* n = m_screenEntry->d_name;
        if (!n[0] || std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0 || !std::isdigit(uint8_t(n[0])))
            continue;
        m_entry.pid = uint32_t(std::strtoul(n, nullptr, 10));
        m_entry.process = n;
        return;
    }
}

bool ScreenWindowDirIterator::openProcessDir()
{
    if (m_processDir)
        ::closedir(m_processDir);
    // Window numbers repeat only within a process: another process's window
    // of the same number is a window of its own.
    m_lastWindow = 0xFFFFFFFFu;
    // By its own name: the windows of "12ab" lie there, not in "12".
    std::snprintf(m_path, kPathSize, "%s/%s", screenDir().c_str(), m_entry.process);
    m_processDir = ::opendir(m_path);
    return m_processDir != nullptr;
}

void ScreenWindowDirIterator::nextWindowDir()
{
    while (m_screenDir)
    {
        while (m_processDir)
        {
            m_processEntry = ::readdir(m_processDir);
            if (!m_processEntry)
                break;
            const char* n = m_processEntry->d_name;
            if (!n[0] || std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0 || !m_entry.setName(n))
                continue;
            // A repeated number or a missing file is passed over; the
            // process's later windows are still visited.
            if (m_entry.window == m_lastWindow)
                continue;
            m_lastWindow = m_entry.window;
            m_entry.createFilename(m_path, kPathSize);
            struct stat st;
            if (::stat(m_path, &st) == 0)
                return;
        }
        if (m_processDir)
        {
            ::closedir(m_processDir);
            m_processDir = nullptr;
        }
        nextProcessDir();
        if (m_screenDir)
            openProcessDir();
    }
}

const char* ScreenWindowDirIterator::readIdString()
{
    static const char kKey[] = "id string = ";
    m_entry.createFilename(m_path, kPathSize);
    FILE* f = std::fopen(m_path, "re");
    if (!f)
    {
        COMM_ERROR("[communication::ScreenWindowDirIterator::readIdString:%d] ERROR: cant open %s", 178, m_path);
        m_path[0] = '\0';
        return m_path;
    }
    char line[kPathSize];
    m_path[0] = '\0';
    while (std::fgets(line, sizeof line, f))
    {
        if (std::strncmp(line, kKey, sizeof kKey - 1) != 0)
            continue;
        const char* text = line + sizeof kKey - 1;
        size_t n = std::strlen(text);
        if (n > 0 && text[n - 1] == '\n')
            --n;
        std::memcpy(m_path, text, n);
        m_path[n] = '\0';
        break;
    }
    std::fclose(f);
    return m_path;
}

} // namespace communication
