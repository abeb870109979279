/* Process-wide set-up, ids, log, channels, pulses, internal events and threads. */
#define _GNU_SOURCE
#include "DSIInternal.h"

#include <plat/neutrino.h>
#include <plat/procmgr.h>
#include <plat/slog.h>

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int sDSILogLevel = 0;

/* Empty means no binary log: DSILog2File then returns at once. */
static char sLogFileName[512];
static FILE* sLogFile = NULL;
/* Written only inside initOnce, so after DSIInit it can be read without a lock. */
static char sRegistryPath[512] = "/srv/nameregistry";
/* -1 means not open. Guarded by sSBMutex, as is the opening itself. */
static int sSBHandle = -1;
static uint32_t sIdCounter = 1;
static pthread_mutex_t sSBMutex;
static pthread_mutex_t sLogMutex;
static pthread_once_t sInitOnce = PTHREAD_ONCE_INIT;

/* Makes the mutex recursive, so a thread that already holds it may lock it again without deadlock.
   The result is a pthread error number, not -1 with errno. */
int DSICriticalSectionInit(pthread_mutex_t* mutex)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

/* Runs under pthread_once, so nothing called from here may call DSIInit: a nested call on the same
   control would wait for itself. DSILog2File is one function that does call it. */
static void initOnce(void)
{
    const char* level = getenv("DSI_DEBUG");
    /* A variable that is set but empty counts as unset and keeps the default; a text that is no
       number gives level 0. */
    if (level && *level)
        sDSILogLevel = (int)strtol(level, NULL, 10);
    const char* file = getenv("DSI_LOGFILE");
    if (file && *file)
        snprintf(sLogFileName, sizeof sLogFileName, "%s", file);
    const char* path = getenv("DSI_NAMEREGISTRY");
    if (path && *path)
        snprintf(sRegistryPath, sizeof sRegistryPath, "%s", path);
    DSICriticalSectionInit(&sSBMutex);
    DSICriticalSectionInit(&sLogMutex);
    DSI_LOG(1, DSI_LOG_MSG, "DSI Subsystem initialized");
}

int DSIInit(void)
{
    pthread_once(&sInitOnce, initOnce);
    return 0;
}

/* sSBMutex held: opens the registry, waiting for its path to be served. The
 * node's path-space event wakes the wait each time a path is attached; a path
 * on another node gives no event here, and is tried again every second. */
static void openRegistry(void)
{
    /* The usual case: the registry is already up, and no channel or watch has to be made. */
    sSBHandle = SBOpen(sRegistryPath);
    if (sSBHandle != -1)
        return;
    DSI_LOG(1, DSI_LOG_ERR, "Error opening %s. waiting...", sRegistryPath);
    const int chid = plat_channel_create(PLAT_NTO_CHF_PRIVATE);
    /* A connection to the channel just made, so that the path-space event can arrive there as a
       pulse. */
    const int coid = chid < 0 ? -1 : plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
    int watch = -1;
    if (coid >= 0)
    {
        struct plat_sigevent ev;
        PLAT_SIGEV_PULSE_INIT(&ev, coid, -1, DSI_PULSE_PATHSPACE, 0);
        watch = plat_procmgr_event_notify_add(PLAT_PROCMGR_EVENT_PATHSPACE, &ev);
    }
    /* "/net/nodeb/srv/nameregistry" counts as remote and "/srv/nameregistry" as local; only the
       remote case needs the timed wait below. */
    const int remote = strncmp(sRegistryPath, "/net/", 5) == 0;
    if (watch < 0)
        DSI_LOG(1, DSI_LOG_ERR, "no path-space event (errno %d): trying %s every second", errno, sRegistryPath);
    /* registered before the next try, so an attach in between is not missed */
    while ((sSBHandle = SBOpen(sRegistryPath)) == -1)
    {
        if (watch < 0)
        {
            usleep(1000 * 1000);
            continue;
        }
        if (remote)
        {
            /* One second in nanoseconds. The timeout is set again on each pass, directly before
               the receive it is to end. */
            const uint64_t ns = 1000000000ull;
            plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, NULL, &ns, NULL);
        }
        struct plat_pulse pulse;
        /* A pulse gives 0 and leads straight to the next open attempt, as do a timeout and an
           interrupted wait. An id above 0 is a message nobody expects here; it gets an error reply
           so that its sender does not stay blocked. */
        const int r = plat_msg_receive(chid, &pulse, sizeof pulse, NULL);
        if (r > 0)
            plat_msg_error(r, ENOSYS);
        else if (r == -1 && errno != ETIMEDOUT && errno != EINTR)
            usleep(1000 * 1000); /* the channel failed: back to the old pace */
    }
    if (watch > 0)
        plat_procmgr_event_notify_delete(watch);
    if (coid >= 0)
        plat_connect_detach(coid);
    if (chid >= 0)
        plat_channel_destroy(chid);
}

