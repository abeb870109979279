// The settings page's access object, its creation protocol and the
// shared-memory and semaphore steps shared by the page writer and readers.
#include <cfgpage/SysetShAccObj.h>

#include <plat/neutrino.h>
#include <plat/shm.h>
#include <plat/slog.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Taken from the process that loads this code (the base library).
extern "C" [[noreturn]] void doFatalError(unsigned int line, const char* file, const char* text);

namespace
{

const int kSlogCode = 0x100002;
const char kVersion[] = "1.3,D=0";
// Every process attaches the lock object and writes its lock: group-writable.
const mode_t kAccessMode = 0660;

struct ErrnoKeeper
{
    int saved = errno;
    ~ErrnoKeeper() { errno = saved; }
};

void logErrno(const char* function, const char* call)
{
    const int e = errno;
    SysetPage_log(SYSETPAGE_LOG_ERROR, function, "%s: failed with <%d|%s>", call, e, std::strerror(e));
}

// Repeats call while it fails with EINTR, logging the first repetition.
template <class F> int retryEintr(const char* function, const char* warning, F call)
{
    int rc = call();
    bool logged = false;
    while (rc == -1 && errno == EINTR)
    {
        if (!logged)
        {
            SysetPage_log(SYSETPAGE_LOG_WARNING, function, "%s", warning);
            logged = true;
        }
        rc = call();
    }
    return rc;
}

SysetShAccObj* checked(SysetShAccObj* obj)
{
    if (obj == nullptr)
    {
        SysetPage_log(SYSETPAGE_LOG_ERROR, "SysetShAccObj", "Shared object pointer is NULL.");
        SysetShAccObj_fatal(__LINE__, "Shared object pointer is NULL.");
    }
    return obj;
}

void releaseCreationLock(int fd)
{
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

timespec deadlineIn(int seconds)
{
    timespec ts;
    ts.tv_sec = std::time(nullptr) + seconds;
    ts.tv_nsec = 0;
    return ts;
}

int lockResult(const char* function, const char* call, int rc)
{
    // EOWNERDEAD is a taken lock; the caller decides what the data is worth.
    if (rc != 0 && rc != EOWNERDEAD)
    {
        ErrnoKeeper keep;
        errno = rc;
        logErrno(function, call);
    }
    return rc;
}

int openExisting(const char* step, const char* name, int oflag)
{
    const int fd = plat_shm_open(name ? name : "", oflag, 0);
    if (fd == -1)
    {
        ErrnoKeeper keep;
        if (errno == ENOENT)
            SysetPage_log(SYSETPAGE_LOG_WARNING, step,
                          "shm_open('%s'): failed as shared memory object does not exist, to be created",
                          name ? name : "NULL");
        else
            SysetPage_log(SYSETPAGE_LOG_ERROR, step, "shm_open('%s'): failed with <%d|%s>", name ? name : "NULL", errno,
                          std::strerror(errno));
    }
    return fd;
}

// Takes the creation semaphore under a file lock on the semaphore's own
// object. The kernel drops that lock the moment its holder dies, so among
// live processes only the file lock's holder can hold the semaphore: one
// found taken then was left by a process that died inside, and is taken over
// at once instead of after a timed wait. Returns the lock's descriptor, or -1.
int takeCreationLock(sem_t* sem)
{
    const int fd = plat_shm_open(SYSETPAGE_CREATE_LOCK_NAME, O_RDWR, 0);
    if (fd == -1)
    {
        logErrno("SysetShAccObj_attach", "shm_open() of the creation lock");
        return -1;
    }
    if (retryEintr("SysetShAccObj_attach", "SYSETPAGE_COND_EINTR", [&] { return ::flock(fd, LOCK_EX); }) != 0)
    {
        logErrno("SysetShAccObj_attach", "flock()");
        ::close(fd);
        return -1;
    }
    if (retryEintr("SysetShAccObj_attach", "SYSETPAGE_COND_EINTR", [&] { return sem_trywait(sem); }) != 0)
    {
        if (errno != EAGAIN)
        {
            logErrno("SysetShAccObj_attach", "sem_trywait()");
            releaseCreationLock(fd);
            return -1;
        }
        SysetPage_log(SYSETPAGE_LOG_WARNING, "SysetShAccObj_attach",
                      "creation lock '%s' left taken by a dead process, taken over", SYSETPAGE_CREATE_LOCK_NAME);
    }
    return fd;
}

// Maps an existing access object; a short one (its creator died before it
// sized it) is extended first: zero bytes are a valid object.
SysetShAccObj* mapExisting(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
    {
        logErrno("SysetShAccObj_attach", "fstat()");
        return nullptr;
    }
    if (st.st_size < static_cast<off_t>(SYSET_SHACCOBJ_SIZE))
    {
        SysetPage_log(SYSETPAGE_LOG_WARNING, "SysetShAccObj_attach",
                      "shared access object holds %lld bytes only, extended to %u", static_cast<long long>(st.st_size),
                      SYSET_SHACCOBJ_SIZE);
        if (!SYSETPAGE_RESIZE_SHARED_MEMORY(fd, SYSET_SHACCOBJ_SIZE))
            return nullptr;
    }
    return static_cast<SysetShAccObj*>(SYSETPAGE_MAP_SHARED_MEMORY_RWRITE(fd, SYSET_SHACCOBJ_SIZE));
}

// Creates and initialises the object: 1 done, 0 another process created it
// first, -1 the creation failed.
int createNew(const char* name, SysetShAccObj** obj)
{
    const int fd = SYSETPAGE_CREATE_SHARED_MEMORY(name);
    if (fd == -1)
        return errno == EEXIST ? 0 : -1;
    SysetShAccObj* p = nullptr;
    if (SYSETPAGE_RESIZE_SHARED_MEMORY(fd, SYSET_SHACCOBJ_SIZE))
        p = static_cast<SysetShAccObj*>(SYSETPAGE_MAP_SHARED_MEMORY_RWRITE(fd, SYSET_SHACCOBJ_SIZE));
    if (p == nullptr || SysetShAccObj_init(p) != 0)
    {
        SysetPage_log(SYSETPAGE_LOG_ERROR, "SysetShAccObj_attach", "Failed to initialize shared access object!");
        SysetShAccObj_fatal(__LINE__, "Failed to initialize shared access object!");
    }
    SYSETPAGE_CLOSE_SHARED_MEMORY(fd);
    SysetPage_log(SYSETPAGE_LOG_INFO, "SysetShAccObj_attach", "shared access object '%s' created", name);
    *obj = p;
    return 1;
}

// Diagnostics of the instrumented attach: a guard area around the
// bookkeeping, snapshots of the creation semaphore's words, and posts that
// can be made to fail.
class DebugAttach
{
public:
    DebugAttach()
        : m_simuPost(envInt("SYSETPAGE_DEBUG_OXA_SIMU_SEMPOSTERRCNT")),
          m_simuDesc(std::getenv("SYSETPAGE_DEBUG_OXA_SIMU_SEMDESCCORRUPT") != nullptr),
          m_verbose(std::getenv("SYSETPAGE_DEBUG_VERBOSE") != nullptr)
    {
        std::memset(m_guardBefore, 0xFE, sizeof m_guardBefore);
        std::memset(m_guardAfter, 0xFE, sizeof m_guardAfter);
        if (std::getenv("SYSETPAGE_DEBUG_OXA_SIMU_GCORRUPT") != nullptr)
        {
            SysetPage_log(SYSETPAGE_LOG_WARNING, kFn, "Simulate guard buffer corruption..");
            m_guardAfter[5] = 170;
        }
    }

    void check(int line)
    {
        for (const unsigned char* g : {m_guardBefore, m_guardAfter})
        {
            bool intact = true;
            for (size_t i = 0; i < kGuard; ++i)
                intact = intact && g[i] == 0xFE;
            if (intact)
                continue;
            SysetPage_log(SYSETPAGE_LOG_ERROR, kFn, "Guard buffer corrupted! [F=%s,Line=%i]:", kFn, line);
            uint32_t w[kGuard / 4];
            std::memcpy(w, g, sizeof w);
            for (size_t i = 0; i < kGuard / 4; i += 8)
                SysetPage_log(SYSETPAGE_LOG_ERROR, kFn, "  %x %x %x %x %x %x %x %x", w[i], w[i + 1], w[i + 2], w[i + 3],
                              w[i + 4], w[i + 5], w[i + 6], w[i + 7]);
        }
    }

    void snapshot(const char* label, sem_t* sem, int line)
    {
        if (m_count < kSnapshots)
        {
            Snapshot& s = m_snapshots[m_count++];
            s.label = label;
            s.error = errno;
            s.sem = sem;
            std::memset(s.words, 0, sizeof s.words);
            if (sem != SEM_FAILED && sem != nullptr)
                std::memcpy(s.words, sem, sizeof s.words);
            if (m_simuDesc)
                s.words[0] += 1000u + m_count;
        }
        check(line);
    }

    // Up to five posts, 50 ms apart after a failure; 1 when one went through.
    int post(sem_t* sem)
    {
        snapshot("3:sem_post:todo", sem, __LINE__);
        for (int attempt = 1; attempt <= 5; ++attempt)
        {
            int ok;
            if (m_simulated < m_simuPost)
            {
                ++m_simulated;
                SysetPage_log(SYSETPAGE_LOG_WARNING, kFn, "Simulate EBADF sem_post error (%i/%i)...", m_simulated,
                              m_simuPost);
                errno = EBADF;
                ok = 0;
            }
            else
                ok = SYSET_UNLOCK_SEMAPHORE(sem);
            snapshot("4+:sem_post", sem, __LINE__);
            m_lastPostOk = ok != 0;
            if (ok)
                return 1;
            m_failed = true;
            const timespec pause = {0, 50L * 1000L * 1000L};
            ::nanosleep(&pause, nullptr);
        }
        return 0;
    }

    void report()
    {
        if (!m_failed && !m_verbose)
            return;
        SysetPage_log(SYSETPAGE_LOG_INFO, kFn, "Final sem_post() result: '%s'", m_lastPostOk ? "OK" : "ERROR");
        SysetPage_log(SYSETPAGE_LOG_INFO, kFn,
                      "Debug context: snapshots_cnt=%u config [simu_sem_post=%i,simu_sem_desc=%i,is_verbose=%i]:",
                      m_count, m_simuPost, m_simuDesc ? 1 : 0, m_verbose ? 1 : 0);
        for (unsigned i = 0; i < m_count; ++i)
        {
            const Snapshot& s = m_snapshots[i];
            const bool changed = i > 0 && (std::memcmp(s.words, m_snapshots[i - 1].words, sizeof s.words) != 0 ||
                                           s.error != m_snapshots[i - 1].error);
            SysetPage_log(SYSETPAGE_LOG_INFO, kFn, "  snapshot entry '%s', is_changed=%i", s.label, changed ? 1 : 0);
            SysetPage_log(SYSETPAGE_LOG_INFO, kFn, "    errno <%i|%s>", s.error, std::strerror(s.error));
            SysetPage_log(SYSETPAGE_LOG_INFO, kFn, "    semDescPtr=%p", static_cast<void*>(s.sem));
            SysetPage_log(
                SYSETPAGE_LOG_INFO, kFn, "    semDescFull [o.count=%i, o.owner=%u, refcnt=%i, dev=%i, ino=%i, link=%p]",
                static_cast<int>(s.words[0]), s.words[1], static_cast<int>(s.words[2]), static_cast<int>(s.words[3]),
                static_cast<int>(s.words[4]), reinterpret_cast<void*>(static_cast<uintptr_t>(s.words[5])));
        }
        if (!m_lastPostOk)
            SysetShAccObj_fatal(__LINE__, "Final sem_post() failed");
    }

private:
    static constexpr const char* kFn = "SysetShAccObj_attachImplDebug";
    static const size_t kGuard = 64;
    static const unsigned kSnapshots = 8;

    struct Snapshot
    {
        const char* label;
        int error;
        sem_t* sem;
        uint32_t words[6];
    };

    static int envInt(const char* name)
    {
        const char* v = std::getenv(name);
        return v ? std::atoi(v) : 0;
    }

    unsigned char m_guardBefore[kGuard];
    Snapshot m_snapshots[kSnapshots];
    unsigned m_count = 0;
    unsigned char m_guardAfter[kGuard];
    int m_simuPost;
    int m_simulated = 0;
    bool m_simuDesc;
    bool m_verbose;
    bool m_failed = false;
    bool m_lastPostOk = true;
};

int attachCore(const char* fn, const char* name, SysetShAccObj** obj, DebugAttach* debug)
{
    if (obj == nullptr)
    {
        SysetPage_log(SYSETPAGE_LOG_ERROR, fn, "Pointer to shared object pointer is NULL");
        SysetShAccObj_fatal(__LINE__, "Pointer to shared object pointer is NULL");
    }
    if (name == nullptr || name[0] == '\0')
        return -1;
    sem_t* sem = SYSET_OPEN_SEMAPHORE(SYSETPAGE_CREATE_LOCK_NAME);
    if (debug)
        debug->snapshot("1:sem_open", sem, __LINE__);
    if (sem == SEM_FAILED)
        return -1;
    const int creationLock = takeCreationLock(sem);
    if (debug)
        debug->snapshot("2:sem_wait", sem, __LINE__);
    if (creationLock == -1)
    {
        SYSET_CLOSE_SEMAPHORE(sem);
        return -1;
    }
    int result = -1;
    // The exclusive creation keeps this right even when a recovered creation
    // lock let two processes in at once: one creates, the other opens.
    for (int attempt = 0; attempt < 2 && result != 0; ++attempt)
    {
        const int fd = SYSETPAGE_OPEN_SHARED_MEMORY_RWRITE(name);
        if (fd != -1)
        {
            SysetShAccObj* p = mapExisting(fd);
            SYSETPAGE_CLOSE_SHARED_MEMORY(fd);
            if (p != nullptr)
            {
                *obj = p;
                result = 0;
            }
            break;
        }
        if (errno != ENOENT)
            break;
        const int created = createNew(name, obj);
        if (created == 1)
            result = 0;
        else if (created < 0)
            break;
    }
    const int posted = debug ? debug->post(sem) : SYSET_UNLOCK_SEMAPHORE(sem);
    releaseCreationLock(creationLock);
    if (!posted && !debug)
    {
        SysetPage_log(SYSETPAGE_LOG_ERROR, fn, "Error while trying to release shared object access lock.");
        SysetShAccObj_fatal(__LINE__, "Error while trying to release shared object access lock.");
    }
    SYSET_CLOSE_SEMAPHORE(sem);
    return result;
}

} // namespace

extern "C"
{

    void SysetPage_log(SysetPage_ELogLevel level, const char* function, const char* fmt, ...)
    {
        ErrnoKeeper keep;
        static const char* const kWords[] = {"ERROR", "WARNING", "INFO", "DEBUG"};
        static const int kSeverities[] = {PLAT_SLOG_ERROR, PLAT_SLOG_WARNING, PLAT_SLOG_WARNING, PLAT_SLOG_DEBUG1};
        const unsigned i = static_cast<unsigned>(level) < 4 ? static_cast<unsigned>(level) : 0u;
        char text[1024];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        const char* f = function ? function : "";
        const int pid = static_cast<int>(getpid());
        const int tid = plat_thread_self();
        if (plat_slogf(kSlogCode, kSeverities[i], "[SysetPage V=%s,PID=%i,TID=%i,F=%s()] %s: %s", kVersion, pid, tid, f,
                       kWords[i], text) < 0 &&
            errno != ENOENT) // ENOENT: the node keeps no log
            std::fprintf(stderr, "[SysetPage V=%s,PID=%i,TID=%i,F=%s()] %s: %s\n", kVersion, pid, tid, f, kWords[i],
                         text);
    }

    void SysetShAccObj_fatal(unsigned int line, const char* text)
    {
        doFatalError(line, "sysetshaccobj", text);
    }

    sem_t* SYSET_OPEN_SEMAPHORE(const char* name)
    {
        sem_t* sem = SEM_FAILED;
        retryEintr("SYSET_OPEN_SEMAPHORE", "SYSETPAGE_COND_EINTR",
                   [&]
                   {
                       sem = plat_sem_open(name, O_CREAT, kAccessMode, 1u);
                       return sem == SEM_FAILED ? -1 : 0;
                   });
        if (sem == SEM_FAILED)
            logErrno("SYSET_OPEN_SEMAPHORE", "sem_open()");
        return sem;
    }

    int SYSET_WAIT_FOR_UNLOCK_SEMAPHORE(sem_t* sem)
    {
        timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += SYSETPAGE_CREATE_LOCK_WAIT_S;
        const int rc = retryEintr("SYSET_WAIT_FOR_UNLOCK_SEMAPHORE", "SYSETPAGE_COND_EINTR",
                                  [&] { return sem_clockwait(sem, CLOCK_MONOTONIC, &until); });
        if (rc == 0)
            return 1;
        if (errno != ETIMEDOUT)
            logErrno("SYSET_WAIT_FOR_UNLOCK_SEMAPHORE", "sem_wait()");
        return 0;
    }

    int SYSET_UNLOCK_SEMAPHORE(sem_t* sem)
    {
        if (retryEintr("SYSET_UNLOCK_SEMAPHORE", "SYSETPAGE_COND_EINTR", [&] { return sem_post(sem); }) == 0)
            return 1;
        logErrno("SYSET_UNLOCK_SEMAPHORE", "sem_post()");
        return 0;
    }

    int SYSET_CLOSE_SEMAPHORE(sem_t* sem)
    {
        if (plat_sem_close(sem) == 0)
            return 1;
        logErrno("SYSET_CLOSE_SEMAPHORE", "sem_close()");
        return 0;
    }

    int SYSETPAGE_OPEN_SHARED_MEMORY_RONLY(const char* name)
    {
        return openExisting("SYSETPAGE_OPEN_SHARED_MEMORY_RONLY", name, O_RDONLY);
    }

    int SYSETPAGE_OPEN_SHARED_MEMORY_RWRITE(const char* name)
    {
        return openExisting("SYSETPAGE_OPEN_SHARED_MEMORY_RWRITE", name, O_RDWR);
    }

    int SYSETPAGE_CREATE_SHARED_MEMORY(const char* name)
    {
        const int fd = plat_shm_open(name ? name : "", O_RDWR | O_CREAT | O_EXCL, kAccessMode);
        if (fd == -1 && errno != EEXIST)
        {
            ErrnoKeeper keep;
            SysetPage_log(SYSETPAGE_LOG_ERROR, "SYSETPAGE_CREATE_SHARED_MEMORY", "shm_open('%s'): failed with <%d|%s>",
                          name ? name : "NULL", errno, std::strerror(errno));
        }
        return fd;
    }

    int SYSETPAGE_RESIZE_SHARED_MEMORY(int fd, uint32_t size)
    {
        if (retryEintr("SYSETPAGE_RESIZE_SHARED_MEMORY", "SYSETPAGE_EINTR_COND",
                       [&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) == 0)
            return 1;
        logErrno("SYSETPAGE_RESIZE_SHARED_MEMORY", "ftruncate()");
        return 0;
    }

    void* SYSETPAGE_MAP_SHARED_MEMORY_RWRITE(int fd, uint32_t size)
    {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED)
            return p;
        logErrno("SYSETPAGE_MAP_SHARED_MEMORY_RWRITE", "mmap()");
        return nullptr;
    }

    const void* SYSETPAGE_MAP_SHARED_MEMORY_RONLY(int fd, uint32_t size)
    {
        // Shared, not private: a private mapping need not show later writes.
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED)
            return p;
        logErrno("SYSETPAGE_MAP_SHARED_MEMORY_RONLY", "mmap()");
        return nullptr;
    }

