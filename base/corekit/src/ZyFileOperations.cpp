#include <corekit/ZyFileOperations.hpp>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <plat/neutrino.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

namespace
{
std::atomic<unsigned int> gUniqueCounter(0);

bool statusOf(int (*call)(const char*, struct stat*), CZyPath const& path, CZyFileStatus& status)
{
    return zyErrnoSafe(call)(path.c_str(), static_cast<struct stat*>(&status)) == 0;
}

int doStat(const char* p, struct stat* s)
{
    return ::stat(p, s);
}
int doLstat(const char* p, struct stat* s)
{
    return ::lstat(p, s);
}

// readdir with the entry copied, name included, into the caller's record.
template <class Entry, class Read> int copyingRead(DIR* dir, Entry* entry, Entry** result, Read read)
{
    if (entry == nullptr || result == nullptr)
    {
        return errno;
    }
    Entry* found;
    do
    {
        errno = 0;
        found = read(dir);
    } while (found == nullptr && errno == EINTR);
    if (found == nullptr)
    {
        *result = nullptr;
        return errno; // 0 at the end of the directory
    }
    const std::size_t fixed = offsetof(Entry, d_name);
    std::memcpy(entry, found, fixed);
    std::strncpy(entry->d_name, found->d_name, sizeof entry->d_name - 1);
    entry->d_name[sizeof entry->d_name - 1] = '\0';
    *result = entry;
    return 0;
}
} // namespace

extern "C"
{
    DIR* marlock_qnx_safe_opendir(const char* path)
    {
        DIR* dir;
        do
        {
            dir = ::opendir(path);
        } while (dir == nullptr && errno == EINTR);
        return dir;
    }

    int marlock_qnx_safe_closedir(DIR* dir)
    {
        int r;
        do
        {
            r = ::closedir(dir);
        } while (r != 0 && errno == EINTR);
        return r;
    }

    int marlock_qnx_safe_readdir_r(DIR* dir, struct dirent* entry, struct dirent** result)
    {
        return copyingRead(dir, entry, result, &::readdir);
    }

    int marlock_qnx_safe_readdir64_r(DIR* dir, struct dirent64* entry, struct dirent64** result)
    {
        return copyingRead(dir, entry, result, &::readdir64);
    }
}

bool ZyFileOperations::getFileStatus(CZyPath const& path, CZyFileStatus& status)
{
    return statusOf(&doStat, path, status);
}

bool ZyFileOperations::getSymlinkStatus(CZyPath const& path, CZyFileStatus& status)
{
    return statusOf(&doLstat, path, status);
}

bool ZyFileOperations::remove(CZyPath const& path)
{
    return zyErrnoSafe(&::remove)(path.c_str()) == 0;
}

bool ZyFileOperations::rename(CZyPath const& from, CZyPath const& to)
{
    return zyErrnoSafe(&::rename)(from.c_str(), to.c_str()) == 0;
}

bool ZyFileOperations::createSymlink(CZyPath const& target, CZyPath const& link)
{
    return zyErrnoSafe(&::symlink)(target.c_str(), link.c_str()) == 0;
}