/* The mutex stays locked while the registry is opened, so threads arriving together wait for one
   open and share its handle. The returned number can go stale later; after a failed call on it,
   hand it to DSISBHandleGone. */
int DSIGetSBHandle(void)
{
    DSIInit();
    pthread_mutex_lock(&sSBMutex);
    if (sSBHandle == -1)
        openRegistry();
    const int handle = sSBHandle;
    pthread_mutex_unlock(&sSBMutex);
    return handle;
}

/* Gives -1 instead of opening the registry, but still waits for the mutex while another thread is
   in openRegistry. */
int DSICurrentSBHandle(void)
{
    DSIInit();
    pthread_mutex_lock(&sSBMutex);
    const int handle = sSBHandle;
    pthread_mutex_unlock(&sSBMutex);
    return handle;
}

/* Points to static storage, which the caller must not free. */
const char* DSIRegistryPath(void)
{
    DSIInit();
    return sRegistryPath;
}

/* Failure is reported as 0, not -1, and is logged; a result above 0 is the watch. */
int DSIWatchRegistry(int chid)
{
    const int watch = SBWatchRegistry(DSIRegistryPath(), chid, DSI_PULSE_REGISTRY_BACK, 0u);
    if (watch > 0)
        return watch;
    DSI_LOG(1, DSI_LOG_ERR, "no watch on the nameregistry; a restart of it goes unnoticed");
    return 0;
}

/* The owner serves only as a key: its address is compared and not followed. One owner may have
   several entries. */
typedef struct BookEntry
{
    const void* owner;
    SPartyID party;
} BookEntry;
/* Holds at least sBookCount entries and is NULL while the book is empty. Guarded by sBookMutex
   together with the count. */
static BookEntry* sBook = NULL;
static int sBookCount = 0;
static pthread_mutex_t sBookMutex = PTHREAD_MUTEX_INITIALIZER;

/* sBookMutex held: drops the owner's entries, the last of them into *last. */
static int dropBooked(const void* owner, SPartyID* last)
{
    int found = 0;
    int kept = 0;
    /* Compacts in place: kept does not run ahead of i, so no unread entry is overwritten. For
       owners A, B, A and a drop of A, B moves to index 0, kept ends at 1 and *last holds the party
       of the third entry. */
    for (int i = 0; i < sBookCount; ++i)
    {
        if (sBook[i].owner != owner)
            sBook[kept++] = sBook[i];
        else
        {
            found = 1;
            if (last)
                *last = sBook[i].party;
        }
    }
    sBookCount = kept;
    if (kept == 0)
    {
        /* With NULL here the next realloc in DSIBookParty acts as a fresh malloc. */
        free(sBook);
        sBook = NULL;
    }
    return found;
}

/* With replace set the owner's earlier entries go first, leaving one; without it the party is
   added to them. */
void DSIBookParty(const void* owner, SPartyID party, int replace)
{
    pthread_mutex_lock(&sBookMutex);
    if (replace)
        dropBooked(owner, NULL);
    /* The result goes to a separate pointer because a failed realloc leaves the old block valid;
       the book then stays as it is and the party is not added. */
    BookEntry* grown = (BookEntry*)realloc(sBook, (size_t)(sBookCount + 1) * sizeof(BookEntry));
    if (grown)
    {
        sBook = grown;
        sBook[sBookCount].owner = owner;
        sBook[sBookCount].party = party;
        ++sBookCount;
    }
    pthread_mutex_unlock(&sBookMutex);
}