    int SYSETPAGE_ERASE_SHARED_MEMORY(const char* name)
    {
        if (plat_shm_unlink(name ? name : "") == 0)
            return 1;
        logErrno("SYSETPAGE_ERASE_SHARED_MEMORY", "shm_unlink()");
        return 0;
    }

    int SYSETPAGE_UNMAP_SHARED_MEMORY(void* address, uint32_t size)
    {
        if (::munmap(address, size) == 0)
            return 1;
        logErrno("SYSETPAGE_UNMAP_SHARED_MEMORY", "munmap()");
        return 0;
    }

    int SYSETPAGE_CLOSE_SHARED_MEMORY(int fd)
    {
        // Linux releases the descriptor even when close is interrupted: a second
        // close could hit a descriptor another thread opened meanwhile.
        if (::close(fd) == 0 || errno == EINTR)
            return 1;
        logErrno("SYSETPAGE_CLOSE_SHARED_MEMORY", "close()");
        return 0;
    }

    int SysetShAccObj_attach(const char* name, SysetShAccObj** obj)
    {
        if (std::getenv("SYSETPAGE_DEBUG_OXA") != nullptr)
        {
            SysetPage_log(SYSETPAGE_LOG_INFO, "SysetShAccObj_attach",
                          "Debug mode enabled, use instrumented attach ...");
            return SysetShAccObj_attachImplDebug(name, obj);
        }
        return attachCore("SysetShAccObj_attach", name, obj, nullptr);
    }

