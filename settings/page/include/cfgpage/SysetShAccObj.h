/* The settings page's shared access object and the shared-memory and
 * semaphore steps that the page writer and every page reader share.
 *
 * The access object is a 56-byte shared-memory object: a robust
 * process-shared read/write lock (bytes 0-47), the change id (u32 @48,
 * raised by the writer before every write) and the time stamp (u32 @52,
 * seconds of time(), set at creation and at every write). It is created
 * exactly once, by whichever process attaches first, under the creation
 * semaphore, which is taken under a file lock on its own object: a process
 * that dies holding it delays no other. */
#ifndef CFGPAGE_SYSETSHACCOBJ_H
#define CFGPAGE_SYSETSHACCOBJ_H

#include <plat/rwlock.h>

#include <semaphore.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define SYSETPAGE_SIZE 8192u
#define SYSETPAGE_DEFAULT_NAME "/sysetpage"
#define SYSETPAGE_LOCK_DEFAULT_NAME "/sysetpage-lock"
#define SYSETPAGE_CREATE_LOCK_NAME "/sysetpage-create-lock"
/* Longest wait of SYSET_WAIT_FOR_UNLOCK_SEMAPHORE. The attach does not wait
 * on it: it takes the semaphore under the file lock (see above). */
#define SYSETPAGE_CREATE_LOCK_WAIT_S 5

    typedef struct SysetShAccObj
    {
        plat_rwlock_t lock; /* 0-47 */
        uint32_t changeId;  /* 48 */
        uint32_t timeStamp; /* 52 */
    } SysetShAccObj;

#define SYSET_SHACCOBJ_SIZE 56u

#ifdef __cplusplus
    static_assert(sizeof(SysetShAccObj) == SYSET_SHACCOBJ_SIZE, "access object layout");
#endif

    /* Log levels of the page functions (the system-log severity follows). */
    typedef enum SysetPage_ELogLevel
    {
        SYSETPAGE_LOG_ERROR = 0,
        SYSETPAGE_LOG_WARNING = 1,
        SYSETPAGE_LOG_INFO = 2,
        SYSETPAGE_LOG_DEBUG = 3
    } SysetPage_ELogLevel;

    /* One line "[SysetPage V=1.3,D=0,PID=..,TID=..,F=<function>()] <LEVEL>: <text>"
     * to the system log (code 0x100002); errno is left as it was. */
    void SysetPage_log(SysetPage_ELogLevel level, const char* function, const char* fmt, ...)
        __attribute__((format(printf, 3, 4)));

    /* Ends the process through the loading process's doFatalError with the
     * source name "sysetshaccobj". */
    void SysetShAccObj_fatal(unsigned int line, const char* text) __attribute__((noreturn));

    /* Maps the access object by name into *obj, creating it if nobody has:
     * 0 or -1. A null obj is a fatal error. */
    int SysetShAccObj_attach(const char* name, SysetShAccObj** obj);
    /* The attach with diagnostics of a damaged creation semaphore (guard
     * buffer, semaphore snapshots, simulated post failures), chosen by attach
     * when SYSETPAGE_DEBUG_OXA is set. */
    int SysetShAccObj_attachImplDebug(const char* name, SysetShAccObj** obj);
    /* Posts the creation semaphore once if a crashed process left it taken. */
    void SysetShAccObj_unlockAccessToShObj(void);
    /* Unlocked lock, change id 0, time stamp now: 0 or the lock's error. */
    int SysetShAccObj_init(SysetShAccObj* obj);
    /* seconds -1: no time-out; else wait until time() + seconds. 0, or the lock's
     * error number; EOWNERDEAD means locked, after a writer died holding it. */
    int SysetShAccObj_timedLockWrite(SysetShAccObj* obj, int seconds);
    int SysetShAccObj_timedLockROnly(SysetShAccObj* obj, int seconds);
    int SysetShAccObj_unlock(SysetShAccObj* obj);
    void SysetShAccObj_setCurrentTime(SysetShAccObj* obj);

    /* Steps, each logging its failures under its own name. */
    sem_t* SYSET_OPEN_SEMAPHORE(const char* name); /* creates with value 1; SEM_FAILED */
    /* Waits at most SYSETPAGE_CREATE_LOCK_WAIT_S seconds: 1, or 0 (errno
     * ETIMEDOUT after the bound, logged by the caller). */
    int SYSET_WAIT_FOR_UNLOCK_SEMAPHORE(sem_t* sem);
    int SYSET_UNLOCK_SEMAPHORE(sem_t* sem);
    int SYSET_CLOSE_SEMAPHORE(sem_t* sem);
    int SYSETPAGE_OPEN_SHARED_MEMORY_RONLY(const char* name);  /* descriptor or -1 */
    int SYSETPAGE_OPEN_SHARED_MEMORY_RWRITE(const char* name); /* descriptor or -1 */
    int SYSETPAGE_CREATE_SHARED_MEMORY(const char* name);      /* exclusive creation; descriptor or -1 */
    int SYSETPAGE_RESIZE_SHARED_MEMORY(int fd, uint32_t size);
    void* SYSETPAGE_MAP_SHARED_MEMORY_RWRITE(int fd, uint32_t size);      /* NULL on failure */
    const void* SYSETPAGE_MAP_SHARED_MEMORY_RONLY(int fd, uint32_t size); /* NULL on failure */
    int SYSETPAGE_UNMAP_SHARED_MEMORY(void* address, uint32_t size);
    int SYSETPAGE_ERASE_SHARED_MEMORY(const char* name);
    int SYSETPAGE_CLOSE_SHARED_MEMORY(int fd);

#ifdef __cplusplus
}
#endif
#endif