/* Compares the low half of the party only; the high half plays no part. */
int DSIBookHas(const void* owner, uint32_t low)
{
    int has = 0;
    pthread_mutex_lock(&sBookMutex);
    for (int i = 0; i < sBookCount && !has; ++i)
        has = sBook[i].owner == owner && sBook[i].party.low == low;
    pthread_mutex_unlock(&sBookMutex);
    return has;
}

/* Removes all entries of the owner but hands back just the last one booked. If there is none, the
   result is 0 and *party is left unchanged. */
int DSIBookTake(const void* owner, SPartyID* party)
{
    pthread_mutex_lock(&sBookMutex);
    const int found = dropBooked(owner, party);
    pthread_mutex_unlock(&sBookMutex);
    return found;
}

void DSIBookDrop(const void* owner)
{
    DSIBookTake(owner, NULL);
}

/* Despite its name it opens nothing: it closes a dead handle and sets -1, and the next
   DSIGetSBHandle does the opening. */
void DSISBReopenIfGone(void)
{
    DSIInit();
    pthread_mutex_lock(&sSBMutex);
    if (sSBHandle >= 0 && !SBHandleAlive(sSBHandle))
    {
        DSI_LOG(1, DSI_LOG_ERR, "nameregistry restarted, opening it again");
        SBClose(sSBHandle);
        sSBHandle = -1;
    }
    pthread_mutex_unlock(&sSBMutex);
}

/* Call it right after the failed registry call, because it judges by errno. A result of 1 says the
   error was of the registry-gone kind, even if the handle was kept. Suppose two threads fail on
   handle 5: the first closes it, and the second finds -1 or a new number and leaves that alone. */
int DSISBHandleGone(int handle)
{
    const int err = errno;
    if (!SBRegistryGone(err))
        return 0;
    pthread_mutex_lock(&sSBMutex);
    /* another thread may have reopened it already; a failed send to a
     * registry still running keeps the handle, and so its registrations */
    if (sSBHandle == handle && handle >= 0 && !SBHandleAlive(handle))
    {
        DSI_LOG(1, DSI_LOG_ERR, "nameregistry gone (errno %d), opening it again", err);
        SBClose(sSBHandle);
        sSBHandle = -1;
    }
    pthread_mutex_unlock(&sSBMutex);
    errno = err;
    return 1;
}

/* The atomic add gives concurrent callers different ids, starting at 1; the 32-bit counter wraps
   after 4294967295. */
uint32_t DSICreateId(void)
{
    return __atomic_fetch_add(&sIdCounter, 1u, __ATOMIC_SEQ_CST);
}

int DSIGetLastError(void)
{
    return errno;
}

int DSISetLogLevel(int level)
{
    sDSILogLevel = level;
    return level;
}

/* Logs and returns; execution goes on after a failed assertion. */
void DSIAssert(const char* file, int line, const char* what)
{
    DSILogMessage(DSI_LOG_ERR, 1, "assertion failed in %s:%d: %s", file, line, what);
}

int DSIPartyEqual(SPartyID a, SPartyID b)
{
    return a.low == b.low && a.high == b.high;
}

int DSIPartyIsSet(SPartyID a)
{
    return a.low != 0 || a.high != 0;
}

/* ---- log ---- */

void DSILogMessage(int type, int level, const char* format, ...)
{
    static const char* const kTypes[] = {"MSG", "WRN", "ERR"};
    /* Checked before type is used as an index into kTypes. */
    if (type < 0 || type > 2 || !format)
        return;
    const int err = errno; /* callers log on their error paths and then report errno */
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    /* Process id, level and type are part of the text, as in "004711 1 ERR: ...". The system log
       severity is the same for all three types. */
    plat_slogf(PLAT_SLOG_SETCODE(0, 10000), PLAT_SLOG_ERROR, "%06d %d %s: %s", (int)getpid(), level, kTypes[type],
               text);
    errno = err;
}