    int SysetShAccObj_attachImplDebug(const char* name, SysetShAccObj** obj)
    {
        DebugAttach debug;
        const int rc = attachCore("SysetShAccObj_attachImplDebug", name, obj, &debug);
        debug.report();
        return rc;
    }

    void SysetShAccObj_unlockAccessToShObj(void)
    {
        static const char kFn[] = "SysetShAccObj_unlockAccessToShObj";
        sem_t* sem = SYSET_OPEN_SEMAPHORE(SYSETPAGE_CREATE_LOCK_NAME);
        if (sem == SEM_FAILED)
        {
            SysetPage_log(SYSETPAGE_LOG_ERROR, kFn, "Error while trying to acquire shared object access lock.");
            SysetShAccObj_fatal(__LINE__, "Error while trying to acquire shared object access lock.");
        }
        int value = -1;
        if (sem_getvalue(sem, &value) == 0 && value == 0)
            SYSET_UNLOCK_SEMAPHORE(sem);
        if (!SYSET_CLOSE_SEMAPHORE(sem))
        {
            SysetPage_log(SYSETPAGE_LOG_ERROR, kFn, "Error while trying to release shared object access lock.");
            SysetShAccObj_fatal(__LINE__, "Error while trying to release shared object access lock.");
        }
    }