bool ZyFileOperations::makeDir(CZyPath const& path, int mode)
{
    return zyErrnoSafe(&::mkdir)(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool ZyFileOperations::makeDirRecursive(CZyPath const& path, int mode)
{
    const CZyPath parent(path.getBranch());
    if (!parent.getString().isEmpty() && !parent.isRoot())
    {
        if (!makeDirRecursive(parent, mode) && errno != EEXIST)
        {
            return false;
        }
        return makeDir(path, mode);
    }
    CZyFileStatus status;
    if (getFileStatus(path, status))
    {
        if (status.isDirectory() || status.isSymlink())
        {
            return true;
        }
        errno = ENOTDIR;
        return false;
    }
    return makeDir(path, mode);
}

bool ZyFileOperations::setPermissions(CZyPath const& path, int mode)
{
    return zyErrnoSafe(&::chmod)(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool ZyFileOperations::changeDir(CZyPath const& path)
{
    return zyErrnoSafe(&::chdir)(path.c_str()) == 0;
}

CZyPath ZyFileOperations::getCurrentDir()
{
    char buffer[CZyPath::sMaxLength];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
    {
        return CZyPath();
    }
    return CZyPath(buffer);
}

bool ZyFileOperations::isGranted(CZyPath const& path, unsigned int mode, bool* error)
{
    const bool granted = zyErrnoSafe(&::access)(path.c_str(), static_cast<int>(mode)) == 0;
    if (error != nullptr)
    {
        *error = !granted && errno != EACCES;
    }
    return granted;
}

bool ZyFileOperations::getFileSystemType(CZyPath const& path, char* buffer, unsigned int length)
{
    if (buffer == nullptr || length == 0)
    {
        errno = EINVAL;
        return false;
    }
    // The file system's type name, read from the mount table of the kernel.
    struct stat st;
    if (zyErrnoSafe(&doStat)(path.c_str(), &st) != 0)
    {
        return false;
    }
    std::FILE* mounts = std::fopen("/proc/self/mountinfo", "re");
    if (mounts == nullptr)
    {
        return false;
    }
    char line[4096];
    char type[256] = "";
    bool found = false;
    while (std::fgets(line, sizeof line, mounts) != nullptr)
    {
        unsigned int major = 0, minor = 0;
        if (std::sscanf(line, "%*d %*d %u:%u", &major, &minor) != 2 || makedev(major, minor) != st.st_dev)
        {
            continue;
        }
        const char* sep = std::strstr(line, " - ");
        if (sep != nullptr && std::sscanf(sep + 3, "%255s", type) == 1)
        {
            found = true; // later mounts on the same device win
        }
    }
    std::fclose(mounts);
    if (!found)
    {
        errno = ENOENT;
        return false;
    }
    std::strncpy(buffer, type, length);
    if (std::memchr(buffer, '\0', length) == nullptr)
    {
        errno = EINVAL;
        return false;
    }
    for (char* p = buffer; *p != '\0'; ++p)
    {
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    return true;
}

bool ZyFileOperations::createUniqueFile(CZyPath& pattern, CZyFileHandle& handle)
{
    if (!pattern.isValid())
    {
        errno = EINVAL;
        return false;
    }
    const CZyString branch = pattern.getBranch();
    const CZyString leaf = pattern.getLeaf();
    const char* leafText = leaf.getBuffer();
    const char* star = std::strrchr(leafText, '*');
    if (star == nullptr)
    {
        errno = EINVAL;
        return false;
    }
    const CZyString prefix(leafText, static_cast<unsigned int>(star - leafText));
    const char* suffix = star + 1;
    handle.close();
    for (;;)
    {
        char name[CZyPath::sMaxLength];
        const unsigned int counter = gUniqueCounter.fetch_add(1);
        const int n = std::snprintf(name, sizeof name, "%s/%s%d-%d-%u-%u%s", branch.getBuffer(), prefix.getBuffer(),
                                    static_cast<int>(::getpid()), plat_thread_self(),
                                    static_cast<unsigned int>(::time(nullptr)), counter, suffix);
        if (n < 0 || n >= static_cast<int>(sizeof name))
        {
            errno = EINVAL;
            return false;
        }
        pattern = CZyPath(name);
        if (handle.open(pattern, O_RDWR | O_CREAT | O_EXCL))
        {
            return true;
        }
        if (errno != EEXIST)
        {
            return false;
        }
    }
}

bool ZyFileOperations::recursiveRemove(CZyPath const& path)
{
    if (zyErrnoSafe(&::unlink)(path.c_str()) == 0)
    {
        return true;
    }
    DIR* dir = marlock_qnx_safe_opendir(path.c_str());
    if (dir == nullptr)
    {
        return false;
    }
    struct dirent entry;
    struct dirent* result = nullptr;
    for (;;)
    {
        const int err = marlock_qnx_safe_readdir_r(dir, &entry, &result);
        if (err != 0)
        {
            marlock_qnx_safe_closedir(dir);
            errno = err;
            return false;
        }
        if (result == nullptr)
        {
            break;
        }
        if (std::strcmp(entry.d_name, ".") == 0 || std::strcmp(entry.d_name, "..") == 0)
        {
            continue;
        }
        char child[CZyPath::sMaxLength];
        const int n = std::snprintf(child, sizeof child, "%s/%s", path.c_str(), entry.d_name);
        if (n < 0 || n >= static_cast<int>(sizeof child) || !recursiveRemove(CZyPath(child)))
        {
            if (n >= static_cast<int>(sizeof child))
            {
                errno = ENAMETOOLONG;
            }
            const int saved = errno;
            marlock_qnx_safe_closedir(dir);
            errno = saved;
            return false;
        }
    }
    marlock_qnx_safe_closedir(dir);
    return zyErrnoSafe(&::rmdir)(path.c_str()) == 0;
}