/* Writes one record: a 16-byte head with the tag, the parts back to back, then stars up to a
   multiple of 16. With 40 data bytes 8 stars follow, with 48 none, so each record starts on a
   16-byte boundary. */
void DSILog2File(uint32_t tag, const DSILogPart* parts, int count)
{
    DSIInit();
    if (!sLogFileName[0])
        return;
    const int err = errno;
    pthread_mutex_lock(&sLogMutex);
    /* Opened at the first record and kept open; "w" empties an older file and "e" closes it on
       exec. If the open fails, the next record tries again. */
    if (!sLogFile)
        sLogFile = fopen(sLogFileName, "wbe");
    if (sLogFile)
    {
        char head[17];
        snprintf(head, sizeof head, "> 0x%08X <  ", tag);
        fwrite(head, 1, 16, sLogFile);
        long written = 0;
        for (int i = 0; parts && i < count; ++i)
        {
            if (parts[i].data && parts[i].length > 0)
            {
                fwrite(parts[i].data, 1, (size_t)parts[i].length, sLogFile);
                written += parts[i].length;
            }
        }
        /* Exactly 16 characters with no room for a terminator, which C allows; use it with a
           length only. */
        static const char kStars[16] = "****************";
        if (written % 16)
            fwrite(kStars, 1, (size_t)(16 - written % 16), sLogFile);
        /* Flushed per record, since data left in the stdio buffer would be lost in a crash. */
        fflush(sLogFile);
    }
    pthread_mutex_unlock(&sLogMutex);
    errno = err;
}

/* ---- channels ---- */

int DSIChannelCreate(DSIChannel* channel)
{
    if (!channel)
    {
        errno = EINVAL;
        return -1;
    }
    const int master = plat_channel_create(0);
    DSI_PUBLISH(channel->master, master);
    /* Skipped when the first create failed, so errno still belongs to that call. */
    channel->sub = master >= 0 ? plat_channel_create(0) : -1;
    if (master < 0 || channel->sub < 0)
    {
        /* Saved because the clean-up makes calls of its own that may change errno. */
        const int err = errno;
        DSIChannelDestroy(channel);
        errno = err;
        return -1;
    }
    return 0;
}

/* Either both connections are made or none: if the second fails, the first is detached, both
   fields become -1 and errno is that of the failed attach. */
int DSIChannelAttach(DSIChannel* channel, int nd, int pid, int masterChid, int subChid)
{
    if (!channel)
    {
        errno = EINVAL;
        return -1;
    }
    channel->master = plat_connect_attach((uint32_t)nd, pid, masterChid, PLAT_NTO_SIDE_CHANNEL, PLAT_NTO_COF_CLOEXEC);
    channel->sub = channel->master >= 0
                       ? plat_connect_attach((uint32_t)nd, pid, subChid, PLAT_NTO_SIDE_CHANNEL, PLAT_NTO_COF_CLOEXEC)
                       : -1;
    if (channel->master < 0 || channel->sub < 0)
    {
        const int err = errno;
        DSIChannelDetach(channel);
        channel->master = channel->sub = -1;
        errno = err;
        return -1;
    }
    return 0;
}

/* Releases ids above 0 only and then sets -1, so a zeroed, half-filled or already detached record
   may be passed. */
void DSIChannelDetach(DSIChannel* channel)
{
    if (!channel)
        return;
    if (channel->master > 0)
        plat_connect_detach(channel->master);
    if (channel->sub > 0)
        plat_connect_detach(channel->sub);
    channel->master = channel->sub = -1;
}

void DSIChannelDestroy(DSIChannel* channel)
{
    if (!channel)
        return;
    if (channel->master > 0)
        plat_channel_destroy(channel->master);
    if (channel->sub > 0)
        plat_channel_destroy(channel->sub);
    DSI_PUBLISH(channel->master, -1);
    channel->sub = -1;
}

/* ---- pulses and internal events ---- */