    int SysetShAccObj_init(SysetShAccObj* obj)
    {
        checked(obj);
        const int rc = plat_rwlock_init(&obj->lock);
        if (rc != 0)
        {
            ErrnoKeeper keep;
            errno = rc;
            logErrno("SysetShAccObj_init", "pthread_rwlock_init()");
            return rc;
        }
        obj->changeId = 0;
        SysetShAccObj_setCurrentTime(obj);
        return 0;
    }

    int SysetShAccObj_timedLockWrite(SysetShAccObj* obj, int seconds)
    {
        checked(obj);
        if (seconds < 0)
            return lockResult("SysetShAccObj_timedLockWrite", "pthread_rwlock_wrlock()",
                              plat_rwlock_wrlock(&obj->lock));
        const timespec until = deadlineIn(seconds);
        return lockResult("SysetShAccObj_timedLockWrite", "pthread_rwlock_timedwrlock()",
                          plat_rwlock_timedwrlock(&obj->lock, &until));
    }

    int SysetShAccObj_timedLockROnly(SysetShAccObj* obj, int seconds)
    {
        checked(obj);
        if (seconds < 0)
            return lockResult("SysetShAccObj_timedLockROnly", "pthread_rwlock_rdlock()",
                              plat_rwlock_rdlock(&obj->lock));
        const timespec until = deadlineIn(seconds);
        return lockResult("SysetShAccObj_timedLockROnly", "pthread_rwlock_timedrdlock()",
                          plat_rwlock_timedrdlock(&obj->lock, &until));
    }

    int SysetShAccObj_unlock(SysetShAccObj* obj)
    {
        checked(obj);
        return lockResult("SysetShAccObj_unlock", "pthread_rwlock_unlock()", plat_rwlock_unlock(&obj->lock));
    }

    void SysetShAccObj_setCurrentTime(SysetShAccObj* obj)
    {
        checked(obj)->timeStamp = static_cast<uint32_t>(std::time(nullptr));
    }

} // extern "C"
