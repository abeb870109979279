// Named shared memory and semaphores in the node's shm directory (plat/shm.h).
#include <plat/shm.h>

#include <plat/neutrino.h>

#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Keeps each named object as an ordinary file in a directory per node, so processes sharing the
// runtime directory and node name meet on the same file. Shared memory calls hand out a file
// descriptor, while semaphore calls map a sem_t from the file and return its address. Both paths
// check the name first, then build the path, then settle creation races by retrying between open
// and exclusive create. Failures are reported through errno.
constexpr size_t kMaxName = 255;

// Accepts one leading slash and no other, with 2 to 255 characters in all, so the name stays a
// single entry inside the shm directory.
bool validName(const char* name)
{
    if (name == nullptr || name[0] != '/')
        return false;
    // Stops counting at 256, which is enough to know that a name is too long.
    const size_t n = strnlen(name, kMaxName + 1);
    if (n < 2 || n > kMaxName || std::strchr(name + 1, '/') != nullptr)
        return false;
    return std::strcmp(name, "/.") != 0 && std::strcmp(name, "/..") != 0;
}

// The node's shm directory, made on first use.
std::string shmDir()
{
    const char* runtime = plat_runtime_dir();
    const char* node = plat_node_name();
    // With runtime "/run/p" and no node name this gives "/run/p/nodes/local/shm".
    std::string dir = std::string(runtime ? runtime : "") + "/nodes/" + (node && *node ? node : "local") + "/shm";
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0)
    {
        // Makes each parent in turn: "/a/b" tries "/a", then "/a/b". Results are ignored because
        // existing parents fail with EEXIST; a directory still absent makes the later open fail.
        for (size_t i = 1; i <= dir.size(); ++i)
            if (i == dir.size() || dir[i] == '/')
                ::mkdir(dir.substr(0, i).c_str(), 0700);
    }
    return dir;
}

int openPath(const std::string& path, int oflag, mode_t mode)
{
    int fd;
    do
        fd = ::open(path.c_str(), oflag | O_CLOEXEC | O_NOFOLLOW, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens path, creating it with exactly `mode` when O_CREAT asks for it.
int openObject(const std::string& path, int oflag, mode_t mode)
{
    if (!(oflag & O_CREAT))
        return openPath(path, oflag, 0);
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        // An existing object is opened without O_CREAT first, so its mode is left alone; only the
        // process that creates it sets the mode.
        if (!(oflag & O_EXCL))
        {
            const int fd = openPath(path, oflag & ~O_CREAT, 0);
            if (fd >= 0 || errno != ENOENT)
                return fd;
        }
        const int fd = openPath(path, oflag | O_EXCL, mode);
        // The umask has already cut the mode given to open: 0666 under umask 022 arrives as 0644,
        // and fchmod restores 0666.
        if (fd >= 0)
        {
            ::fchmod(fd, mode & 07777);
            return fd;
        }
        // Created by another process between the two opens: open that one.
        if (errno != EEXIST || (oflag & O_EXCL))
            return -1;
    }
    // In each round the name was absent at the first open and present at the second.
    errno = EAGAIN;
    return -1;
}

// Takes over fd and closes it on every path; the mapping outlives the descriptor. A file shorter
// than a sem_t is refused, since touching a mapped page past its end raises SIGBUS.
sem_t* mapSemaphore(int fd)
{
    struct stat st;
    void* p = MAP_FAILED;
    if (::fstat(fd, &st) != 0)
    {
        // errno from fstat
    }
    else if (static_cast<size_t>(st.st_size) < sizeof(sem_t))
        errno = EINVAL;
    else
        p = ::mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return p == MAP_FAILED ? SEM_FAILED : static_cast<sem_t*>(p);
}

// A new semaphore object, fully made under a temporary name and then linked
// to path. 1 linked, 0 path exists already, -1 failed.
int createSemaphore(const std::string& dir, const std::string& path, mode_t mode, unsigned value, sem_t** out)
{
    static std::atomic<unsigned> counter{0};
    // The pid separates processes and the counter separates calls within one process.
    const std::string tmp = dir + "/.plat-sem." + std::to_string(getpid()) + "." + std::to_string(++counter);
    const int fd = openPath(tmp, O_RDWR | O_CREAT | O_EXCL, mode);
    if (fd < 0)
        return -1;
    ::fchmod(fd, mode & 07777);
    int rc = -1;
    void* p = MAP_FAILED;
    if (::ftruncate(fd, sizeof(sem_t)) == 0)
        p = ::mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED && ::sem_init(static_cast<sem_t*>(p), 1, value) == 0)
    {
        // link fails if path exists, so it cannot replace another semaphore, and the name never
        // shows one that sem_init has not finished.
        if (::link(tmp.c_str(), path.c_str()) == 0)
        {
            *out = static_cast<sem_t*>(p);
            rc = 1;
        }
        else if (errno == EEXIST)
            rc = 0;
    }
    const int saved = errno;
    // On success the mapping belongs to the caller. The temporary name goes in either case; the
    // file lives on through path.
    if (rc != 1 && p != MAP_FAILED)
        ::munmap(p, sizeof(sem_t));
    ::unlink(tmp.c_str());
    ::close(fd);
    errno = saved;
    return rc;
}

} // namespace