int DSICurrentPriority(void)
{
    int prio = 10;
    /* If the priority cannot be read, 10 is used, so a pulse can still be sent. */
    if (plat_thread_get_priority(plat_thread_self(), &prio) != 0)
        prio = 10;
    return prio;
}

/* The pulse carries the caller's own priority. Just the pointer value is sent, so what it points
   to must outlive the call. */
int DSISendPulse(int coid, int code, void* value)
{
    return plat_msg_send_pulse(coid, DSICurrentPriority(), code, (intptr_t)value);
}

int DSIPostInternalEvent(int chid, uint32_t targetId, int code, int value1, int value2)
{
    const int coid = plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
    if (coid < 0)
        return -1;
    /* On the heap because the receiver reads it after this function has returned. Once the pulse
       is sent the record belongs to the receiver. */
    DSIInternalEvent* event = (DSIInternalEvent*)malloc(sizeof *event);
    int rc = -1;
    if (event)
    {
        event->objectId = targetId;
        event->code = code;
        event->value1 = value1;
        event->value2 = value2;
        rc = DSISendPulse(coid, DSI_PULSE_INTERNAL_EVENT, event);
        if (rc == -1)
            free(event); /* nobody will receive it */
    }
    else
        errno = ENOMEM;
    const int err = errno;
    plat_connect_detach(coid);
    errno = err;
    return rc == -1 ? -1 : 0;
}

/* The event can live on this stack, unlike in DSIPostInternalEvent, because the send returns only
   after the receiver has replied or the send has failed. */
int DSISendInternalEvent(int chid, uint32_t targetId, int code, int value1, int value2)
{
    const int coid = plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
    if (coid < 0)
        return -1;
    DSIMessageHeader header;
    memset(&header, 0, sizeof header);
    header.majorVersion = DSI_PROTOCOL_MAJOR;
    header.minorVersion = DSI_PROTOCOL_MINOR;
    header.command = DSI_CMD_INTERNAL_EVENT;
    header.length = sizeof(DSIInternalEvent);
    DSIInternalEvent event = {targetId, code, value1, value2};
    plat_iov_t iov[2];
    PLAT_SETIOV(&iov[0], &header, DSI_HEADER_SIZE);
    PLAT_SETIOV(&iov[1], &event, sizeof event);
    long rc;
    /* A signal can interrupt the send; the same message is then sent again. */
    do
        rc = plat_msg_sendv(coid, iov, 2, NULL, 0);
    while (rc == -1 && errno == EINTR);
    const int err = errno;
    plat_connect_detach(coid);
    errno = err;
    return rc == -1 ? -1 : 0;
}

/* ---- threads ---- */

typedef struct ThreadStart
{
    void (*function)(void*);
    void* argument;
} ThreadStart;

static void* threadMain(void* p)
{
    /* Copied and freed before the call, so the record is not held for the thread's lifetime or
       lost if the function ends the thread itself. */
    ThreadStart start = *(ThreadStart*)p;
    free(p);
    start.function(start.argument);
    return NULL;
}

int DSIStartThread(void (*function)(void*), void* argument)
{
    if (!function)
        return 0;
    ThreadStart* start = (ThreadStart*)malloc(sizeof *start);
    if (!start)
        return 0;
    start->function = function;
    start->argument = argument;
    int tid = 0;
    const int rc = plat_thread_create(&tid, NULL, threadMain, start);
    /* The create call returns its error number, which is moved to errno here. On success the new
       thread owns start, and it must not be touched again. */
    if (rc != 0)
    {
        free(start);
        errno = rc;
        return 0;
    }
    return tid;
}

int DSIJoinThread(int tid, int timeoutMs)
{
    if (timeoutMs > 0)
    {
        /* The cast comes before the multiplication: 5000 ms are 5000000000 ns, too many for 32
           bits. */
        const uint64_t ns = (uint64_t)timeoutMs * 1000000ull;
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_JOIN, NULL, &ns, NULL);
    }
    const int rc = plat_thread_join(tid, NULL);
    /* Other join errors also give 0. After ETIMEDOUT the thread has not been joined, so the caller
       may try again. */
    return rc == ETIMEDOUT ? ETIMEDOUT : 0;
}
