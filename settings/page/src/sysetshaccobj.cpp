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
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Taken from the process that loads this code (the base library).
extern "C" [[noreturn]] void doFatalError(unsigned int line, const char* file, const char* text);

namespace {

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

// Takes the creation semaphore; a holder that died inside is released after
// the bounded wait by one post, and the wait is tried once more.
bool takeCreationLock(sem_t* sem)
{
    if (SYSET_WAIT_FOR_UNLOCK_SEMAPHORE(sem))
        return true;
    if (errno != ETIMEDOUT)
        return false;
    SysetPage_log(SYSETPAGE_LOG_WARNING, "SysetShAccObj_attach",
                  "creation lock '%s' not released within %d s, taken as left by a dead process",
                  SYSETPAGE_CREATE_LOCK_NAME, SYSETPAGE_CREATE_LOCK_WAIT_S);
    int value = -1;
    if (sem_getvalue(sem, &value) == 0 && value == 0)
        SYSET_UNLOCK_SEMAPHORE(sem);
    return SYSET_WAIT_FOR_UNLOCK_SEMAPHORE(sem) != 0;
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

} // namespace

extern "C" {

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

void SysetShAccObj_fatal(unsigned int line, const char* text) { doFatalError(line, "sysetshaccobj", text); }

sem_t* SYSET_OPEN_SEMAPHORE(const char* name)
{
    sem_t* sem = SEM_FAILED;
    retryEintr("SYSET_OPEN_SEMAPHORE", "SYSETPAGE_COND_EINTR", [&] {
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

int SYSETPAGE_OPEN_SHARED_MEMORY_RWRITE(const char* name)
{
    const int fd = plat_shm_open(name ? name : "", O_RDWR, 0);
    if (fd == -1)
    {
        ErrnoKeeper keep;
        if (errno == ENOENT)
            SysetPage_log(SYSETPAGE_LOG_WARNING, "SYSETPAGE_OPEN_SHARED_MEMORY_RWRITE",
                          "shm_open('%s'): failed as shared memory object does not exist, to be created",
                          name ? name : "NULL");
        else
            SysetPage_log(SYSETPAGE_LOG_ERROR, "SYSETPAGE_OPEN_SHARED_MEMORY_RWRITE", "shm_open('%s'): failed with <%d|%s>",
                          name ? name : "NULL", errno, std::strerror(errno));
    }
    return fd;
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
        SysetPage_log(SYSETPAGE_LOG_INFO, "SysetShAccObj_attach", "Debug mode enabled, use instrumented attach ...");
    if (obj == nullptr)
    {
        SysetPage_log(SYSETPAGE_LOG_ERROR, "SysetShAccObj_attach", "Pointer to shared object pointer is NULL");
        SysetShAccObj_fatal(__LINE__, "Pointer to shared object pointer is NULL");
    }
    if (name == nullptr || name[0] == '\0')
        return -1;
    sem_t* sem = SYSET_OPEN_SEMAPHORE(SYSETPAGE_CREATE_LOCK_NAME);
    if (sem == SEM_FAILED)
        return -1;
    if (!takeCreationLock(sem))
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
    if (!SYSET_UNLOCK_SEMAPHORE(sem))
        SysetShAccObj_fatal(__LINE__, "Error while trying to release shared object access lock.");
    SYSET_CLOSE_SEMAPHORE(sem);
    return result;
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
        return lockResult("SysetShAccObj_timedLockWrite", "pthread_rwlock_wrlock()", plat_rwlock_wrlock(&obj->lock));
    const timespec until = deadlineIn(seconds);
    return lockResult("SysetShAccObj_timedLockWrite", "pthread_rwlock_timedwrlock()",
                      plat_rwlock_timedwrlock(&obj->lock, &until));
}

int SysetShAccObj_timedLockROnly(SysetShAccObj* obj, int seconds)
{
    checked(obj);
    if (seconds < 0)
        return lockResult("SysetShAccObj_timedLockROnly", "pthread_rwlock_rdlock()", plat_rwlock_rdlock(&obj->lock));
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