extern "C"
{

    int plat_shm_open(const char* name, int oflag, mode_t mode)
    {
        if (!validName(name))
        {
            errno = EINVAL;
            return -1;
        }
        return openObject(shmDir() + name, oflag, mode);
    }

    int plat_shm_unlink(const char* name)
    {
        if (!validName(name))
        {
            errno = EINVAL;
            return -1;
        }
        return ::unlink((shmDir() + name).c_str());
    }

    sem_t* plat_sem_open(const char* name, int oflag, ...)
    {
        mode_t mode = 0;
        unsigned value = 0;
        // The mode and value arguments are passed only with O_CREAT, so they must not be read
        // without it.
        if (oflag & O_CREAT)
        {
            va_list ap;
            va_start(ap, oflag);
            mode = static_cast<mode_t>(va_arg(ap, int));
            value = va_arg(ap, unsigned);
            va_end(ap);
        }
        // Access bits such as O_RDWR are refused too; only O_CREAT and O_EXCL may be set.
        if (!validName(name) || value > static_cast<unsigned>(SEM_VALUE_MAX) || (oflag & ~(O_CREAT | O_EXCL)) != 0)
        {
            errno = EINVAL;
            return SEM_FAILED;
        }
        const std::string dir = shmDir();
        const std::string path = dir + name;
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            const int fd = openPath(path, O_RDWR, 0);
            if (fd >= 0)
            {
                if ((oflag & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
                {
                    ::close(fd);
                    errno = EEXIST;
                    return SEM_FAILED;
                }
                return mapSemaphore(fd);
            }
            if (errno != ENOENT || !(oflag & O_CREAT))
                return SEM_FAILED;
            sem_t* sem = SEM_FAILED;
            const int rc = createSemaphore(dir, path, mode, value, &sem);
            if (rc == 1)
                return sem;
            if (rc < 0)
                return SEM_FAILED;
            // Here rc is 0: the name appeared after the open above, which an exclusive create must
            // report.
            if (oflag & O_EXCL)
            {
                errno = EEXIST;
                return SEM_FAILED;
            }
            // Another process linked its semaphore first: open that one.
        }
        errno = EAGAIN;
        return SEM_FAILED;
    }

    int plat_sem_close(sem_t* sem)
    {
        if (sem == nullptr || sem == SEM_FAILED)
        {
            errno = EINVAL;
            return -1;
        }
        // Each plat_sem_open makes its own mapping, so each needs its own close. The name and
        // other mappings stay.
        return ::munmap(sem, sizeof(sem_t));
    }

    int plat_sem_unlink(const char* name)
    {
        if (!validName(name))
        {
            errno = EINVAL;
            return -1;
        }
        // Only the name goes: existing mappings keep working, and a later create under this name
        // makes a separate semaphore.
        return ::unlink((shmDir() + name).c_str());
    }

} // extern "C"
